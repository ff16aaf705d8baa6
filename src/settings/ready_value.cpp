// Parallel ready value: the live printer status, taken as the new ready value on Enter.
#include <string>

#include "screens/console_kit.h"
#include "screens/help_pages.h"
#include "settings/printer_interface.h"
#include "settings/settings_store.h"

namespace kz {

namespace {

constexpr HelpTopic kReadyValueHelp = 16;

void drawReadyValueScreen(SetupContext& ctx, int lpt) {
    clearScreen(ctx);
    hideCursor(ctx);
    drawFrame(ctx, 1);
    writeCenteredLines(ctx,
                       {{3, "Parallel Port Status Selection"},
                        {6, "Scrivello \"knows\" the ready status of your printer based upon"},
                        {7, "the printer status value received from your system.  Scrivello"},
                        {8, "is packaged with this value set to a standard 90H. However,"},
                        {9, "a few systems with non-standard printer interfaces, will return"},
                        {10, "a different value. If Scrivello reports an error condition:"},
                        {11, "\"Printer Not Ready\"  when your printer is ready, then setup your"},
                        {12, "system by pressing the enter key when your printer is ready!"},
                        {22, "Press  " + ctx.enterSymbol.str() +
                                 "  to confirm your printer is ready and return to Main Menu."},
                        {23, "Press  Esc  to abandon Status Selection and return to Main Menu."}});
    writeAt(ctx, 15, 16, "Old status");
    writeAt(ctx, 19, 17, hexByteText(ctx.settings.oldStatus));
    writeAt(ctx, 40, 16, std::string(portLabels[lpt]) + " is showing a status of");
    writeAt(ctx, 34, 18, "(this value is being constantly updated)");
}

} // namespace

// The inner loop reads the printer status into s.readyValue until a key waits, so Enter confirms
// the last status read before that key.
void editReadyValue(SetupContext& ctx) {
    SetupSettings& s = ctx.settings;
    // A serial port falls back to 0 here, so lpt also stays a valid index for portLabels.
    const int lpt = printerNumber(ctx);
    drawReadyValueScreen(ctx, lpt);
    // Polling overwrites the setting at once, so the stored value is saved before the loop for Esc
    // to put back.
    const uint16_t onEntry = s.readyValue;
    do {
        // -1 lies outside 0 to 255, so the first status always differs and is written. After that
        // only a change is: 0x90, 0x90, 0xD0 makes two writes.
        int shown = -1; // written again after help or any other key
        do {
            uint8_t status = ctx.sys.bios.printerStatus(lpt);
            s.readyValue = status;
            if (status != shown) {
                shown = status;
                writeAt(ctx, 50, 17, hexByteText(status).str() + ctx.blanks.str());
            }
        } while (!keyWaiting(ctx));
        // Reached only once a key waits, so this read does not hold up the status display.
        readKey(ctx);
        showHelpOnF1(ctx, kReadyValueHelp);
        if (ctx.lastKey == keyEnter) {
            // The flag comes first because composeInterfaceText adds the ready value only when it
            // is set.
            s.parallelChanged = 1;
            composeInterfaceText(ctx);
        }
    } while (ctx.lastKey != keyEsc && ctx.lastKey != keyEnter);
    if (ctx.lastKey == keyEsc) s.readyValue = onEntry;
}

} // namespace kz
