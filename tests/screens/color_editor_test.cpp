/*
 * Checks how the colour editor changes screen attributes, first as a plain calculation and then
 * through the keyboard. The stepping tests call steppedColor directly; the others give a
 * TestMachine a string of keys, run editScreenColors until Enter or Esc ends it, and look at the
 * settings and screen cells left behind. The settings hold twelve attributes, 0 to 5 for a colour
 * screen and 6 to 11 for a monochrome one. Keys, colours and menuItem must be in place before the
 * call, because one call plays the keys through to the end.
 */
#include <gtest/gtest.h>

#include "screens/color_editor.h"
#include "screens/console_kit.h"
#include "screens/setup_editors.h"
#include "support/key_recorder.h"
#include "support/test_machine.h"

using namespace kz;

namespace {

// An attribute has its foreground in the low four bits and its background in the high four, with
// blinking as bit 7. On a colour screen Space steps up and Backspace steps down.
struct StepCase {
    uint8_t from;
    bool background;
    bool space;
    uint8_t to;
};

std::string describe(const StepCase& t) {
    // The longest text possible, "FFh background Backspace", has 24 characters and fits with room
    // to spare.
    char text[64];
    std::snprintf(text, sizeof text, "%02Xh %s %s", t.from,
                  t.background ? "background" : "foreground", t.space ? "Space" : "Backspace");
    return text;
}

// Each half wraps as a four-bit number without carrying into the other: 1Fh stepped up gives 10h,
// not 20h.
TEST(ColorStepping, ColourScreen) {
    const StepCase cases[] = {
        {0x1F, false, true, 0x10},  // foreground wraps 15 -> 0, background kept
        {0x10, false, false, 0x1F}, // and 0 -> 15
        {0x97, false, true, 0x98},  // blinking and background untouched
        {0x07, true, false, 0xF7},  // background counts down through the blinking half
        {0x77, true, true, 0x87},   {0xF7, true, true, 0x07}, {0x07, true, true, 0x17},
    };
    for (const auto& t : cases)
        EXPECT_EQ(steppedColor(t.from, false, t.background, t.space), t.to) << describe(t);
}

// Foregrounds go round 1, 7, 9, 15, and a step also clears bits 4 to 6, so 07h goes up to 09h.
// Foregrounds 0 and 8 join at 9 going up and at 15 going down. Background 0 or 8 becomes 7, while
// 7 and 15 change places, so 0Fh becomes 78h with either key.
TEST(ColorStepping, MonochromeScreen) {
    const StepCase cases[] = {
        {0x70, false, true, 0x09},  {0x70, false, false, 0x0F}, {0x01, false, true, 0x07},
        {0x01, false, false, 0x0F}, {0x07, false, true, 0x09},  {0x07, false, false, 0x01},
        {0x08, false, true, 0x09},  {0x08, false, false, 0x0F}, {0x09, false, true, 0x0F},
        {0x09, false, false, 0x07}, {0x0F, false, true, 0x01},  {0x0F, false, false, 0x09},
        {0x73, false, true, 0x03}, // other foregrounds stay, the background still goes
        {0xF7, false, true, 0x89}, // bit 7 stays
        {0x07, true, true, 0x70},   {0x0F, true, true, 0x78},   {0x0F, true, false, 0x78},
        {0x87, true, true, 0x70},   {0x70, true, true, 0xF0},   {0xF8, true, false, 0x78},
        {0x39, true, true, 0x38}, // other backgrounds stay; the foreground keeps bit 3 only
    };
    for (const auto& t : cases)
        EXPECT_EQ(steppedColor(t.from, true, t.background, t.space), t.to) << describe(t);
}

struct EditorCase {
    const char* keys;
    bool mono;
    // For a monochrome screen this is the category plus 6: entry 8 is category 2.
    int entry; // index into newColors
    uint16_t from;
    uint16_t to;
};

// The editor starts at category 0 in foreground mode, and Up from there goes round to 5. Stepping
// background 0 down gives F7h from 07h; category 0 then loses bit 7 and ends at 77h, while
// category 2 keeps F7h even after the selection leaves and returns.
TEST(ColorEditor, EditsTheEntriesOfTheScreenKind) {
    const EditorCase cases[] = {
        {"Space Enter", false, 0, 0x1F, 0x10},
        {"Right Backspace Enter", false, 0, 0x07, 0x77},           // no blinking for category 0
        {"Down Down Right Backspace Enter", false, 2, 0x07, 0xF7}, // error text may blink
        {"Down Down Right Backspace Down Up Enter", false, 2, 0x07, 0xF7},
        {"Tab Enter", false, 0, 0x9F, 0x1F}, // selecting and any key drops the blinking
        {"Up Space Enter", false, 5, 0x1E, 0x1F},
        {"Up Up Down Space Enter", false, 5, 0x1E, 0x1F},
        {"Left Left Space Enter", false, 0, 0x1E, 0x1F}, // twice is foreground again
        {"Space Enter", true, 6, 0x70, 0x09},
        {"Right Space Enter", true, 6, 0x07, 0x70},
        {"Right Space Enter", true, 6, 0x0F, 0x78},
        {"Down Down Right Space Space Enter", true, 8, 0x70, 0x70}, // 70h, F0h, then 70h
        {"Down Down Right Space Enter", true, 8, 0x70, 0xF0},
        {"Up Right Space Enter", true, 11, 0x70, 0x70}, // 70h -> F0h, blinking dropped
    };
    for (const auto& t : cases) {
        MachineProfile profile;
        profile.mono = t.mono;
        kztest::TestMachine m(t.keys, profile);
        SetupContext& ctx = m.ctx();
        // Selects the itemChanged and newText slots that the editor fills in on Enter.
        ctx.menuItem = 3;
        useNormalColors(ctx);
        // The filler has bit 7 clear, so passing over an entry has no blinking to drop, and a
        // changed filler means that the wrong entry was written.
        for (int i = 0; i < 12; ++i)
            ctx.settings.newColors[i] = ctx.settings.currentColors[i] = 0x3C;
        ctx.settings.newColors[t.entry] = t.from;
        editScreenColors(ctx);
        EXPECT_EQ(ctx.settings.newColors[t.entry], t.to) << "keys: " << t.keys;
        for (int i = 0; i < 12; ++i)
            if (i != t.entry) {
                EXPECT_EQ(ctx.settings.newColors[i], 0x3C) << "keys: " << t.keys;
            }
        EXPECT_EQ(ctx.settings.itemChanged[3], 1) << "keys: " << t.keys;
        EXPECT_EQ(ctx.settings.newText[3].str(), "(see menu)") << "keys: " << t.keys;
        // The normal colours set before the call must be in force again, whatever was drawn last.
        EXPECT_EQ(m.screen().attribute(), 0x0F) << "keys: " << t.keys;
    }
}

// Esc goes back to the values found on entry, not to currentColors. The second run steps entry 0
// from 18h to 1Ah and entry 1 from 9Fh, without its blinking, to 10h before Esc undoes both.
TEST(ColorEditor, EscPutsTheColoursBackAsTheyWereOnEntry) {
    kztest::TestMachine m("Space Enter");
    SetupContext& ctx = m.ctx();
    ctx.menuItem = 3;
    ctx.settings.newColors[0] = ctx.settings.currentColors[0] = 0x17;
    ctx.settings.newColors[1] = 0x9F;
    editScreenColors(ctx); // confirmed: 18h
    m.setKeys("Space Space Down Space Esc");
    // The confirmed run has set both of these, so they are reset to show that an abandoned run
    // writes neither.
    ctx.settings.itemChanged[3] = 0;
    ctx.settings.newText[3] = "Same";
    editScreenColors(ctx);
    EXPECT_EQ(ctx.settings.newColors[0], 0x18);
    EXPECT_EQ(ctx.settings.newColors[1], 0x9F); // the blinking comes back with Esc
    EXPECT_EQ(ctx.settings.itemChanged[3], 0);
    EXPECT_EQ(ctx.settings.newText[3].str(), "Same");
    EXPECT_EQ(ctx.settings.currentColors[0], 0x17);
}

// Characters of a row between two columns.
std::string cells(const TextScreen& s, int row, int from, int to) {
    // Columns count from 1 and both ends are included: 13 to 26 takes 14 characters starting at
    // index 12.
    return s.rowText(row).substr(static_cast<size_t>(from - 1), static_cast<size_t>(to - from + 1));
}

TEST(ColorEditor, SamplesBoxAndModeWords) {
    kztest::TestMachine m;
    SetupContext& ctx = m.ctx();
    ctx.menuItem = 3;
    useNormalColors(ctx);
    // All six differ, so a sample drawn from the wrong entry is noticed. 8Ch also shows that a
    // blinking colour reaches the sample unchanged.
    const uint16_t current[6] = {0x07, 0x70, 0x8C, 0x1E, 0x2F, 0x4A};
    for (int k = 0; k < 6; ++k)
        ctx.settings.currentColors[k] = ctx.settings.newColors[k] = current[k];
    // Right switches to background mode and Up wraps from category 0 to 5, so the selection box
    // has to move before Space changes the colour.
    auto& rec = kztest::recordKeys(m, "Right Up Space Enter");
    editScreenColors(ctx);
    const TextScreen& s = m.screen();
    EXPECT_EQ(s.rowText(2).find("Color Selection Menu"), 29u);
    EXPECT_EQ(cells(s, 3, 13, 26), "Current Colors");
    EXPECT_EQ(cells(s, 3, 55, 64), "New Colors");
    const char* labels[6] = {"NORMAL  TEXT", "SELECT  TEXT", "SUPPORT TEXT",
                             " HELP  TEXT ", " SHOW  TEXT ", "VIEW GRAPHIC"};
    for (int k = 0; k < 6; ++k) {
        int row = 6 + 2 * k;
        EXPECT_EQ(cells(s, row, 14, 25), labels[k]);
        EXPECT_EQ(cells(s, row, 54, 65), labels[k]);
        for (int c = 14; c <= 25; ++c)
            EXPECT_EQ(s.attrAt(c, row), current[k]) << "current sample " << k << " column " << c;
        // The cells on either side keep the normal colours, which fixes the sample at exactly 12
        // columns.
        EXPECT_EQ(s.attrAt(13, row), 0x0F);
        EXPECT_EQ(s.attrAt(26, row), 0x0F);
    }
    // Background of VIEW GRAPHIC stepped from 4 to 5; the new sample shows it.
    EXPECT_EQ(ctx.settings.newColors[5], 0x5A);
    // A recorded screen is a flat run of character and attribute pairs, 80 to a row. Column 54 of
    // row 6 is cell 453 counted from 0, so its attribute is byte 907.
    auto newAttr = [&](int c, int r) { return rec.screens.back()[2 * (80 * (r - 1) + c - 1) + 1]; };
    for (int c = 54; c <= 65; ++c)
        EXPECT_EQ(newAttr(c, 16), 0x5A) << "column " << c;
    EXPECT_EQ(newAttr(54, 6), 0x07);
    // The box stands around category 5 (rows 15 to 17), none around category 0.
    EXPECT_EQ(cells(s, 15, 52, 67), "\xDA" + std::string(14, '\xC4') + "\xBF");
    EXPECT_EQ(s.charAt(52, 16), 0xB3);
    EXPECT_EQ(s.charAt(67, 16), 0xB3);
    EXPECT_EQ(cells(s, 17, 52, 67), "\xC0" + std::string(14, '\xC4') + "\xD9");
    // Category 0 was selected at the start, so blanks here also show that no box stays behind when
    // the selection moves.
    EXPECT_EQ(cells(s, 5, 52, 67), std::string(16, ' '));
    EXPECT_EQ(cells(s, 7, 52, 67), std::string(16, ' '));
    EXPECT_EQ(s.charAt(52, 6), ' ');
    // Background mode: Background highlighted, Foreground in the normal colours.
    EXPECT_EQ(cells(s, 19, 26, 35), "Foreground");
    EXPECT_EQ(cells(s, 19, 42, 51), "Background");
    EXPECT_EQ(s.attrAt(26, 19), 0x0F);
    EXPECT_EQ(s.attrAt(42, 19), 0x70);
    EXPECT_EQ(s.attrAt(51, 19), 0x70);
    EXPECT_FALSE(s.cursorVisible());
}

TEST(ColorEditor, MonochromeScreenUsesTheSecondSet) {
    MachineProfile profile;
    profile.mono = true;
    kztest::TestMachine m("Enter", profile);
    SetupContext& ctx = m.ctx();
    ctx.menuItem = 3;
    // Each entry holds its own index, so the attribute on the screen tells which entry was used:
    // category 0 must show 6, not 0.
    for (int i = 0; i < 12; ++i)
        ctx.settings.currentColors[i] = ctx.settings.newColors[i] = static_cast<uint16_t>(i);
    editScreenColors(ctx);
    for (int k = 0; k < 6; ++k) {
        EXPECT_EQ(m.screen().attrAt(14, 6 + 2 * k), 6 + k);
        EXPECT_EQ(m.screen().attrAt(54, 6 + 2 * k), 6 + k);
    }
}

TEST(ColorEditor, HelpPageRestoresTheScreenAndEditingContinues) {
    kztest::TestMachine m;
    SetupContext& ctx = m.ctx();
    ctx.menuItem = 3;
    useNormalColors(ctx);
    ctx.settings.newColors[1] = 0x17;
    // This Esc closes the help page only; the editor keeps reading keys until Enter.
    auto& rec = kztest::recordKeys(m, "Down Right F1 Esc Space Enter");
    editScreenColors(ctx);
    ASSERT_TRUE(kztest::helpPageRestored(rec, "Help - Color Selection"));
    // A mode reset to foreground would have given 18h, and a selection reset to category 0 would
    // have left 17h here.
    EXPECT_EQ(ctx.settings.newColors[1], 0x27); // still category 1, background mode
}

} // namespace
