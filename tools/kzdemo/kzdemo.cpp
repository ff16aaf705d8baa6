// kzdemo: writes a demo product directory for trying the setup program out.
#include <cstdio>
#include <string>

#include "demo_diskettes.h"
#include "demo_product.h"

namespace {

const char* usage() {
    return "usage: kzdemo product OUTDIR [--network] [--all]\n"
           "Writes a demo product into OUTDIR: KZ.EXE with the shipped settings, RUN_KZ.EXE and\n"
           "WINLINK.EXE with their directory blocks.\n"
           "  --network  a network master copy: KZ.EX$, RUN_KZ.EX$, WINLINK.EX$, KZSYS.DRV and\n"
           "             KZNET.EXE\n"
           "  --all      every product file: also KZSYS.DRV, KZNET.EXE, OUTLINK.EXE,\n"
           "             OUTLINES.KZS, DEMOSETS.KZS, NETC.KZ, NETL.KZ and KZSETUP.EXE\n"
           "       kzdemo diskettes OUTDIR\n"
           "Writes the demo distribution into OUTDIR: four diskette folders named by their "
           "labels,\n"
           "'Program' with KZSETUP.EXE and KZ1.PRG, 'Typeface Disk 1' to 'Typeface Disk 3' with\n"
           "KZ2.PRG to KZ4.PRG, the program archive of every product file. To try it:\n"
           "  kzdemo diskettes /tmp/kz && mkdir -p /tmp/kz/c && cd /tmp/kz && kzsetup \\\n"
           "    --drive 'A=Program,Typeface Disk 1,Typeface Disk 2,Typeface Disk 3' \\\n"
           "    --drive C=c --cd 'A:\\' --auto-insert\n";
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
        std::fputs(usage(), stdout);
        return 0;
    }
    if (argc == 3 && std::string(argv[1]) == "diskettes") {
        std::string error;
        if (!kzdemo::writeDemoDiskettes(argv[2], error, kzdemo::DisketteNames::labels)) {
            std::fprintf(stderr, "kzdemo: %s\n", error.c_str());
            return 1;
        }
        return 0;
    }
    if (argc < 3 || std::string(argv[1]) != "product") {
        std::fputs(usage(), stderr);
        return 2;
    }
    kzdemo::DemoProductOptions options;
    for (int i = 3; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--network") {
            options.masterNames = true;
            options.networkFiles = true;
        } else if (arg == "--all") {
            options.networkFiles = true;
            options.otherFiles = true;
        } else {
            std::fprintf(stderr, "kzdemo: unknown option %s\n%s", arg.c_str(), usage());
            return 2;
        }
    }
    std::string error;
    if (!kzdemo::writeDemoProduct(argv[2], options, error)) {
        std::fprintf(stderr, "kzdemo: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
