/*
 * Works through the DOS services in the setup context. A copy reports by its status word: a failed
 * open or create returns at once with nothing erased, while a later failure goes through one
 * cleanup that closes what is open, shows a message and erases the destination. The other
 * operations drop errors or fold them into their result.
 */
#include "driver/file_copier.h"

#include <vector>

#include "screens/console_kit.h"

namespace kz {

namespace {

// Has no directory part, so creating it puts it in the current directory.
constexpr std::string_view kProbeFile = "%%tmp%%.$$$";

void showProgressLine(SetupContext& ctx, std::string_view source, std::string_view destination) {
    const std::string blanks = ctx.blanks.str();
    std::string name = (std::string(source) + blanks + blanks).substr(0, 17);
    ctx.sys.screen.newLine();
    ctx.sys.screen.write(blanks + blanks + "   " + "Copying: " + name +
                         "To: " + std::string(destination));
}

} // namespace

void copyFile(SetupContext& ctx, std::string_view sourceName, std::string_view destinationName,
              uint16_t& status) {
    const ShortString<80> source = sourceName, destination = destinationName;
    DosServices& dos = ctx.sys.dos;
    showProgressLine(ctx, source, destination);

    uint16_t in = 0, out = 0;
    status = dos.open(source, OpenMode::read, in);
    if (status != dosOk) return;
    // Creating the destination would truncate the source itself; the file is already there.
    if (dos.sameFile(source, destination)) {
        dos.close(in);
        return;
    }
    status = dos.create(destination, out);
    if (status != dosOk) {
        dos.close(in);
        return;
    }

    std::vector<uint8_t> buffer(copyBufferSize);
    uint32_t got = 0, written = 0;
    // The end is tested before each read, so an empty source still gives an empty destination. A
    // source of 70000 bytes moves as 30000, 30000 and 10000, then the next test closes both files.
    do {
        if (dos.atEnd(in)) {
            dos.close(in);
            in = 0;
            // The last bytes may reach the disk only as the file is closed: a close that fails
            // is a failed copy, not a finished one.
            status = dos.close(out);
            if (status == dosOk) return;
            // Zero marks the handle as closed, so the cleanup below does not close it again.
            out = 0;
            break;
        }
        written = 0;
        status = dos.read(in, buffer.data(), copyBufferSize, got);
        if (status == dosOk) status = dos.write(out, buffer.data(), got, written);
    } while (status == dosOk && written == got);

    TextScreen& screen = ctx.sys.screen;
    screen.newLine();
    screen.newLine();
    writeCentered(ctx, screen.whereY(),
                  " Not able to copy: " + source.str() + " to " + destination.str());
    if (out) dos.close(out);
    if (in) dos.close(in);
    dos.erase(destination);
    // Still no error here means a write took fewer bytes than were read, say 12000 of 30000.
    if (status == dosOk) status = dosDiskFull;
}

void deleteQuietly(SetupContext& ctx, std::string_view name) {
    const ShortString<255> file = name;
    ctx.sys.dos.erase(file);
}

void renameToDollar(SetupContext& ctx, std::string_view name) {
    const ShortString<255> file = name;
    if (file.empty()) return;
    const ShortString<255> renamed = file.str().substr(0, file.size() - 1) + "$";
    // A name that already ends in "$" would otherwise be deleted as its own older copy.
    if (ctx.sys.dos.sameFile(file, renamed)) return;
    // A DOS rename fails when the new name exists, so the older file goes first.
    if (fileExists(ctx, renamed)) deleteQuietly(ctx, renamed);
    ctx.sys.dos.rename(file, renamed);
}

// Creates a probe file in the current directory and looks for it through `directory`. If the probe
// cannot be made, the answer is 1.
uint8_t directoryDiffersFromCurrent(SetupContext& ctx, std::string_view directory) {
    DosServices& dos = ctx.sys.dos;
    uint8_t result = 1;
    uint16_t handle = 0;
    if (dos.create(kProbeFile, handle) != dosOk) return 1;
    if (dos.close(handle) != dosOk) {
        dos.erase(kProbeFile);
        return 1;
    }
    ShortString<80> dir = directory;
    if (dir.empty() || dir.back() != '\\') dir = dir.str() + "\\";
    if (dos.open(dir.str() + std::string(kProbeFile), OpenMode::read, handle) == dosOk) {
        result = 0;
        dos.close(handle);
    }
    dos.erase(kProbeFile);
    return result;
}

} // namespace kz
