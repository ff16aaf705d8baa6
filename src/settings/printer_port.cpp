/*
 * Steps the selected printer port with SpaceBar and BackSpace and tells the user when the computer
 * lacks it. editPrinterPort changes ctx.settings.printerPort directly while the user browses, so
 * the number found on entry is kept aside for Esc. Enter marks the item as changed and copies the
 * port's label to the menu text.
 */
#include "screens/console_kit.h"
#include "screens/help_pages.h"
#include "settings/settings_store.h"
#include "settings/setup_settings.h"

namespace kz {

namespace {

constexpr HelpTopic kPortHelp = 11;
constexpr int kSelectedColumn = 55;
constexpr int kPortRow = 14;
constexpr int kMessageColumn = 42;
constexpr int kMessageRow = 15;

// Where the BIOS data area keeps each port's base address, by port number.
constexpr uint16_t kPortWord[portCount] = {0x0008, 0x000A, 0x000C, 0x0000, 0x0002};

void drawPortScreen(SetupContext& ctx) {
    clearScreen(ctx);
    hideCursor(ctx);
    drawFrame(ctx, 1);
    writeCenteredLines(ctx,
                       {{3, "Printer Port Selection"},
                        {6, "Scrivello is packaged with this value set for the first"},
                        {7, "parallel printer port (LPT1:).  However, this value may be"},
                        {8, "changed for systems with other parallel or serial ports."},
                        {13, "Current Port" + std::string(21, ' ') + "Selected Port"},
                        {21, "Control port selection with  SpaceBar  and  BackSpace"},
                        {22, "Press  " + ctx.enterSymbol.str() +
                                 "  to confirm port selection and return to Main Menu."},
                        {23, "Press  Esc  to abandon port selection and return to Main Menu."}});
    writeAt(ctx, 21, kPortRow, ctx.settings.currentText[1]);
    writeAt(ctx, kSelectedColumn, kPortRow, portLabel(ctx.settings.printerPort));
}

// A stored number that names no port steps to Lpt1 in either direction.
uint16_t steppedPort(uint16_t port, bool forward) {
    if (port >= portCount) return 0;
    // The step wraps: forward from the last port gives 0, and back from 0 gives portCount - 1.
    if (forward) return port == portCount - 1 ? 0 : port + 1;
    return port == 0 ? portCount - 1 : port - 1;
}

} // namespace

void editPrinterPort(SetupContext& ctx) {
    SetupSettings& s = ctx.settings;
    drawPortScreen(ctx);
    const uint16_t onEntry = s.printerPort;
    do {
        readKey(ctx);
        // After help lastKey is F1, which fits none of the tests below, so the port stays and the
        // loop goes on.
        showHelpOnF1(ctx, kPortHelp);
        if (ctx.lastKey == keySpace) s.printerPort = steppedPort(s.printerPort, true);
        if (ctx.lastKey == keyBackspace) s.printerPort = steppedPort(s.printerPort, false);
        writeAt(ctx, kSelectedColumn, kPortRow, portLabel(s.printerPort));
        const std::string blanks = ctx.blanks.str();
        // The old message is wiped after each key, or it would still stand after a step to a port
        // that exists.
        writeAt(ctx, kMessageColumn, kMessageRow, blanks + blanks + blanks + blanks + blanks);
        // The range test must come first because it guards the index into kPortWord. A base
        // address of 0 means the BIOS lists no such port; the message is only a notice, and Enter
        // still confirms the port.
        if (s.printerPort < portCount && ctx.sys.bios.dataAreaWord(kPortWord[s.printerPort]) == 0)
            writeAt(ctx, kMessageColumn, kMessageRow,
                    "This Computer Does Not Have " + portLabel(s.printerPort).str());
    } while (ctx.lastKey != keyEsc && ctx.lastKey != keyEnter);
    // Enter on a stored number that names no port confirms nothing: the number stays as stored.
    if (ctx.lastKey == keyEnter && s.printerPort < portCount) {
        s.itemChanged[ctx.menuItem] = 1;
        s.newText[1] = portLabel(s.printerPort);
    } else if (ctx.lastKey == keyEsc) {
        s.printerPort = onEntry;
    }
}

} // namespace kz
