/*
 * Lets the user pick one of three printer interface editors and builds the text that sums up their
 * results. editPrinterInterface moves a highlight over the choices and, on Enter, passes control
 * to the chosen editor; Esc returns with the settings untouched. composeInterfaceText reads the
 * changed flags in ctx.settings, so a flag has to be set before the call. serialText supplies the
 * serial part of that text.
 */
#include "settings/printer_interface.h"

#include <string>

#include "screens/console_kit.h"
#include "screens/help_pages.h"
#include "settings/setup_settings.h"

namespace kz {

namespace {

constexpr HelpTopic kInterfaceHelp = 12;
constexpr int kFirstChoiceRow = 17;

constexpr std::string_view kChoices[3] = {"Parallel Ready Value", "Parallel Time-out Value",
                                          "Serial Initialization"};

void drawInterfaceScreen(SetupContext& ctx) {
    clearScreen(ctx);
    hideCursor(ctx);
    drawFrame(ctx, 1);
    writeCenteredLines(
        ctx,
        {{2, "Printer Interface Setup"},
         {4, "DO NOT CHANGE THESE SETTINGS, without consulting your User's Guide."},
         {6, "Scrivello is packaged with these settings already configured for"},
         {7, "standard systems.  However these settings may be adjusted for"},
         {8, "non-standard printer interfaces.  If Scrivello is reporting an error"},
         {9, "condition, \"Printer Not Ready\", when your printer is ready, then select"},
         {10, "the Parallel Ready Value or Parallel Time-out Value and follow the"},
         {11, "instructions.  If your printer requires non-standard serial"},
         {12, "protocol parameters, then select  Serial Initialization."},
         {14, "PRESS Esc, if you have not read the User's Guide!"},
         {22, "Select item to setup with \x19 \x18"},
         {23, "Press  " + ctx.enterSymbol.str() + "  to confirm and continue to Interface Setup."},
         {24, "Press  Esc  to abandon Interface Setup and return to Main Menu."}});
    drawDivider(ctx, 16);
    drawDivider(ctx, 20);
    for (int n = 0; n < 3; ++n)
        writeCentered(ctx, kFirstChoiceRow + n, kChoices[n]);
}

// Writes in whatever colours are in force, so the same call highlights a choice or returns it to
// normal. interfaceChoice must be 0 to 2, as it indexes kChoices.
void writeChoice(SetupContext& ctx) {
    writeCentered(ctx, kFirstChoiceRow + ctx.interfaceChoice, kChoices[ctx.interfaceChoice]);
}

} // namespace

// 0xE3 is 111 00 0 11 in bits: baud code 7, parity code 0, one stop bit, and bit 0 set for 8 data
// bits, which gives 9600,N,8,1,P. Bit 1 is not looked at.
ShortString<30> serialText(uint8_t value) {
    std::string text(baudLabels[value >> 5]);
    text += ',';
    text += parityLetters[(value >> 3) & 3];
    text += (value & 0x01) ? ",8" : ",7";
    text += (value & 0x04) ? ",2" : ",1";
    text += ",P";
    return text;
}

void composeInterfaceText(SetupContext& ctx) {
    SetupSettings& s = ctx.settings;
    ShortString<28>& text = s.newText[2];
    s.itemChanged[ctx.menuItem] = 1;
    // Starting from empty and testing both flags keeps a part confirmed earlier when the other is
    // confirmed later. parallelChanged brings in the ready value and the time-out together.
    text = "";
    if (s.parallelChanged) {
        text = "Rdy=" + hexByteText(static_cast<uint8_t>(s.readyValue)).str() + "," +
               intText(static_cast<int16_t>(s.timeOut)).str();
        if (s.serialChanged) text = text.str() + ",  ";
    }
    if (s.serialChanged) text = text.str() + serialText(s.serialInit).str();
}

void editPrinterInterface(SetupContext& ctx) {
    drawInterfaceScreen(ctx);
    do {
        useSelectColors(ctx);
        writeChoice(ctx);
        useNormalColors(ctx);
        readKey(ctx);
        showHelpOnF1(ctx, kInterfaceHelp);
        KeyCode key = ctx.lastKey;
        if (key == keyLeft || key == keyUp) {
            // Normal colours are already in force here, so this clears the highlight before the
            // choice moves.
            writeChoice(ctx);
            ctx.interfaceChoice = ctx.interfaceChoice == 0 ? 2 : ctx.interfaceChoice - 1;
        } else if (key == keyRight || key == keyDown) {
            writeChoice(ctx);
            ctx.interfaceChoice = ctx.interfaceChoice == 2 ? 0 : ctx.interfaceChoice + 1;
        }
    } while (ctx.lastKey != keyEsc && ctx.lastKey != keyEnter);
    if (ctx.lastKey != keyEnter) return;
    switch (ctx.interfaceChoice) {
    case 0: editReadyValue(ctx); break;
    case 1: editTimeOut(ctx); break;
    default: editSerialProtocol(ctx); break;
    }
}

} // namespace kz
