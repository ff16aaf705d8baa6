/*
 * Lets the user step six screen colours on a full-screen form, then keeps or drops all the changes
 * together. editScreenColors copies the new colours aside, draws the form and loops: it paints the
 * samples, reads a key, and then steps the selected entry through steppedColor, switches between
 * foreground and background, or moves the selection box. The steps go straight into ctx.settings,
 * so Esc has to copy the saved values back, while Enter leaves them and marks the menu item as
 * changed. Monochrome screens use entries 6 to 11 of the colour arrays, other screens 0 to 5.
 */
#include "screens/color_editor.h"

#include <algorithm>
#include <iterator>
#include <string>

#include "screens/console_kit.h"
#include "screens/help_pages.h"
#include "screens/setup_editors.h"

namespace kz {

namespace {

constexpr HelpTopic kColorHelp = 3;
constexpr uint16_t kMonoSegment = 0xB000;
constexpr int kCategories = 6;
constexpr int kErrorCategory = 2; // the only one that may blink
constexpr int kCurrentColumn = 14, kNewColumn = 54, kSampleWidth = 12;
// The box spans columns 52 to 67 around the 12-character sample at 54 to 65, with one blank column
// on each side.
constexpr int kBoxLeft = 52, kBoxRight = 67;
constexpr int kModeRow = 19, kForegroundColumn = 26, kBackgroundColumn = 42;

constexpr std::string_view kCategoryLabels[kCategories] = {
    "NORMAL  TEXT", "SELECT  TEXT", "SUPPORT TEXT", " HELP  TEXT ", " SHOW  TEXT ", "VIEW GRAPHIC"};

// Samples stand on every other row, 6 to 16, which leaves the rows between them for the box
// borders.
int sampleRow(int category) {
    return 6 + 2 * category;
}

// The label in its own colours, set straight into the screen buffer whatever the current
// colours are.
void paintSample(SetupContext& ctx, int column, int category, uint16_t entry) {
    int row = sampleRow(category);
    // The label is written first because the console stamps the current attribute on its cells;
    // the loop below then replaces those twelve attributes.
    writeAt(ctx, column, row, kCategoryLabels[category]);
    uint8_t* cells = ctx.sys.screen.buffer();
    for (int c = column; c < column + kSampleWidth; ++c)
        cells[2 * (80 * (row - 1) + (c - 1)) + 1] = static_cast<uint8_t>(entry & 0xFF);
}

void paintSamples(SetupContext& ctx, int column, const uint16_t* entries) {
    for (int k = 0; k < kCategories; ++k)
        paintSample(ctx, column, k, entries[k]);
}

void drawBox(SetupContext& ctx, int category) {
    int middle = sampleRow(category);
    std::string line(14, '\xC4');
    writeAt(ctx, kBoxLeft, middle - 1, "\xDA" + line + "\xBF");
    writeAt(ctx, kBoxLeft, middle, "\xB3");
    writeAt(ctx, kBoxRight, middle, "\xB3");
    writeAt(ctx, kBoxLeft, middle + 1, "\xC0" + line + "\xD9");
}

void eraseBox(SetupContext& ctx, int category) {
    int middle = sampleRow(category);
    std::string blank16(16, ' ');
    writeAt(ctx, kBoxLeft, middle - 1, blank16);
    writeAt(ctx, kBoxLeft, middle, " ");
    writeAt(ctx, kBoxRight, middle, " ");
    writeAt(ctx, kBoxLeft, middle + 1, blank16);
}

void writeModeWord(SetupContext& ctx, bool background) {
    if (background)
        writeAt(ctx, kBackgroundColumn, kModeRow, "Background");
    else
        writeAt(ctx, kForegroundColumn, kModeRow, "Foreground");
}

// Monochrome adapters know few attributes: the foreground cycles underline, normal, bright
// underline, bright; the background is reverse video or nothing.
uint8_t monoForeground(uint8_t f, bool space) {
    // Space runs 1, 7, 9, 15 and back to 1; Backspace runs the same ring the other way. 0 and 8
    // are what a background step leaves behind, and they enter the ring at 9 with Space or at 15
    // with Backspace. Other values stay as they are.
    switch (f) {
    case 0: return space ? 9 : 15;
    case 1: return space ? 7 : 15;
    case 7: return space ? 9 : 1;
    case 8: return space ? 9 : 15;
    case 9: return space ? 15 : 7;
    case 15: return space ? 1 : 9;
    default: return f;
    }
}

uint8_t monoBackground(uint8_t h) {
    switch (h) {
    case 0:
    case 8:
    case 15: return 7;
    case 7: return 15;
    default: return h;
    }
}

} // namespace

uint8_t steppedColor(uint8_t v, bool mono, bool background, bool space) {
    if (mono) {
        // A background step keeps the bright bit of the foreground and drops its other three bits:
        // 07h becomes 70h and 0Fh becomes 78h.
        if (background) return static_cast<uint8_t>(16 * monoBackground(v >> 4) + (v & 0x08));
        // A foreground step drops background bits 4-6 and keeps bit 7, so Space turns 70h into
        // 09h.
        return static_cast<uint8_t>((v & 0x80) + monoForeground(v & 0x0F, space));
    }
    // The sum wraps within eight bits and may carry into the blink bit. Space turns 7Fh into 8Fh,
    // which the editor's mask makes 0Fh; Backspace turns 0Fh into FFh, which becomes 7Fh. The
    // error category skips the mask and so steps through sixteen values instead of eight.
    if (background) return static_cast<uint8_t>(space ? v + 16 : v - 16);
    uint8_t f = static_cast<uint8_t>((space ? v + 1 : v - 1) & 0x0F);
    return static_cast<uint8_t>((v & 0xF0) | f);
}

void drawColorScreen(SetupContext& ctx) {
    clearScreen(ctx);
    drawFrame(ctx, 1);
    writeCentered(ctx, 2, "Color Selection Menu");
    writeAt(ctx, 13, 3, "Current Colors");
    writeAt(ctx, 55, 3, "New Colors");
    writeCenteredLines(ctx, {{18, "Select text with \x19 \x18"},
                             {19, "Select  Foreground  or  Background  with \x1B \x1A"},
                             {21, "Control color with  BackSpace  and  SpaceBar"},
                             {22, "Press  " + ctx.enterSymbol.str() +
                                      "  to confirm New Colors and return to Main Menu."},
                             {23, "Press  Esc  to abandon New Colors and return to Main Menu."}});
}

void editScreenColors(SetupContext& ctx) {
    SetupSettings& s = ctx.settings;
    drawColorScreen(ctx);
    hideCursor(ctx);
    int category = 0;
    bool background = false;
    const bool mono = ctx.screenSegment == kMonoSegment;
    const int set = mono ? 6 : 0;
    uint16_t onEntry[12];
    std::copy(std::begin(s.newColors), std::end(s.newColors), onEntry);

    paintSamples(ctx, kCurrentColumn, s.currentColors + set);
    drawBox(ctx, category);
    useSelectColors(ctx);
    writeModeWord(ctx, background);
    do {
        paintSamples(ctx, kNewColumn, s.newColors + set);
        // drawBox and eraseBox use the colours in force, so normal colours must be back before a
        // key can move the box.
        useNormalColors(ctx);
        readKey(ctx);
        showHelpOnF1(ctx, kColorHelp);
        uint16_t& entry = s.newColors[set + category];
        switch (ctx.lastKey) {
        case keySpace:
        case keyBackspace:
            entry = steppedColor(static_cast<uint8_t>(entry), mono, background,
                                 ctx.lastKey == keySpace);
            break;
        case keyLeft:
        case keyRight:
            useNormalColors(ctx);
            // The word being left is rewritten in normal colours before the flag flips, and the
            // other one in select colours after it.
            writeModeWord(ctx, background);
            background = !background;
            useSelectColors(ctx);
            writeModeWord(ctx, background);
            break;
        case keyUp:
        case keyDown:
            // Neighbouring boxes share a border row: category 0 uses rows 5 to 7, category 1 rows
            // 7 to 9. The old box has to go first, or erasing it would cut into the new one.
            eraseBox(ctx, category);
            category = ctx.lastKey == keyUp ? (category + kCategories - 1) % kCategories
                                            : (category + 1) % kCategories;
            drawBox(ctx, category);
            break;
        default: break;
        }
        // This runs after each key on the category selected by then, so moving onto an entry
        // clears its blink bit as well as stepping it does.
        if (category != kErrorCategory) s.newColors[set + category] &= 0xFF7F;
    } while (ctx.lastKey != keyEsc && ctx.lastKey != keyEnter);
    useNormalColors(ctx);
    if (ctx.lastKey == keyEnter) {
        s.itemChanged[ctx.menuItem] = 1;
        s.newText[3] = "(see menu)";
    } else {
        std::copy(std::begin(onEntry), std::end(onEntry), s.newColors);
    }
}

} // namespace kz
