/*
 * Drives the main menu with scripted keys on a simulated screen and checks its layout, the moving
 * selection, the state it ends in and its return from help pages and editors. The Menu fixture
 * sets known texts, draws the menu and selects item 1; its run method attaches a key recorder and
 * plays the script until the menu ends. The recorder keeps a screen before each key, so a test
 * finds the screen it wants by the key's position in the script, counted from 0. Scripts end in
 * Esc or F2, the keys that leave the menu.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "screens/console_kit.h"
#include "screens/main_menu.h"
#include "support/key_recorder.h"
#include "support/test_machine.h"

using namespace kz;

namespace {

using Screen = kztest::RecordedKeys::Screen;

uint8_t attrOf(const Screen& s, int column, int row) {
    return s[2 * (80 * (row - 1) + (column - 1)) + 1];
}

// A machine showing the main menu with texts in both columns, selection on item 1.
struct Menu {
    // The normal colours are set before the screen is cleared and drawn, because drawing uses the
    // attribute in force. Items count from 1, so entry 0 of the texts is an unused filler. Item 1
    // alone gets a new text here; the others keep their initial one, which the menu shows as
    // "Same".
    Menu() {
        SetupContext& c = ctx();
        const char* current[7] = {"",           "Lpt1",     "(see menu)", "(see menu)",
                                  "(see menu)", "C:\\KZ\\", "C:\\FONTS\\"};
        for (int i = 1; i <= 6; ++i)
            c.settings.currentText[i] = current[i];
        c.settings.newText[1] = "Com2";
        useNormalColors(c);
        clearScreen(c);
        hideCursor(c);
        drawMainMenu(c);
        c.menuItem = 1;
    }
    SetupContext& ctx() { return m.ctx(); }
    // The recorder has to be attached before the menu starts reading. A script without a closing
    // Esc or F2 would leave the menu waiting for a key.
    kztest::RecordedKeys& run(const std::string& keys) {
        auto& rec = kztest::recordKeys(m, keys);
        runMainMenu(ctx());
        return rec;
    }
    kztest::TestMachine m;
};

TEST(MainMenu, EveryTextAtItsRowAndColumn) {
    Menu menu;
    const TextScreen& s = menu.m.screen();
    struct Text {
        int column, row;
        const char* text;
    };
    const Text texts[] = {
        {30, 1, "Scrivello 3.00 Setup"},
        {3, 3, "ITEM"},
        {23, 3, "CURRENT SETTINGS"},
        {53, 3, "NEW SETTINGS"},
        {3, 5, "Printer Port"},
        {23, 5, "Lpt1"},
        {53, 5, "Com2"},
        {3, 7, "Interface"},
        {23, 7, "(see menu)"},
        {53, 7, "Same"},
        {3, 9, "Screen Colors"},
        {3, 11, "Mouse Support"},
        {3, 13, "KZ Directory"},
        {23, 13, "C:\\KZ\\"},
        {3, 14, "Typeface Directory"},
        {23, 14, "C:\\FONTS\\"},
        {53, 14, "Same"},
        {14, 17, "Select ITEM to setup with \x19 or \x18 and confirm with \x11\xC4\xD9"},
        {31, 19, "Press F1 for HELP."},
        {21, 21, "Press F2 to save NEW SETTINGS and Exit."},
        {19, 22, "Press Esc to abandon NEW SETTINGS and Exit."},
    };
    // Compares as many characters as the expected text has, so whatever follows it on the row is
    // not looked at. Column 30 is index 29 of the row text.
    for (const Text& t : texts)
        EXPECT_EQ(s.rowText(t.row).substr(t.column - 1, std::strlen(t.text)), t.text)
            << "column " << t.column << ", row " << t.row;
    EXPECT_EQ(s.rowText(1).find_first_not_of(' '), 29u) << "nothing else on row 1";

    struct Cell {
        int column, row;
        uint8_t ch;
    };
    std::vector<Cell> cells = {{1, 2, 0xDA},   {80, 2, 0xBF},  {21, 2, 0xC2},  {51, 2, 0xC2},
                               {2, 2, 0xC4},   {21, 15, 0xC1}, {51, 15, 0xC1}, {1, 13, 0xB3},
                               {80, 24, 0xB3}, {1, 25, 0xC0},  {80, 25, 0xD9}, {40, 25, 0xC4}};
    // The rows with a horizontal line across the frame. Row 14 is missing because items 5 and 6
    // stand on neighbouring rows, 13 and 14, with no line between them.
    for (int row : {4, 6, 8, 10, 12, 15})
        cells.insert(cells.end(), {{1, row, 0xC3}, {2, row, 0xC4}, {80, row, 0xB4}});
    // The range includes the rows with horizontal lines, so the two column separators run through
    // them unbroken from row 3 to row 14.
    for (int row = 3; row <= 14; ++row)
        cells.insert(cells.end(), {{21, row, 0xB3}, {51, row, 0xB3}});
    cells.insert(cells.end(), {{2, 13, ' '}, {2, 16, ' '}});
    for (const Cell& c : cells)
        EXPECT_EQ(s.charAt(c.column, c.row), c.ch) << "column " << c.column << ", row " << c.row;
}

TEST(MainMenu, LongTextsAreNeitherCutNorPadded) {
    kztest::TestMachine m;
    SetupContext& c = m.ctx();
    // A current text starts at column 23 and a new one at column 53. With 28 characters they end
    // at columns 50 and 80: the first stops just short of the separator at column 51, the second
    // reaches the frame's side.
    c.settings.currentText[5] = std::string(28, 'C');
    c.settings.newText[5] = std::string(27, 'N') + "\\";
    useNormalColors(c);
    clearScreen(c);
    drawMainMenu(c);
    EXPECT_EQ(m.screen().rowText(13).substr(22, 28), std::string(28, 'C')) << "ends at column 50";
    EXPECT_EQ(m.screen().charAt(51, 13), 0xB3);
    EXPECT_EQ(m.screen().charAt(80, 13), '\\') << "covers the frame's right edge";
    // The row below keeps its frame side, so the long text did not run on past column 80.
    EXPECT_EQ(m.screen().charAt(80, 14), 0xB3);
}

TEST(MainMenu, KeysMoveTheSelectionAndEndTheMenu) {
    struct Case {
        const char* keys;
        uint8_t item;
        SetupState state;
    };
    // The selection wraps at both ends: Up from item 1 gives 6, and six Downs give 1 again. "Up
    // Down Down" goes 6, 1, 2. Keys without a meaning in the menu, as in the last case, change
    // neither the item nor the state.
    const Case cases[] = {
        {"Esc", 1, stateAbandoned},
        {"F2", 1, stateSaveRequested},
        {"Up Esc", 6, stateAbandoned},
        {"Up Up F2", 5, stateSaveRequested},
        {"Down Down Esc", 3, stateAbandoned},
        {"Up Down Down Esc", 2, stateAbandoned},
        {"Down Down Down Down Down Down Esc", 1, stateAbandoned},
        {"x Tab F3 Left Right Space Backspace F2", 1, stateSaveRequested},
    };
    for (const Case& t : cases) {
        Menu menu;
        menu.run(t.keys);
        EXPECT_EQ(menu.ctx().menuItem, t.item) << t.keys;
        EXPECT_EQ(menu.ctx().state, t.state) << t.keys;
    }
}

TEST(MainMenu, OnlyTheSelectedLabelIsHighlighted) {
    Menu menu;
    auto& rec = menu.run("Up x Down Down Esc");
    // One entry for each key, naming the item selected before that key is read: 1 at the start, 6
    // after Up, still 6 after the ignored x, then 1 and 2 after the two Downs.
    const uint8_t expected[] = {1, 6, 6, 1, 2};
    const int rows[7] = {0, 5, 7, 9, 11, 13, 14};
    for (size_t k = 0; k < std::size(expected); ++k) {
        for (int item = 1; item <= 6; ++item) {
            // Column 3 is the first letter of a label. Checking all six labels each time also
            // shows that the label just left went back to the normal colours.
            uint8_t attr = item == expected[k] ? 0x70 : 0x0F;
            EXPECT_EQ(attrOf(rec.screens[k], 3, rows[item]), attr)
                << "before key " << k << ", item " << item;
        }
        // Only the label: the rest of the row keeps the normal colours.
        EXPECT_EQ(attrOf(rec.screens[k], 23, rows[expected[k]]), 0x0F) << "before key " << k;
    }
    EXPECT_EQ(menu.m.screen().attribute(), 0x0F) << "the normal colours stay in force";
}

TEST(MainMenu, F1OnEachItemShowsItsPageAndRestoresTheMenu) {
    const char* titles[7] = {"",
                             "Help - Printer Port Selection",
                             "Help - Printer Interface Setup",
                             "Help - Color Selection",
                             "Help - Mouse Setup",
                             "Help - KZ Directory Selection",
                             "Help - KZ Typeface Directory Selection"};
    for (int item = 1; item <= 6; ++item) {
        Menu menu;
        std::string keys;
        for (int k = 1; k < item; ++k)
            keys += "Down ";
        // The Enter between F1 and Esc must be ignored by the page. If the page's Esc reached the
        // menu as well, the menu would end there as abandoned and never read the F2.
        auto& rec = menu.run(keys + "F1 Enter Esc F2");
        auto visit = kztest::firstHelpVisit(rec);
        EXPECT_TRUE(visit.pageShown) << "item " << item;
        EXPECT_TRUE(visit.restored) << "item " << item << ": the whole buffer came back";
        // There are item - 1 Downs, so F1 is key item - 1, Enter is key item and Esc is key item +
        // 1. For item 3 that makes Esc key 4, after two Downs, F1 and Enter.
        const auto& page = rec.screens[item + 1]; // the page as it waited for the Esc
        std::string row3;
        for (int c = 0; c < 80; ++c)
            row3 += static_cast<char>(page[2 * (80 * 2 + c)]);
        EXPECT_NE(row3.find(titles[item]), std::string::npos) << "item " << item;
        EXPECT_EQ(menu.ctx().menuItem, item) << "the page's Esc did not leave the menu";
        EXPECT_EQ(menu.ctx().state, stateSaveRequested);
    }
}

TEST(MainMenu, PrivateDirectoryLabelKeepsItsHelpPage) {
    Menu menu;
    // The label changes after the fixture has drawn the old one, so finding the new text on row 13
    // at the end shows that the menu drew it again.
    menu.ctx().menuItems[5].label = "Private Directory";
    auto& rec = menu.run("Up Up F1 Esc Esc");
    std::string row3;
    for (int c = 0; c < 80; ++c)
        row3 += static_cast<char>(rec.screens[3][2 * (80 * 2 + c)]);
    // Item 5 keeps its page under the other label: the help page goes by the item's number and not
    // by its text.
    EXPECT_NE(row3.find("Help - KZ Directory Selection"), std::string::npos);
    EXPECT_EQ(menu.m.screen().rowText(13).substr(2, 17), "Private Directory");
}

TEST(MainMenu, AnEditorLeftWithEscRedrawsTheSameMenu) {
    // Items whose editors leave on one Esc.
    for (int item = 1; item <= 4; ++item) {
        Menu menu;
        std::string keys;
        for (int k = 1; k < item; ++k)
            keys += "Down ";
        auto& rec = menu.run(keys + "Enter Esc Esc");
        const size_t enter = static_cast<size_t>(item - 1);
        // Confirms the position in the script before it is used as an index: Enter is key item -
        // 1, the editor's Esc follows it, and the menu's Esc is two after it.
        ASSERT_EQ(rec.keys[enter], keyEnter);
        EXPECT_EQ(rec.screens[enter + 2], rec.screens[enter])
            << "item " << item << ": the menu after the editor differs from the one before";
        EXPECT_EQ(menu.ctx().menuItem, item);
        EXPECT_EQ(menu.ctx().settings.itemChanged[item], 0);
        EXPECT_FALSE(menu.m.screen().cursorVisible());
    }
}

TEST(MainMenu, AConfirmedPortShowsInTheNewColumn) {
    Menu menu;
    // The new column starts out as "Com2", so "Com1" can only come from the editor. The closing
    // Esc sets the abandoned state but does not take back the confirmed text or the changed mark.
    menu.run("Enter Space Space Space Enter Esc");
    EXPECT_EQ(menu.m.screen().rowText(5).substr(52, 4), "Com1");
    EXPECT_EQ(menu.ctx().settings.itemChanged[1], 1);
    EXPECT_EQ(menu.ctx().state, stateAbandoned);
}

} // namespace
