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

// Both screens: the frame and their centred lines, in the colours in force.
void drawDirectoryScreen(SetupContext& ctx, std::initializer_list<CenteredLine> lines) {
    clearScreen(ctx);
    hideCursor(ctx);
    drawFrame(ctx, 1);
    writeCenteredLines(ctx, lines);
}

constexpr std::string_view kAbandonLegend =
    "Press  Esc  to abandon directory selection and return to Main Menu.";

} // namespace

void editProductDirectory(SetupContext& ctx, uint8_t fromMenu) {
    const std::string enter = ctx.enterSymbol.str();
    // The first installation has no Main Menu to return to yet, and offers no Esc.
    const std::string confirm =
        fromMenu == 1
            ? "Press  " + enter + "  to confirm your directory and return to Main Menu."
            : "Press  " + enter + "  to confirm your directory and proceed to the Main Menu.";
    drawDirectoryScreen(
        ctx, {{2, "Directory Setup"},
              {4, "The default directory for Scrivello is C:\\KZ\\"},
              {5, "If this is acceptable, press the " + enter + " key now."},
              {6, "You may choose another directory.  For more information on"},
              {7, "the subject of directories, please, consult your DOS manual."},
              {8, "Enter the directory path name that will contain the Scrivello files."},
              {22, confirm}});
    if (fromMenu == 1) writeCentered(ctx, 23, kAbandonLegend);
    writeAt(ctx, 6, kFieldRow, "Scrivello Directory: ");
    ShortString<80> text;
    enterDirectory(ctx, 27, 5, kProductDirectoryHelp, text);
    storeDirectory(ctx, 5, text);
}

void drawTypefaceDirectoryScreen(SetupContext& ctx) {
    const std::string enter = ctx.enterSymbol.str();
    drawDirectoryScreen(
        ctx, {{2, "Typeface Directory Setup"},
              {4, "Enter the directory path specification"},
              {5, "for the Scrivello Typefaces."},
              {8, "For more information on the subject of"},
              {9, "directories, please, consult your DOS manual."},
              {21, "Enter the directory path name that will contain the Scrivello Typefaces."},
              {22, "Press  " + enter + "  to confirm your directory and return to Main Menu."},
              {23, kAbandonLegend}});
}

void editTypefaceDirectory(SetupContext& ctx) {
    drawTypefaceDirectoryScreen(ctx);
    writeAt(ctx, 6, kFieldRow, "New KZ Typeface Directory: ");
    enterDirectory(ctx, 33, 6, kTypefaceDirectoryHelp, ctx.entryText);
    storeDirectory(ctx, 6, ctx.entryText);
}

} // namespace kz
