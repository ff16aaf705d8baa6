#include "driver/installation.h"
#include "driver/setup_context.h"
#include "platform/text_escape.h"
#include "screens/console_kit.h"
#include "screens/main_menu.h"
#include "settings/setup_settings.h"

namespace kz {

namespace {

// Code page 437 pictures used on the screens.
constexpr std::string_view kEnterSymbol = "\x11\xC4\xD9";
constexpr std::string_view kSmileWhite = "\x01";
constexpr std::string_view kSmileBlack = "\x02";

} // namespace

void startUp(SetupContext& ctx) {
    DosServices& dos = ctx.sys.dos;
    ctx.networkVariant = 0;
    if (dos.paramCount() >= 1) {
        std::string first = dos.paramStr(1);
        if (first.find("/n") != std::string::npos || first.find("/N") != std::string::npos)
            ctx.networkVariant = 1;
    }
    ctx.setupCopied = 0;
    for (ctx.menuItem = 0;; ++ctx.menuItem) {
        ctx.settings.itemChanged[ctx.menuItem] = 0;
        ctx.settings.newText[ctx.menuItem] = "Same";
        if (ctx.menuItem == 7) break; // the counter stays at 7 until the main menu starts
    }
    ctx.productExecutable = "KZ.EXE";
    ctx.masterExecutable = "KZ.EX$";
    ctx.blanks = "       ";
    ctx.mouseField = 1;
    ctx.interfaceChoice = 0;
    ctx.serialField = 0;
    ctx.settings.serialChanged = 0;
    ctx.settings.parallelChanged = 0;
    ctx.enterSymbol = kEnterSymbol;
    ctx.screenSegment = videoSegment(ctx);
    ctx.normalColor = 15;
    ctx.selectColor = 480;
    ctx.sys.screen.setVideoMode(ctx.screenSegment == 0xB000 ? 2 : 3);
    ctx.state = stateRunning;
    while (ctx.sys.keyWaiting())
        ctx.sys.readKey(); // keys typed before the start do not count
    ctx.masterCopyPresent = fileExists(ctx, ctx.masterExecutable) ? 1 : 0;
    if (ctx.masterCopyPresent) ctx.networkVariant = 0;
}

namespace {

void configurationRun(SetupContext& ctx) {
    SetupSettings& s = ctx.settings;
    loadSettings(ctx);
    if (ctx.state == stateProductMissing || ctx.state == stateFilesUnavailable) return;
    for (int i = 0; i < 12; ++i)
        s.newColors[i] = s.currentColors[i];
    useNormalColors(ctx);
    clearScreen(ctx);
    hideCursor(ctx);
    if (s.currentProductDirectory.empty()) {
        s.newText[5] =
            defaultDirectory(ctx, s.itemChanged[5], s.newText[5], s.currentProductDirectory, "KZ");
        s.itemChanged[5] = 1;
        if (s.privateDirectoryMode == 0) {
            s.newText[6] = s.newText[5];
            s.itemChanged[6] = 1;
        }
    }
    drawMainMenu(ctx);
    ctx.menuItem = 1;
    runMainMenu(ctx);
    if (ctx.setupCopied == 1) ctx.state = stateSaveRequested;
    if (ctx.state == stateSaveRequested) commitSettings(ctx);
}

} // namespace

int currentDriveNumber(SetupContext& ctx) {
    return ctx.sys.dos.currentDrive();
}

ShortString<1> hardDiskLetter(SetupContext& ctx) {
    static constexpr std::string_view probe = "c:\\%%tmp%%.%%%";
    uint16_t handle = 0;
    if (ctx.sys.dos.create(probe, handle) != dosOk) return "";
    int d = currentDriveNumber(ctx);
    if (d < 2 || d > 4) d = 2;
    char letter = static_cast<char>('A' + d);
    ctx.sys.dos.close(handle);
    ctx.sys.dos.erase(probe);
    return std::string_view(&letter, 1);
}

ShortString<255> defaultDirectory(SetupContext& ctx, uint8_t useCurrent, std::string_view current,
                                  std::string_view fallback, std::string_view stem) {
    ShortString<80> cur = current, fb = fallback, st = stem;
    if (useCurrent == 1 && !cur.empty()) return cur;
    if (!fb.empty()) return fb;
    ShortString<1> letter = hardDiskLetter(ctx);
    // Without a writable hard disk nothing can be built from a drive letter; propose the
    // directory that the directory screen names as the default.
    std::string drive = letter.empty() ? "C" : letter.str();
    return drive + ":\\" + st.str() + "\\";
}

namespace {

// Drives that keep their changes until the run ends (disk images) make them durable before
// the closing words, so that a save or an installation that could not be kept is reported as
// files unavailable rather than as done; the diagnostics after the run tell the cause.
void keepChanges(SetupContext& ctx) {
    if (ctx.sys.dos.commitAll() != dosOk) ctx.state = stateFilesUnavailable;
}

// What a drive's root holds: "holds 2 folders (DL, OTHER) and 1 file (NOTES.DOC)", "is empty";
// names escaped for the terminal.
std::string rootHolding(Drive& drive) {
    std::vector<DriveEntry> entries;
    if (drive.list({}, entries) != dosOk) return "cannot be listed";
    std::vector<std::string> folders, files;
    for (const DriveEntry& e : entries)
        (e.directory ? folders : files).push_back(escapedText(e.name));
    if (folders.empty() && files.empty()) return "is empty";
    constexpr size_t kShown = 6;
    auto some = [&](const std::vector<std::string>& names, const char* one, const char* many) {
        std::string out =
            std::to_string(names.size()) + " " + (names.size() == 1 ? one : many) + " (";
        for (size_t i = 0; i < names.size() && i < kShown; ++i)
            out += (i ? ", " : "") + names[i];
        if (names.size() > kShown) out += ", ...";
        return out + ")";
    };
    std::string out = "holds ";
    if (!folders.empty()) out += some(folders, "folder", "folders");
    if (!folders.empty() && !files.empty()) out += " and ";
    if (!files.empty()) out += some(files, "file", "files");
    return out;
}

// After the missing-product screen on a diskette drive: what it held instead, so that a set that
// was not found (a download laid out in another way) shows what there was.
void tellWhatTheDriveHeld(SetupContext& ctx, const std::string& exe) {
    const char letter = static_cast<char>('A' + ctx.sys.dos.currentDrive());
    std::shared_ptr<Drive> drive = ctx.sys.dos.drive(letter);
    if (!drive || letter > 'B') return; // a diskette drive, where a set was looked for
    ctx.sys.tellAfterRun(
        exe + " is not in the current directory; " + letter + ": (" +
        escapedText(drive->describe()) + ") " + rootHolding(*drive) +
        (ctx.sys.diskettes.hasSet(letter) ? "" : ", and no diskette set was found there"));
}

} // namespace

void showClosingScreen(SetupContext& ctx) {
    TextScreen& screen = ctx.sys.screen;
    screen.textBackground(0);
    screen.textColor(15);
    clearScreen(ctx);
    if (ctx.state == stateSaveRequested) finishSave(ctx);
    if (ctx.state == stateSaveRequested || ctx.state == stateAbandoned) keepChanges(ctx);
    const std::string exe = ctx.productExecutable.str();
    switch (ctx.state) {
    case stateProductMissing:
        writeCenteredLines(ctx,
                           {{7, "The file " + exe + " is not in the current directory."},
                            {9, "In order to setup " + exe + " be sure " + "KZ" + "SETUP.EXE and"},
                            {10, exe + " or " + "KZ" + ".PRG, are in the same directory."}});
        tellWhatTheDriveHeld(ctx, exe);
        break;
    case stateFilesUnavailable:
        writeCentered(ctx, 7, "One or more files was not available for installation.");
        break;
    case stateSaveRequested:
        writeCenteredLines(ctx,
                           {{11, "Your selections have been setup in " + exe},
                            {22, std::string(kSmileWhite) + "  Enjoy The Power Of Software!  " +
                                     std::string(kSmileBlack)}});
        break;
    case stateAbandoned:
        writeCenteredLines(ctx, {{7, "Returning to DOS"},
                                 {9, "No changes were made to " + exe},
                                 {11, std::string(kSmileWhite) + "  Have a nice day!  " +
                                          std::string(kSmileBlack)}});
        break;
    default: break;
    }
}

namespace {

// How the run ended, for --exit-status: an installation that failed ends the run before any
// closing screen, with its status word still set.
ExitCode outcomeOf(const SetupContext& ctx) {
    if (ctx.installStatus == 1) return ExitCode::abandoned; // a diskette declined
    if (ctx.installStatus == dosDiskFull) return ExitCode::diskFull;
    if (ctx.installStatus != 0) return ExitCode::installFailed;
    switch (ctx.state) {
    case stateAbandoned: return ExitCode::abandoned;
    case stateProductMissing: return ExitCode::productMissing;
    case stateFilesUnavailable: return ExitCode::filesUnavailable;
    default: return ExitCode::ok;
    }
}

} // namespace

void endOfProgram(SetupContext& ctx) {
    setWindow(ctx, 1, 1, 80, 25);
    gotoXY(ctx, 1, 24);
    showCursor(ctx);
    ctx.sys.endSetupRun(outcomeOf(ctx));
}

void runSetup(SetupContext& ctx) {
    startUp(ctx);
    bool master = ctx.masterCopyPresent == 1;
    uint16_t probe = probeFile(ctx, ctx.productExecutable);
    if (master) {
        installWorkstationCopy(ctx);
    } else if (probe != dosOk) {
        if (fileExists(ctx, "KZ1.PRG") || fileExists(ctx, "KZA.PRG"))
            installFromArchives(ctx);
        else
            ctx.state = unreachableFile(probe) ? stateFilesUnavailable : stateProductMissing;
    }
    if (ctx.state != stateProductMissing && ctx.state != stateFilesUnavailable)
        configurationRun(ctx);
    showClosingScreen(ctx);
    endOfProgram(ctx);
}

} // namespace kz
