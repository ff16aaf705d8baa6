/*
 * Asks for the diskette with a volume until the file turns up on A: or B:, or the user gives up.
 * Each failed try ends in askToContinue, whose answer lands in status and decides whether the loop
 * runs again. foundOn records the drive it tries, and the caller opens the volume from there.
 */
#include "archive/diskette_prompt.h"

#include <string>

#include "screens/console_kit.h"

namespace kz {

namespace {

constexpr int questionRow = 14;

bool foundOn(SetupContext& ctx, char drive, std::string_view volumeName,
             ShortString<1>& driveLetter) {
    // Set before the test, so after a failed search it names the last drive tried.
    driveLetter = std::string_view(&drive, 1);
    return fileExists(ctx, std::string{drive, ':'}.append(volumeName));
}

void clearLine(SetupContext& ctx, int row) {
    gotoXY(ctx, 1, row);
    clearToEndOfLine(ctx);
}

} // namespace

void promptForDiskette(SetupContext& ctx, std::string_view label, std::string_view volumeName,
                       int row, uint16_t& status, ShortString<1>& driveLetter) {
    const ShortString<80> shown = label;
    for (;;) {
        writeCentered(ctx, row, "Please insert " + shown.str() + " into drive.");
        writeCentered(ctx, row + 1, "Press any key when ready.");
        // --auto-insert: the set's diskette that holds the volume goes in; the key still counts.
        ctx.sys.diskettes.insertForPrompt(volumeName, hasSecondFloppy(ctx));
        readKey(ctx);
        if (foundOn(ctx, 'A', volumeName, driveLetter) ||
            (hasSecondFloppy(ctx) && foundOn(ctx, 'B', volumeName, driveLetter))) {
            clearScreen(ctx);
            return;
        }
        writeCentered(ctx, row + 1, "That is the wrong diskette.");
        askToContinue(ctx, status);
        clearLine(ctx, row + 1);
        if (status != 0) return;
    }
}

void askToContinue(SetupContext& ctx, uint16_t& status) {
    // Drops keys typed ahead, so that none of them answers the question.
    while (keyWaiting(ctx))
        readKey(ctx);
    clearLine(ctx, questionRow);
    writeCentered(ctx, questionRow, "Continue? (press Y or N): ");
    char answer = 0;
    while (answer != 'Y' && answer != 'N') {
        readKey(ctx);
        answer = upperCased(std::string(1, static_cast<char>(ctx.lastKey & 0xFF)))[0];
    }
    status = answer == 'N' ? 1 : 0;
    clearLine(ctx, questionRow);
}

bool hasSecondFloppy(SetupContext& ctx) {
    // Bits 6 and 7 of the BIOS equipment word hold the number of diskette drives less one, so 0x40
    // means two drives.
    return (ctx.sys.bios.equipmentList() & 0xC0) != 0;
}

} // namespace kz
