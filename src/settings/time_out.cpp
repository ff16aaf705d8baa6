// Parallel time-out: the product's value beside the BIOS count, a new value from 1 to 20.
#include "screens/console_kit.h"
#include "screens/help_pages.h"
#include "settings/printer_interface.h"

namespace kz {

namespace {

constexpr HelpTopic kTimeOutHelp = 16;
// The prompt drawn at column 9 is 31 characters long, so the entry field starts right behind it at
// column 40.
constexpr int kFieldColumn = 40, kFieldRow = 18;

// Drawn once, before the entry loop, so the current value it shows is the one held when the editor
// was opened.
void drawTimeOutScreen(SetupContext& ctx, uint8_t biosTimeOut) {
    clearScreen(ctx);
    hideCursor(ctx);
    drawFrame(ctx, 1);
    writeCenteredLines(
        ctx, {{3, "Parallel Port Time-out Setup"},
              {5, "Scrivello is packaged with a parallel port time-out value of 1. This"},
              {6, "is significantly shorter than the default BIOS (basic input/output system)"},
              {7, "value.  This means that Scrivello will respond instantly to a printer"},
              {8, "problem occuring while Scrivello is communicating with your printer."},
              {9, "A few printers may not be able to \"keep up\" with Scrivello."},
              {10, "If Scrivello reports an error condition: \"Printer Not Ready\""},
              {11, "when your printer is ready, then you may select a larger time-out value."},
              {13, "Time-out values can range from 1 to 20."},
              {14, "The current Scrivello value is " +
                       intText(static_cast<int16_t>(ctx.settings.timeOut)).str() + "."},
              {15, "Your computers default value is " + intText(biosTimeOut).str() +
                       " (just read from system)."}});
    drawDivider(ctx, 17);
    writeAt(ctx, 9, 18, "Enter Time-out Value (1 - 20): ");
    drawDivider(ctx, 19);
    writeCenteredLines(ctx,
                       {{21, "Enter a new time-out value between 1 and 20 inclusive."},
                        {22, "Press  " + ctx.enterSymbol.str() +
                                 "  to confirm your new value and return to Main Menu."},
                        {23, "Press  Esc  to abandon Time-out Setup and return to Main Menu."}});
}

} // namespace

// Changes only the settings in memory; writeChangedItems is what later puts the low byte of
// timeOut into the product file.
void editTimeOut(SetupContext& ctx) {
    SetupSettings& s = ctx.settings;
    // The BIOS data area keeps one time-out byte per parallel port from offset 0x78 on, so the
    // printer number selects the byte.
    const uint8_t biosTimeOut =
        ctx.sys.bios.dataAreaByte(static_cast<uint16_t>(0x78 + printerNumber(ctx)));
    drawTimeOutScreen(ctx, biosTimeOut);
    // Keys other than Enter and Esc, such as F1 for the help page, start another round with an
    // emptied field.
    do {
        useSelectColors(ctx);
        writeAt(ctx, kFieldColumn, kFieldRow, ctx.blanks);
        showCursor(ctx);
        ctx.entryText = "";
        editField(ctx, kFieldColumn, kFieldRow, 2, ctx.entryText, ctx.lastKey);
        hideCursor(ctx);
        useNormalColors(ctx);
        showHelpOnF1(ctx, kTimeOutHelp);
        if (ctx.lastKey == keyEnter) {
            // Parsing goes into a copy, so a rejected entry leaves timeOut as it was. Enter ends
            // the loop either way.
            int16_t value = static_cast<int16_t>(s.timeOut);
            if (parseIntInRange(value, ctx.entryText, 1, 20)) {
                s.timeOut = static_cast<uint16_t>(value);
                // Set on any accepted entry, even one equal to the old value.
                s.parallelChanged = 1;
                composeInterfaceText(ctx);
            }
        }
    } while (ctx.lastKey != keyEsc && ctx.lastKey != keyEnter);
}

} // namespace kz
