// kzdemo: writes a demo product directory, or the demo distribution, for trying the setup
// program out.
#include <cstdio>
#include <string>

#include "demo_diskettes.h"
#include "demo_product.h"
#include "platform/text_escape.h"

namespace {

// Usage errors get their own exit status, so a script can tell a wrong command line from output
// that could not be written.
constexpr int exitFailure = 1, exitUsage = 2;

// The file names in this text are written by hand and have to follow demoProductFiles() and the
// diskette writer when those change.
const char* usage() {
    return "usage: kzdemo product OUTDIR [--network] [--all]\n"
           "       kzdemo diskettes OUTDIR\n"
           "       kzdemo -h | --help | -V | --version\n"
           "product writes a demo product into OUTDIR: KZ.EXE with the shipped settings,\n"
           "RUN_KZ.EXE and WINLINK.EXE with their directory blocks.\n"
           "  --network  a network master copy: KZ.EX$, RUN_KZ.EX$, WINLINK.EX$, KZSYS.DRV and\n"
           "             KZNET.EXE\n"
           "  --all      every product file: also KZSYS.DRV, KZNET.EXE, OUTLINK.EXE,\n"
           "             OUTLINES.KZS, DEMOSETS.KZS, NETC.KZ, NETL.KZ and KZSETUP.EXE\n"
           "diskettes writes the demo distribution into OUTDIR: four diskette folders named by\n"
           "their labels, 'Program' with KZSETUP.EXE and KZ1.PRG, 'Typeface Disk 1' to\n"
           "'Typeface Disk 3' with KZ2.PRG to KZ4.PRG, the program archive of every product\n"
           "file. Files and diskettes of the same names in OUTDIR are replaced; a failure\n"
           "leaves OUTDIR as it was. To try it:\n"
           "  kzdemo diskettes /tmp/kz && mkdir -p /tmp/kz/c && cd /tmp/kz && kzsetup \\\n"
           "    --drive 'A=Program,Typeface Disk 1,Typeface Disk 2,Typeface Disk 3' \\\n"
           "    --drive C=c --cd 'A:\\' --auto-insert\n";
}

// Returns the exit status so that main can report and leave in one expression. The message may
// carry text from the command line, so it is escaped before it reaches the terminal.
int failure(const std::string& message) {
    std::fprintf(stderr, "kzdemo: %s\n", kz::escapedText(message).c_str());
    return exitFailure;
}

int usageError(const std::string& message) {
    std::fprintf(stderr, "kzdemo: %s\nTry 'kzdemo --help' for more information.\n",
                 kz::escapedText(message).c_str());
    return exitUsage;
}

} // namespace

int main(int argc, char** argv) {
    // A missing command becomes an empty string, which matches none of the names below; the argc
    // test further down then tells it from an empty argument that was really given.
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "-h" || command == "--help" || command == "-V" || command == "--version") {
        if (argc > 2) return usageError(command + " takes no arguments");
        // Indexing [1] is in range because the command is one of the four spellings above, the
        // shortest two characters long. For --help that character is '-', so it falls through to
        // the usage text.
        if (command[1] == 'V' || command == "--version")
            std::printf("kzdemo %s\n", KZ_VERSION);
        else
            std::fputs(usage(), stdout);
        return 0;
    }
    if (argc < 2) return usageError("no command given (product or diskettes)");
    if (command != "product" && command != "diskettes")
        return usageError("unknown command '" + command + "' (product or diskettes)");
    if (argc < 3) return usageError(command + ": OUTDIR is missing");
    const std::string outDir = argv[2];
    // Refused here, before an empty path can reach the writers.
    if (outDir.empty()) return usageError(command + ": OUTDIR is empty");

    kzdemo::DemoProductOptions options;
    for (int i = 3; i < argc; ++i) {
        const std::string arg = argv[i];
        // --network also switches to the .EX$ names, while --all alone keeps .EXE. Given together,
        // in either order, they add up: master names, network files and the other files.
        if (command == "product" && arg == "--network") {
            options.masterNames = true;
            options.networkFiles = true;
        } else if (command == "product" && arg == "--all") {
            options.networkFiles = true;
            // The two product options are tied to their command, so 'diskettes OUT --all' ends in
            // the unknown option message below.
            options.otherFiles = true;
        } else if (!arg.empty() && arg[0] == '-') {
            return usageError(command + ": unknown option '" + arg + "'");
        } else {
            // An empty argument also lands here, since the test above checks for emptiness before
            // it reads arg[0].
            return usageError(command + ": one OUTDIR only, and '" + arg + "' is a second");
        }
    }
    std::string error;
    // Only the chosen writer runs, and it fills error when it returns false. The options stay
    // unused for diskettes, which are named by their labels here.
    const bool ok = command == "product"
                        ? kzdemo::writeDemoProduct(outDir, options, error)
                        : kzdemo::writeDemoDiskettes(outDir, error, kzdemo::DisketteNames::labels);
    return ok ? 0 : failure(error);
}
