#include "driver/batch_file.h"

#include <string>

#include "driver/file_copier.h"
#include "driver/installation.h"
#include "screens/console_kit.h"

namespace kz {

namespace {

// The directory as the command interpreter reads it back on a batch file line, or nothing when
// no such line can name it. A control byte could end the line and start lines of its own (a
// stored directory "C:\KZ\" CR LF "DEL C:\*.*" CR LF "REM" would add a DEL line), or end the
// batch file early; "<", ">" and "|" redirect or pipe ("CD C:\KZ>C:\AUTOEXEC.BAT" empties
// AUTOEXEC.BAT), and "&" and "^" are command syntax to the interpreters of later systems that
// run the same file. "%" is a legal DOS name character that a batch file expands (%1, %PATH%):
// doubled, it stands for itself.
bool batchLineText(std::string_view text, std::string& out) {
    out.clear();
    for (char c : text) {
        auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F) return false;
        if (c == '<' || c == '>' || c == '|' || c == '&' || c == '^') return false;
        out += c;
        if (c == '%') out += '%';
    }
    return true;
}

} // namespace

void writeBatchFile(SetupContext& ctx, std::string_view productDirectory) {
    const ShortString<80> dir = productDirectory;
    const size_t colon = dir.view().find(':');
    std::string drive, cd;
    // No batch file then, as for an empty directory: the one there stays as it was.
    if (!batchLineText(colon == std::string_view::npos ? "" : dir.str().substr(0, colon + 1),
                       drive) ||
        !batchLineText(withoutTrailingBackslash(dir), cd))
        return;
    DosServices& dos = ctx.sys.dos;
    uint16_t handle = 0;
    if (dos.create("c:\\kz.bat", handle) != dosOk) return;
    const std::string text =
        "ECHO off\r\n" + drive + "\r\n" + "CD \\\r\n" + "CD " + cd + "\r\n" + "KZ\r\n";
    uint32_t written = 0;
    const uint16_t writeErr =
        dos.write(handle, text.data(), static_cast<uint32_t>(text.size()), written);
    const uint16_t closeErr = dos.close(handle);
    // A batch file cut short by a full disk would run half its lines: none is better.
    if (writeErr != dosOk || closeErr != dosOk || written != text.size()) dos.erase("c:\\kz.bat");
}

void finishSave(SetupContext& ctx) {
    SetupSettings& s = ctx.settings;
    DosServices& dos = ctx.sys.dos;
    if (!(s.newText[5] == "Same")) s.currentProductDirectory = s.newText[5];
    ctx.targetDirectory = s.currentProductDirectory;
    if (ctx.targetDirectory.empty()) return;
    if (directoryDiffersFromCurrent(ctx, s.currentProductDirectory) == 1) {
        showCursor(ctx);
        const std::string product = withoutTrailingBackslash(ctx.targetDirectory);
        dos.makeDirectory(product);
        // The typeface directory as loaded from the settings block, not one chosen in this run.
        const std::string typefaces = withoutTrailingBackslash(s.currentTypefaceDirectory);
        if (typefaces != product) dos.makeDirectory(typefaces);
        ctx.sys.screen.newLine();
    }
    if (s.itemChanged[1] && fileExists(ctx, "profile.kz")) dos.erase("PROFILE.KZ");
    ctx.sys.screen.newLine();
    ctx.sys.screen.newLine();
    showCursor(ctx);
    writeBatchFile(ctx, ctx.targetDirectory);
    hideCursor(ctx);
}

} // namespace kz
