/*
 * Plays key scripts into the mouse setup editor and checks the stored numbers, the text for the
 * menu's new column, the selected line and the screen. A visit stores at most one number: the
 * arrow keys choose one of three lines, typing opens an entry, and Enter stores it if it is in
 * range and ends the visit either way. Each test sets its start values before calling the editor,
 * since the editor works on the settings in the context. Tests that look at the screen during a
 * visit attach a recorder, which keeps a copy before each key.
 */
#include <gtest/gtest.h>

#include "screens/console_kit.h"
#include "screens/mouse_setup.h"
#include "screens/setup_editors.h"
#include "support/key_recorder.h"
#include "support/test_machine.h"

using namespace kz;

namespace {

struct VisitCase {
    const char* keys;
    int16_t field;       // the selected line afterwards
    int16_t h, v;        // motion distances afterwards
    uint16_t t;          // two-button time afterwards
    const char* newText; // "Same" when nothing was stored
};

// The three values differ, so a number stored in the wrong place shows up in the checks. Item 4 is
// the mouse item, whose text and changed mark are at index 4.
void startValues(SetupContext& ctx) {
    ctx.menuItem = 4;
    useNormalColors(ctx);
    ctx.settings.mouseHorizontal = 50;
    ctx.settings.mouseVertical = 40;
    ctx.settings.mouseTwoButtonTime = 2;
}

TEST(MouseSetup, OneEntryPerVisitWithinItsRange) {
    const VisitCase cases[] = {
        {"\"120\" Enter", 1, 120, 40, 2, "(120,40,2)"},
        {"\"600\" Enter", 1, 50, 40, 2, "Same"},
        {"Down \"25\" Esc", 2, 50, 40, 2, "Same"},
        {"Down \"25\" Enter", 2, 50, 25, 2, "(50,25,2)"},
        {"Up \"36\" Enter", 3, 50, 40, 36, "(50,40,36)"},
        {"Up \"37\" Enter", 3, 50, 40, 2, "Same"},
        {"Left Left Right Right Right \"0\" Enter", 2, 50, 40, 2, "Same"},
        {"Down Down Down \"500\" Enter", 1, 500, 40, 2, "(500,40,2)"},
        {"Space \"25\" Enter", 1, 25, 40, 2, "(25,40,2)"}, // the blank is skipped
        {"x \"5\" Enter", 1, 50, 40, 2, "Same"},           // a letter opens and spoils the entry
        {"F2 \"5\" Enter", 1, 50, 40, 2, "Same"},          // so does an extended key
        {"Enter", 1, 50, 40, 2, "Same"},
        {"Esc", 1, 50, 40, 2, "Same"},
        {"\"9\" Backspace \"88\" Enter", 1, 88, 40, 2, "(88,40,2)"},
    };
    for (const auto& t : cases) {
        kztest::TestMachine m(t.keys);
        SetupContext& ctx = m.ctx();
        startValues(ctx);
        editMouseSettings(ctx);
        const SetupSettings& s = ctx.settings;
        EXPECT_EQ(ctx.mouseField, t.field) << "keys: " << t.keys;
        EXPECT_EQ(s.mouseHorizontal, t.h) << "keys: " << t.keys;
        EXPECT_EQ(s.mouseVertical, t.v) << "keys: " << t.keys;
        EXPECT_EQ(s.mouseTwoButtonTime, t.t) << "keys: " << t.keys;
        EXPECT_EQ(s.newText[4].str(), t.newText) << "keys: " << t.keys;
        // The changed mark has to agree with the text: set when a number was stored, clear while
        // the text is still "Same".
        EXPECT_EQ(s.itemChanged[4], std::string(t.newText) != "Same") << "keys: " << t.keys;
        EXPECT_FALSE(m.screen().cursorVisible()) << "keys: " << t.keys;
    }
}

TEST(MouseSetup, ThreeVisitsChangeAllThreeValuesAndTheLineIsKept) {
    kztest::TestMachine m("\"70\" Enter");
    SetupContext& ctx = m.ctx();
    startValues(ctx);
    editMouseSettings(ctx);
    m.setKeys("Down \"80\" Enter");
    editMouseSettings(ctx);
    m.setKeys("Down \"9\" Enter");
    editMouseSettings(ctx);
    EXPECT_EQ(ctx.settings.newText[4].str(), "(70,80,9)");
    m.setKeys("\"600\" Enter"); // line 3 is still selected: refused, the text stays
    editMouseSettings(ctx);
    EXPECT_EQ(ctx.settings.newText[4].str(), "(70,80,9)");
    EXPECT_EQ(ctx.mouseField, 3);
}

TEST(MouseSetup, ScreenLabelsValuesAndHighlight) {
    kztest::TestMachine m;
    SetupContext& ctx = m.ctx();
    startValues(ctx);
    auto& rec = kztest::recordKeys(m, "Down Esc");
    editMouseSettings(ctx);
    const TextScreen& s = m.screen();
    // The labels start at columns 3, 5 and 4, so that their colons line up at column 37 and the
    // values at column 39.
    EXPECT_EQ(s.rowText(17).substr(2, 38), "Horizontal Motion Distance (1-500): 50");
    EXPECT_EQ(s.rowText(18).substr(4, 36), "Vertical Motion Distance (1-500): 40");
    EXPECT_EQ(s.rowText(19).substr(3, 37), "Two Button Depression Time (1-36): 2 ");
    EXPECT_EQ(s.charAt(37, 17), ':');
    EXPECT_EQ(s.charAt(37, 18), ':');
    EXPECT_EQ(s.charAt(37, 19), ':');
    EXPECT_EQ(s.charAt(1, 16), 0xC3);
    EXPECT_EQ(s.charAt(1, 20), 0xC3);
    EXPECT_EQ(s.rowText(3).find("Mouse Setup"), 34u);
    EXPECT_NE(m.row(10).find("will be recognized. \"Vertical Motion"), std::string::npos);
    EXPECT_NE(m.row(21).find("Press F1 for HELP."), std::string::npos);
    // Before the first key line 1 stands highlighted over ten columns; after Down line 2 does
    // and line 1 is back in the normal colours over the same ten columns.
    auto attr = [&](size_t i, int c, int r) {
        return rec.screens[i][2 * (80 * (r - 1) + c - 1) + 1];
    };
    for (int c = 39; c <= 48; ++c) {
        EXPECT_EQ(attr(0, c, 17), 0x70) << "column " << c;
        EXPECT_EQ(attr(1, c, 17), 0x0F) << "column " << c;
        EXPECT_EQ(attr(1, c, 18), 0x70) << "column " << c;
    }
    EXPECT_EQ(attr(1, 49, 18), 0x0F);
    EXPECT_EQ(attr(0, 39, 19), 0x0F);
}

TEST(MouseSetup, ValueEntryIsHighlightedAndStartsEmpty) {
    kztest::TestMachine m;
    SetupContext& ctx = m.ctx();
    startValues(ctx);
    // Three digits, so that leftovers would show: without clearing, typing 7 over the old value
    // would leave "700" in the field.
    ctx.settings.mouseHorizontal = 500;
    auto& rec = kztest::recordKeys(m, "7 Enter");
    editMouseSettings(ctx);
    // One screen for each of the two keys; the second, read below, was taken with the 7 typed and
    // Enter not yet read.
    ASSERT_EQ(rec.screens.size(), 2u);
    std::string row17;
    for (int c = 39; c <= 48; ++c) {
        row17 += static_cast<char>(rec.screens[1][2 * (80 * 16 + c - 1)]);
        EXPECT_EQ(rec.screens[1][2 * (80 * 16 + c - 1) + 1], 0x70) << "column " << c;
    }
    EXPECT_EQ(row17, "7         "); // the old 500 is gone from the field
    EXPECT_EQ(ctx.settings.mouseHorizontal, 7);
}

TEST(MouseSetup, HelpAtTheSelectionRestoresTheScreen) {
    kztest::TestMachine m;
    SetupContext& ctx = m.ctx();
    startValues(ctx);
    auto& rec = kztest::recordKeys(m, "Down F1 Esc \"33\" Enter");
    editMouseSettings(ctx);
    ASSERT_TRUE(kztest::helpPageRestored(rec, "Help - Mouse Setup"));
    EXPECT_EQ(ctx.settings.mouseVertical, 33);
}

TEST(MouseSetup, HelpDuringAnEntryDropsTheTypedText) {
    kztest::TestMachine m;
    SetupContext& ctx = m.ctx();
    startValues(ctx);
    // The first F1 at the selection gives the screen to compare with; the second one ends an
    // entry of "12", whose text is gone when the selection comes back.
    auto& rec = kztest::recordKeys(m, "Down F1 Esc \"12\" F1 Esc F1 Esc \"5\" Enter");
    editMouseSettings(ctx);
    ASSERT_TRUE(kztest::helpPageRestored(rec, "Help - Mouse Setup"));
    ASSERT_GE(rec.screens.size(), 8u);
    // Each typed character is a key of its own, so "12" takes positions 3 and 4. Screen 1 was
    // taken before the first F1 and screen 7 before the third, after the entry and its help page
    // had gone.
    EXPECT_EQ(rec.screens[7], rec.screens[1]) << "the selection after the entry's help page";
    // The result is 5 and not 125, so the digits typed before the help page did not find their way
    // into the new entry.
    EXPECT_EQ(ctx.settings.mouseVertical, 5);
}

} // namespace
