/*
 * Draws the setup menu as a table and runs its key loop. drawMainMenu paints the frame and the six
 * rows; runMainMenu then only recolours the label of the selected row, so the table must be on the
 * screen before it is called. Enter goes through openMenuItem, which hands the screen to an editor
 * and paints the table again, and that is how a new setting appears in the last column. The
 * selected row lives in ctx.menuItem, and ctx.state decides when the loop ends.
 */
#include "screens/main_menu.h"

#include "screens/console_kit.h"
#include "screens/help_pages.h"
#include "screens/setup_editors.h"
#include "settings/setup_settings.h"

namespace kz {

namespace {

constexpr HelpTopic kMenuHelp = 2;
constexpr int kCurrentColumn = 23;
constexpr int kNewColumn = 53;
constexpr int kSeparatorColumns[2] = {21, 51};

void writeLabel(SetupContext& ctx, uint16_t color) {
    const MenuItem& item = ctx.menuItems[ctx.menuItem];
    writeItemInColor(ctx, item.column, item.row, item.label, color);
}

} // namespace

void drawMainMenu(SetupContext& ctx) {
    const SetupSettings& s = ctx.settings;
    writeCentered(ctx, 1, "Scrivello 3.00 Setup");
    drawFrame(ctx, 2);
    writeAt(ctx, 3, 3, "ITEM");
    writeAt(ctx, kCurrentColumn, 3, "CURRENT SETTINGS");
    writeAt(ctx, kNewColumn, 3, "NEW SETTINGS");
    for (int row : {4, 6, 8, 10, 12, 15})
        drawDivider(ctx, row);
    // The bars come after the dividers so that their characters win where the two cross. The tees
    // on rows 2 and 15 then join them to the top and bottom lines.
    for (int column : kSeparatorColumns) {
        for (int row = 3; row <= 14; ++row)
            writeAt(ctx, column, row, "\xB3");
        writeAt(ctx, column, 2, "\xC2");
        writeAt(ctx, column, 15, "\xC1");
    }
    // Rows 1 to 6 index menuItems, currentText and newText alike; entry 0 is not shown.
    for (int i = 1; i <= 6; ++i) {
        const MenuItem& item = ctx.menuItems[i];
        writeAt(ctx, item.column, item.row, item.label);
        writeAt(ctx, kCurrentColumn, item.row, s.currentText[i]);
        writeAt(ctx, kNewColumn, item.row, s.newText[i]);
    }
    writeCenteredLines(ctx, {{17, "Select ITEM to setup with \x19 or \x18 and confirm with " +
                                      ctx.enterSymbol.str()},
                             {19, "Press F1 for HELP."},
                             {21, "Press F2 to save NEW SETTINGS and Exit."},
                             {22, "Press Esc to abandon NEW SETTINGS and Exit."}});
}

void runMainMenu(SetupContext& ctx) {
    // A state left from an earlier run would end the loop after one key.
    ctx.state = stateRunning;
    do {
        writeLabel(ctx, ctx.selectColor);
        readKey(ctx);
        writeLabel(ctx, ctx.normalColor);
        showHelpOnF1(ctx, kMenuHelp);
        switch (ctx.lastKey) {
        case keyF2: ctx.state = stateSaveRequested; break;
        case keyUp: ctx.menuItem = ctx.menuItem == 1 ? 6 : ctx.menuItem - 1; break;
        case keyDown: ctx.menuItem = ctx.menuItem == 6 ? 1 : ctx.menuItem + 1; break;
        // Keys read inside an editor overwrite lastKey, but the loop tests only the state, so Esc
        // there does not close the menu.
        case keyEnter: openMenuItem(ctx); break;
        case keyEsc: ctx.state = stateAbandoned; break;
        default: break;
        }
    } while (ctx.state == stateRunning);
}

void openMenuItem(SetupContext& ctx) {
    clearScreen(ctx);
    hideCursor(ctx);
    switch (ctx.menuItem) {
    case 1: editPrinterPort(ctx); break;
    case 2: editPrinterInterface(ctx); break;
    case 3: editScreenColors(ctx); break;
    case 4: editMouseSettings(ctx); break;
    case 5: editProductDirectory(ctx, 1); break;
    case 6: editTypefaceDirectory(ctx); break;
    default: break;
    }
    clearScreen(ctx);
    hideCursor(ctx);
    drawMainMenu(ctx);
}

} // namespace kz
