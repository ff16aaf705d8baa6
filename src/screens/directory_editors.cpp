#include "screens/directory_editors.h"

#include "screens/console_kit.h"
#include "screens/help_pages.h"

namespace kz {

namespace {

constexpr HelpTopic kProductDirectoryHelp = 6;
constexpr HelpTopic kTypefaceDirectoryHelp = 7;
constexpr int kFieldRow = 14;
constexpr int kFieldWidth = 28;

// Entry until Enter or Esc; F1 shows the help page and starts again from the proposal, so
// what was typed before F1 is dropped.
void enterDirectory(SetupContext& ctx, int column, int item, HelpTopic topic,
                    ShortString<80>& text) {
    SetupSettings& s = ctx.settings;
    const std::string field = ctx.blanks.str() + ctx.blanks.str() + ctx.blanks.str();
    do {
        showCursor(ctx);
        text = defaultDirectory(ctx, s.itemChanged[item], s.newText[item],
                                s.currentProductDirectory, "KZ");
        writeAt(ctx, column, kFieldRow, field);
        editField(ctx, column, kFieldRow, kFieldWidth, text, ctx.lastKey);
        hideCursor(ctx);
        showHelpOnF1(ctx, topic);
        hideCursor(ctx);
    } while (ctx.lastKey != keyEsc && ctx.lastKey != keyEnter);
}

// Enter marks the item of the menu selection (7, which no item uses, during the first
// installation) and stores the normalised text; Esc stores nothing.
void storeDirectory(SetupContext& ctx, int item, ShortString<80>& text) {
    if (ctx.lastKey != keyEnter) return;
    SetupSettings& s = ctx.settings;
    if (ctx.menuItem < std::size(s.itemChanged)) s.itemChanged[ctx.menuItem] = 1;
    if (!text.empty()) text = normalizedDirectory(text, kFieldWidth);
    s.newText[item] = text;
}

} // namespace

void editProductDirectory(SetupContext& ctx, uint8_t fromMenu) {
    const std::string enter = ctx.enterSymbol.str();
    clearScreen(ctx);
    hideCursor(ctx);
    drawFrame(ctx, 1);
    writeCentered(ctx, 2, "Directory Setup");
    writeCentered(ctx, 4, "The default directory for Scrivello is C:\\KZ\\");
    writeCentered(ctx, 5, "If this is acceptable, press the " + enter + " key now.");
    writeCentered(ctx, 6, "You may choose another directory.  For more information on");
    writeCentered(ctx, 7, "the subject of directories, please, consult your DOS manual.");
    writeCentered(ctx, 8, "Enter the directory path name that will contain the Scrivello files.");
    if (fromMenu == 1) {
        writeCentered(ctx, 22,
                      "Press  " + enter + "  to confirm your directory and return to Main Menu.");
        writeCentered(ctx, 23,
                      "Press  Esc  to abandon directory selection and return to Main Menu.");
    } else {
        writeCentered(ctx, 22,
                      "Press  " + enter +
                          "  to confirm your directory and proceed to the Main Menu.");
    }
    writeAt(ctx, 6, kFieldRow, "Scrivello Directory: ");
    ShortString<80> text;
    enterDirectory(ctx, 27, 5, kProductDirectoryHelp, text);
    storeDirectory(ctx, 5, text);
}

void drawTypefaceDirectoryScreen(SetupContext& ctx) {
    const std::string enter = ctx.enterSymbol.str();
    clearScreen(ctx);
    hideCursor(ctx);
    drawFrame(ctx, 1);
    writeCentered(ctx, 2, "Typeface Directory Setup");
    writeCentered(ctx, 4, "Enter the directory path specification");
    writeCentered(ctx, 5, "for the Scrivello Typefaces.");
    writeCentered(ctx, 8, "For more information on the subject of");
    writeCentered(ctx, 9, "directories, please, consult your DOS manual.");
    writeCentered(ctx, 21,
                  "Enter the directory path name that will contain the Scrivello Typefaces.");
    writeCentered(ctx, 22,
                  "Press  " + enter + "  to confirm your directory and return to Main Menu.");
    writeCentered(ctx, 23, "Press  Esc  to abandon directory selection and return to Main Menu.");
}

void editTypefaceDirectory(SetupContext& ctx) {
    drawTypefaceDirectoryScreen(ctx);
    writeAt(ctx, 6, kFieldRow, "New KZ Typeface Directory: ");
    enterDirectory(ctx, 33, 6, kTypefaceDirectoryHelp, ctx.entryText);
    storeDirectory(ctx, 6, ctx.entryText);
}

} // namespace kz
