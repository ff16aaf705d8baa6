#include "driver/installation.h"

#include <string>

#include "archive/archive_expander.h"
#include "driver/file_copier.h"
#include "driver/installation_steps.h"
#include "screens/console_kit.h"
#include "screens/setup_editors.h"

namespace kz {

namespace {

// Nothing is stored for the new product yet: the proposal is the one built from the hard disk.
void chooseTargetDirectory(SetupContext& ctx) {
    SetupSettings& s = ctx.settings;
    s.currentProductDirectory = "";
    s.newText[5] = defaultDirectory(ctx, s.itemChanged[5], s.newText[5], "", "KZ");
    s.itemChanged[5] = 1;
}

// The confirmed directory is made (an existing one or a missing parent is no error here; the
// latter shows as a copy error) and the copier's progress lines go to rows 3 to `lastRow`.
void startCopying(SetupContext& ctx, int lastRow) {
    ctx.targetDirectory = ctx.settings.newText[5];
    ctx.sys.dos.makeDirectory(withoutTrailingBackslash(ctx.targetDirectory));
    clearScreen(ctx);
    setWindow(ctx, 1, 3, 80, lastRow);
}

void copyStep(SetupContext& ctx, std::string_view source, const std::string& destination) {
    ctx.installStep = "copying " + std::string(source) + " to " + destination;
    ctx.installExpanding = false;
    copyFile(ctx, source, destination, ctx.installStatus);
}

// Not when the new directory has it already.
void copySetupProgram(SetupContext& ctx, bool alreadyThere) {
    if (alreadyThere) {
        ctx.installStatus = 0;
        return;
    }
    copyStep(ctx, "KZSETUP.EXE", inDirectory(ctx.targetDirectory, "KZSETUP.EXE"));
    ctx.setupCopied = 1;
}

// A failure ends the run on its screen. Otherwise the new directory becomes the current one for
// the rest of the run; a profile of an earlier installation there no longer fits.
void endInstallation(SetupContext& ctx, bool removeVariant) {
    if (ctx.installStatus != 0) {
        ctx.sys.tellAfterRun("the installation stopped while " + ctx.installStep + ", " +
                             installStatusMeaning(ctx.installStatus, ctx.installExpanding));
        showExpansionFailure(ctx, ctx.installStatus);
        endOfProgram(ctx);
    }
    clearScreen(ctx);
    ctx.sys.dos.changeDirectory(withoutTrailingBackslash(ctx.targetDirectory));
    if (removeVariant) removeVariantFiles(ctx);
    if (fileExists(ctx, "PROFILE.KZ")) ctx.sys.dos.erase("PROFILE.KZ");
}

struct WorkstationFile {
    const char* source;
    const char* destination;
};

// After the setup program itself, in this order.
constexpr WorkstationFile kWorkstationFiles[] = {
    {"KZ.EX$", "KZ.EXE"},
    {"OUTLINK.EXE", "OUTLINK.EXE"},
    {"OUTLINES.KZS", "OUTLINES.KZS"},
    {"DEMOSETS.KZS", "DEMOSETS.KZS"},
    {"RUN_KZ.EX$", "RUN_KZ.EXE"},
    {"WINLINK.EX$", "WINLINK.EXE"},
};

} // namespace

std::string installStatusMeaning(uint16_t status, bool expanding) {
    // The expander passes explode's results 1 to 4 through as they are, so there a number
    // also stands for a DOS error of the same value.
    std::string explode;
    if (expanding) {
        switch (status) {
        case 1:
            explode = "a diskette declined at its prompt (N), or a member that is no imploded data";
            break;
        case 2: explode = "a member's data damaged (its literal mode)"; break;
        case 3: explode = "a member's data cut short"; break;
        case 4:
            explode = "a member's data damaged (cut short, or not what its size and CRC record)";
            break;
        default: break;
        }
    }
    std::string dos;
    switch (status) {
    case 1: break;
    case 2: dos = "a file not found"; break;
    case 3: dos = "a directory not found (the target directory could not be made)"; break;
    case 4: dos = "too many open files"; break;
    case 5: dos = "access denied (a read-only file, a name holding a directory)"; break;
    case 19: dos = "the drive is write-protected"; break;
    case 30: dos = "a read fault (a damaged image or sector)"; break;
    case 101: dos = "the disk became full"; break;
    default: dos = "DOS error " + std::to_string(status); break;
    }
    std::string why = explode.empty() ? dos : dos.empty() ? explode : explode + ", or " + dos;
    return "status " + std::to_string(status) + ": " + why;
}

void waitForKeyC(SetupContext& ctx) {
    do {
        readKey(ctx);
    } while (upperCased(std::string(1, static_cast<char>(ctx.lastKey & 0xFF)))[0] != 'C');
}

void showExpansionFailure(SetupContext& ctx, uint16_t status) {
    clearScreen(ctx);
    if (status == dosDiskFull) {
        writeCenteredLines(ctx,
                           {{4, "The disk became full while expanding the program files."},
                            {5, "After this program terminates, you will need to free some"},
                            {6, "hard disk space.  You may then run this program (KZSETUP) again."},
                            {16, "Press C after having read the above instructions."}});
    } else {
        writeCenteredLines(ctx,
                           {{4, "An error has been reported while expanding the program files (" +
                                    intText(static_cast<int16_t>(status)).str() + ")."},
                            {16, "Press C after having read the above."}});
    }
    waitForKeyC(ctx);
    // The program clears its screen and ends; the terminal keeps the failure's words, as it
    // keeps a closing screen's.
    ctx.sys.keepScreenOnExit();
    clearScreen(ctx);
}

void runExpander(SetupContext& ctx, uint16_t& status) {
    ArchiveExpander expander(ctx);
    expander.addDirectoryMapping("", "", ctx.targetDirectory);
    expander.addLetterSeriesLabel("Program");
    expander.addLetterSeriesLabel("Typeface Disk");
    expander.addDigitSeriesLabel("Program");
    expander.addDigitSeriesLabel("Typeface Disk 1");
    expander.addDigitSeriesLabel("Typeface Disk 2");
    expander.addDigitSeriesLabel("Typeface Disk 3");
    ctx.installStep = "expanding the program archive into " + ctx.targetDirectory.str();
    ctx.installExpanding = true;
    expander.expandArchive("KZ");
    if (expander.status != 0 && !expander.memberName.empty())
        ctx.installStep = "expanding " + expander.memberName.str() + " from " +
                          expander.volumeName.str() + " into " + expander.outputDirectory.str();
    expander.finish(status);
}

void removeVariantFiles(SetupContext& ctx) {
    if (ctx.networkVariant == 0) {
        deleteQuietly(ctx, "NETC.KZ");
        deleteQuietly(ctx, "NETL.KZ");
        deleteQuietly(ctx, "KZNET.EXE");
    } else {
        renameToDollar(ctx, "KZ.EXE");
        renameToDollar(ctx, "RUN_KZ.EXE");
        renameToDollar(ctx, "WINLINK.EXE");
    }
}

void installFromArchives(SetupContext& ctx) {
    SetupSettings& s = ctx.settings;
    chooseTargetDirectory(ctx);
    s.newText[6] = s.newText[5];
    s.itemChanged[6] = 1;
    s.currentTypefaceDirectory = s.currentProductDirectory;
    editProductDirectory(ctx, 0);
    // The typefaces are expanded into the directory confirmed just now, not the proposal.
    s.newText[6] = s.newText[5];

    startCopying(ctx, 4);
    // Installing where the archives are: the setup program is there.
    const std::string target = ctx.targetDirectory.str();
    copySetupProgram(ctx, fileExists(ctx, inDirectory(target, "KZ1.PRG")) ||
                              fileExists(ctx, inDirectory(target, "KZA.PRG")));
    clearScreen(ctx);
    setWindow(ctx, 1, 1, 80, 25);
    if (ctx.installStatus == 0) runExpander(ctx, ctx.installStatus);
    endInstallation(ctx, true);
}

void installWorkstationCopy(SetupContext& ctx) {
    chooseTargetDirectory(ctx);
    editProductDirectory(ctx, 0);

    startCopying(ctx, 3);
    const std::string target = ctx.targetDirectory.str();
    copySetupProgram(ctx, fileExists(ctx, inDirectory(target, "KZSETUP.EXE")));
    for (const WorkstationFile& f : kWorkstationFiles)
        if (ctx.installStatus == 0) copyStep(ctx, f.source, inDirectory(target, f.destination));
    setWindow(ctx, 1, 1, 80, 25);
    endInstallation(ctx, false);
}

} // namespace kz
