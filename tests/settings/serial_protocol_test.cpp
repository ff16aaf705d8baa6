/*
 * Checks how the serial byte is stepped, field by field, and how the editor built on that stepping
 * shows, confirms or restores it. steppedSerialInit is tested alone as a function from one byte to
 * the next; the remaining tests send keys to editSerialProtocol, where Left and Right choose a
 * column and Up and Down step its value. The chosen column is kept in ctx.serialField and outlives
 * a visit, while the byte itself is kept only on Enter.
 */
#include <gtest/gtest.h>

#include "screens/console_kit.h"
#include "settings/printer_interface.h"
#include "support/key_recorder.h"
#include "support/test_machine.h"

using namespace kz;

namespace {

// The values match the column numbers in ctx.serialField, counted from the left.
enum Field { baud = 0, parity = 1, dataBits = 2, stopBits = 3 };

struct StepCase {
    uint8_t from;
    Field field;
    bool down;
    uint8_t to;
};

// A step stays inside its own field: baud moves by 20 hex and parity by 8, each wrapping, while
// data bits and stop bits switch between two values. Parity code 10 must not remain after a step,
// whichever column was stepped: it becomes 11 going down and 01 going up. So F3 with baud Down
// wraps to 13 and then becomes 1B.
TEST(SerialProtocol, SteppingEachField) {
    const StepCase cases[] = {
        {0xE3, parity, true, 0xEB},    // none -> odd
        {0xEB, parity, true, 0xFB},    // odd -> code 10, made even
        {0xFB, parity, true, 0xE3},    // even -> none
        {0xE3, parity, false, 0xFB},   // none -> even
        {0xFB, parity, false, 0xEB},   // even -> odd
        {0xEB, parity, false, 0xE3},   // odd -> none
        {0xF3, parity, false, 0xEB},   // a stored code 10 goes up to odd
        {0xE3, baud, true, 0x03},      // 9600 wraps to 110
        {0x03, baud, false, 0xE3},     // and back
        {0x63, baud, true, 0x83},      // 600 -> 1200
        {0xE3, dataBits, true, 0xE2},  // 8 -> 7
        {0xE2, dataBits, true, 0xE3},  // 7 -> 8
        {0xE0, dataBits, true, 0xE3},  // a stored 00 shows as 7 and becomes 8
        {0xE3, dataBits, false, 0xE2}, // Up switches as well
        {0xE3, stopBits, true, 0xE7},  // 1 -> 2
        {0xE7, stopBits, true, 0xE3},  {0xE7, stopBits, false, 0xE3},
        {0xF3, baud, true, 0x1B},      // code 10 on another column is made even too
        {0xF3, stopBits, false, 0xEF}, // ... or odd going up
    };
    for (const auto& t : cases)
        EXPECT_EQ(steppedSerialInit(t.from, t.field, t.down), t.to)
            << "from " << std::hex << int(t.from) << " field " << t.field
            << (t.down ? " Down" : " Up");
}

struct EditorCase {
    const char* keys;
    uint8_t start;
    uint8_t serialField;
    uint8_t serialInit;
    // Expected in both itemChanged[2] and serialChanged, which are set together by Enter.
    bool changed;
    const char* newText;
};

// Four Lefts go round the four columns and end on baud again, so the fifth case reaches parity
// with Right, where Up from none gives even: 03 becomes 1B. In the last case 9600 wraps to 110 and
// 8 data bits become 7, giving 02; x and Tab are ignored.
TEST(SerialProtocol, EditorConfirmsOrRestores) {
    const EditorCase cases[] = {
        {"Right Down Down Enter", 0xE3, 1, 0xFB, true, "9600,E,8,1,P"},
        {"Right Down Down Esc", 0xE3, 1, 0xE3, false, "Same"},
        {"Enter", 0xE3, 0, 0xE3, true, "9600,N,8,1,P"}, // no change still confirms
        {"Left Down Enter", 0xE3, 3, 0xE7, true, "9600,N,8,2,P"},
        {"Left Left Left Left Right Up Enter", 0x03, 1, 0x1B, true, "110,E,8,1,P"},
        {"Down Right Right Down x Tab Enter", 0xE3, 2, 0x02, true, "110,N,7,1,P"},
    };
    for (const auto& t : cases) {
        kztest::TestMachine m(t.keys);
        SetupContext& ctx = m.ctx();
        ctx.menuItem = 2;
        useNormalColors(ctx);
        ctx.settings.serialInit = t.start;
        editSerialProtocol(ctx);
        EXPECT_EQ(ctx.serialField, t.serialField) << "keys: " << t.keys;
        EXPECT_EQ(ctx.settings.serialInit, t.serialInit) << "keys: " << t.keys;
        EXPECT_EQ(ctx.settings.itemChanged[2], t.changed) << "keys: " << t.keys;
        EXPECT_EQ(ctx.settings.serialChanged, t.changed) << "keys: " << t.keys;
        EXPECT_EQ(ctx.settings.newText[2].str(), t.newText) << "keys: " << t.keys;
    }
}

TEST(SerialProtocol, ScreenShowsTheColumnsAndHighlightsThePresentValues) {
    kztest::TestMachine m;
    SetupContext& ctx = m.ctx();
    ctx.menuItem = 2;
    useNormalColors(ctx);
    ctx.settings.serialInit = 0xA7; // 2400, none, 8, 2
    // Right selects parity and Down makes it odd, so A7 becomes AF before Enter is read.
    auto& rec = kztest::recordKeys(m, "Right Down Enter");
    editSerialProtocol(ctx);
    const TextScreen& s = m.screen();
    EXPECT_EQ(s.rowText(2).find("Serial Protocol Selection"), 27u);
    EXPECT_NE(s.rowText(8).find("Select parameter with  \x1A or \x1B  and select new value with  "
                                "\x19 or \x18"),
              std::string::npos);
    EXPECT_EQ(s.rowText(11).substr(9, 4), "Baud");
    EXPECT_EQ(s.rowText(11).substr(25, 6), "Parity");
    EXPECT_EQ(s.rowText(11).substr(40, 8), "Databits");
    EXPECT_EQ(s.rowText(11).substr(56, 8), "Stopbits");
    EXPECT_EQ(s.rowText(20).substr(9, 4), "9600");
    EXPECT_EQ(s.rowText(14).substr(25, 4), "Odd ");
    EXPECT_EQ(s.rowText(15).substr(25, 4), "Even");
    EXPECT_EQ(s.rowText(16).substr(25, 4), "    "); // the fourth parity label is never shown
    EXPECT_EQ(s.rowText(21).substr(19, 28), "Serial Protocol Parameters: ");
    EXPECT_EQ(s.rowText(21).substr(47, 13), "2400,O,8,2,P ");
    // As the Enter was read: the selected column's name and every present value highlighted.
    auto attr = [&](int c, int r) { return rec.screens.back()[2 * (80 * (r - 1) + c - 1) + 1]; };
    // The values are listed from row 13 in the order of their codes: 2400 has baud code 5 and is
    // on row 18, 9600 has code 7 and is on row 20. Attribute 70 is the highlight and 0F the normal
    // colour.
    EXPECT_EQ(attr(26, 11), 0x70);
    EXPECT_EQ(attr(10, 11), 0x0F);
    EXPECT_EQ(attr(10, 18), 0x70); // 2400
    EXPECT_EQ(attr(10, 20), 0x0F);
    EXPECT_EQ(attr(26, 14), 0x70); // Odd
    EXPECT_EQ(attr(26, 13), 0x0F);
    EXPECT_EQ(attr(41, 14), 0x70); // 8
    EXPECT_EQ(attr(57, 14), 0x70); // 2
    // After the key the selected column is written in the normal colours again.
    EXPECT_EQ(s.attrAt(26, 11), 0x0F);
    EXPECT_EQ(s.attrAt(26, 14), 0x0F);
    // Baud was not the selected column, so its present value keeps the highlight.
    EXPECT_EQ(s.attrAt(10, 18), 0x70);
    EXPECT_FALSE(s.cursorVisible());
}

// Left wraps to the stop bits, and Esc gives back the byte but not the column. Down on the next
// visit therefore makes E7; had the column gone back to baud, it would have made 03.
TEST(SerialProtocol, SelectedColumnIsKeptBetweenVisits) {
    kztest::TestMachine m("Left Esc");
    SetupContext& ctx = m.ctx();
    ctx.menuItem = 2;
    useNormalColors(ctx);
    ctx.settings.serialInit = 0xE3;
    editSerialProtocol(ctx);
    m.setKeys("Down Enter");
    editSerialProtocol(ctx);
    EXPECT_EQ(ctx.settings.serialInit, 0xE7);
}

// The result needs both the column and the value to survive the help page. Parity goes from none
// to odd before it and from odd to even after it; a restored E3 would have ended at EB.
TEST(SerialProtocol, HelpPageRestoresTheColumnAndValues) {
    kztest::TestMachine m;
    SetupContext& ctx = m.ctx();
    ctx.menuItem = 2;
    useNormalColors(ctx);
    ctx.settings.serialInit = 0xE3;
    auto& rec = kztest::recordKeys(m, "Right Down F1 Esc Down Enter");
    editSerialProtocol(ctx);
    ASSERT_TRUE(kztest::helpPageRestored(rec, "Help - Printer Interface Setup"));
    EXPECT_EQ(ctx.settings.serialInit, 0xFB);
}

} // namespace
