/*
 * Shows three mouse numbers and lets the user change one of them per visit. editMouseSettings
 * draws the screen and moves a highlight over the lines; a key it does not handle itself goes to
 * enterMouseValue, where it starts a new number. That function checks the number, stores it in
 * ctx.settings and reports through its result and leave whether something was stored and whether
 * the visit is over. Only a stored number marks menu item 4 as changed and rebuilds its text.
 */
#include "screens/mouse_setup.h"

#include <string>

#include "screens/console_kit.h"
#include "screens/help_pages.h"
#include "screens/setup_editors.h"

namespace kz {

namespace {

constexpr HelpTopic kMouseHelp = 10;
constexpr int kValueColumn = 39, kFieldWidth = 10;

struct MouseLine {
    int labelColumn;
    std::string_view label;
    int16_t high;
};
constexpr MouseLine kLines[4] = {
    {0, "", 0},
    {3, "Horizontal Motion Distance (1-500): ", 500},
    {5, "Vertical Motion Distance (1-500): ", 500},
    {4, "Two Button Depression Time (1-36): ", 36},
};

int lineRow(int line) {
    return line + 16;
}

int16_t mouseValue(const SetupSettings& s, int line) {
    switch (line) {
    case 1: return s.mouseHorizontal;
    case 2: return s.mouseVertical;
    default: return static_cast<int16_t>(s.mouseTwoButtonTime);
    }
}

void setMouseValue(SetupSettings& s, int line, int16_t value) {
    switch (line) {
    case 1: s.mouseHorizontal = value; break;
    case 2: s.mouseVertical = value; break;
    default: s.mouseTwoButtonTime = static_cast<uint16_t>(value); break;
    }
}

// Value entry on the selected line, opened by the key just read (its character starts the
// text). True when a number was stored; `leave` tells whether the visit ends.
bool enterMouseValue(SetupContext& ctx, int line, bool& leave) {
    showCursor(ctx);
    useSelectColors(ctx);
    writeAt(ctx, kValueColumn, lineRow(line), std::string(kFieldWidth, ' '));
    char first = static_cast<char>(ctx.lastKey & 0xFF);
    ctx.entryText = std::string_view(&first, 1);
    editField(ctx, kValueColumn, lineRow(line), kFieldWidth, ctx.entryText, ctx.lastKey);
    useNormalColors(ctx);
    hideCursor(ctx);
    if (ctx.lastKey == keyF1) {
        showHelpOnF1(ctx, kMouseHelp);
        // Help during entry drops the typed text but not the visit; the caller's next pass writes
        // the stored value over the blanked field.
        leave = false;
        return false;
    }
    leave = true;
    if (ctx.lastKey != keyEnter) return false;
    // Parsing works on a local copy, so text that is no number from 1 to high leaves the setting
    // as it was. The visit still ends, because leave is already true.
    int16_t value = mouseValue(ctx.settings, line);
    if (!parseIntInRange(value, ctx.entryText, 1, kLines[line].high)) return false;
    setMouseValue(ctx.settings, line, value);
    return true;
}

} // namespace

// The ten blanks behind the number wipe what a longer one left: 8 with width 3 is written as the
// digit and two blanks.
void showMouseValue(SetupContext& ctx, int line, int width) {
    std::string text =
        intText(mouseValue(ctx.settings, line)).str() + std::string(kFieldWidth, ' ');
    writeAt(ctx, kValueColumn, lineRow(line), std::string_view(text).substr(0, width));
}

void drawMouseScreen(SetupContext& ctx) {
    clearScreen(ctx);
    hideCursor(ctx);
    drawFrame(ctx, 1);
    writeCenteredLines(
        ctx, {{3, "Mouse Setup"},
              {5, "Scrivello offers full support of the Microsoft Mouse and compatibles."},
              {8, "Some adjustments can be made to the performance of the mouse."},
              {9, "\"Horizontal Motion Distance\" is the left/right distance the mouse has to"},
              {10, "move before a horizontal movement will be recognized. \"Vertical Motion"},
              {11, "Distance\" is the up/down distance the mouse has to move before a vertical"},
              {12, "movement will be recognized. \"Two Button Depression Time\" is the time"},
              {13, "after either button is pressed before checking for two buttons pressed."}});
    drawDivider(ctx, 16);
    for (int line = 1; line <= 3; ++line)
        writeAt(ctx, kLines[line].labelColumn, lineRow(line), kLines[line].label);
    drawDivider(ctx, 20);
    writeCenteredLines(ctx, {{21, "Press F1 for HELP."},
                             {22, "Select Mouse Item with \x19 \x18"},
                             {23, "Press  " + ctx.enterSymbol.str() + "  to confirm entry."},
                             {24, "Press  Esc  to abandon Mouse Setup and return to Main Menu."}});
}

void editMouseSettings(SetupContext& ctx) {
    SetupSettings& s = ctx.settings;
    drawMouseScreen(ctx);
    for (int line = 1; line <= 3; ++line)
        showMouseValue(ctx, line, 3);
    bool stored = false, leave = false;
    do {
        useSelectColors(ctx);
        showMouseValue(ctx, ctx.mouseField, kFieldWidth);
        useNormalColors(ctx);
        readKey(ctx);
        switch (ctx.lastKey) {
        case keyF1: showHelpOnF1(ctx, kMouseHelp); break;
        case keyLeft:
        case keyUp:
            // Normal colours are in force again, so this removes the highlight; it must happen
            // before mouseField moves to another line.
            showMouseValue(ctx, ctx.mouseField, kFieldWidth);
            ctx.mouseField = static_cast<int16_t>(ctx.mouseField == 1 ? 3 : ctx.mouseField - 1);
            break;
        case keyRight:
        case keyDown:
            showMouseValue(ctx, ctx.mouseField, kFieldWidth);
            ctx.mouseField = static_cast<int16_t>(ctx.mouseField == 3 ? 1 : ctx.mouseField + 1);
            break;
        case keyEnter:
        case keyEsc: leave = true; break;
        default: stored = enterMouseValue(ctx, ctx.mouseField, leave); break;
        }
    } while (!leave);
    hideCursor(ctx);
    if (!stored) return;
    s.itemChanged[4] = 1;
    // Values 8, 16 and 6 give (8,16,6).
    s.newText[4] = "(" + intText(s.mouseHorizontal).str() + "," + intText(s.mouseVertical).str() +
                   "," + intText(static_cast<int16_t>(s.mouseTwoButtonTime)).str() + ")";
}

} // namespace kz
