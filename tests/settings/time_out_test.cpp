/*
 * Drives editTimeOut() with scripted keys on a fresh machine and checks what it leaves in the
 * settings and on the screen. Each test selects menu item 2, lets the dialog run to its end and
 * only then looks at the results, which the machine still holds after the call. The three tests
 * cover the accepted range, the values the dialog shows, and the look of the entry field.
 */
#include <gtest/gtest.h>

#include "screens/console_kit.h"
#include "settings/printer_interface.h"
#include "support/key_recorder.h"
#include "support/test_machine.h"

using namespace kz;

namespace {

TEST(TimeOut, AcceptsOneToTwentyAndRefusesTheRest) {
    struct Case {
        const char* keys;
        uint16_t timeOut;
        bool changed;
    };
    const Case cases[] = {
        {"5 Enter", 5, true},
        {"\"20\" Enter", 20, true},
        {"\"1\" Enter", 1, true},
        {"\"123\" Enter", 12, true}, // a third digit cannot be typed
        {"\"21\" Enter", 3, false},
        {"0 Enter", 3, false},
        {"\"00\" Enter", 3, false},
        {"Enter", 3, false},
        {"\"a\" Enter", 3, false},
        {"\"15\" Esc", 3, false},
        {"\"15\" Backspace Backspace \"9\" Enter", 9, true},
    };
    for (const auto& t : cases) {
        kztest::TestMachine m(t.keys);
        SetupContext& ctx = m.ctx();
        ctx.menuItem = 2;
        // No accepted case enters 3, so a value still at 3 proves that the entry was refused or
        // cancelled.
        ctx.settings.timeOut = 3;
        ctx.settings.readyValue = 0xFF;
        editTimeOut(ctx);
        EXPECT_EQ(ctx.settings.timeOut, t.timeOut) << "keys: " << t.keys;
        EXPECT_EQ(ctx.settings.itemChanged[2], t.changed) << "keys: " << t.keys;
        EXPECT_EQ(ctx.settings.parallelChanged, t.changed) << "keys: " << t.keys;
        // The ready value 0xFF set above shows up as "ffh": "5 Enter" must give "Rdy=ffh,5", and a
        // refused "21" gives "Same".
        std::string text = t.changed ? "Rdy=ffh," + std::to_string(t.timeOut) : "Same";
        EXPECT_EQ(ctx.settings.newText[2].str(), text) << "keys: " << t.keys;
        EXPECT_FALSE(m.screen().cursorVisible()) << "keys: " << t.keys;
    }
}

TEST(TimeOut, ShowsTheProductValueAndTheBiosCountOfThePort) {
    struct Case {
        uint16_t port;
        const char* bios;
    };
    // Ports 0 to 2 show their own entry; port 3 has none set here and is expected to show 18, as
    // port 0 does.
    const Case cases[] = {{0, "18"}, {1, "20"}, {2, "7"}, {3, "18"}};
    for (const auto& t : cases) {
        MachineProfile profile;
        profile.printerTimeouts[0] = 18;
        profile.printerTimeouts[1] = 20;
        profile.printerTimeouts[2] = 7;
        kztest::TestMachine m("\"4\" Enter", profile);
        SetupContext& ctx = m.ctx();
        ctx.menuItem = 2;
        ctx.settings.printerPort = t.port;
        ctx.settings.timeOut = 1;
        editTimeOut(ctx);
        EXPECT_NE(m.row(15).find(std::string("Your computers default value is ") + t.bios +
                                 " (just read from system)."),
                  std::string::npos)
            << "port " << t.port;
        // Row 14 keeps the value shown on entry.
        EXPECT_NE(m.row(14).find("The current Scrivello value is 1."), std::string::npos);
    }
}

TEST(TimeOut, EntryFieldIsHighlighted) {
    kztest::TestMachine m("\"12\" Enter");
    SetupContext& ctx = m.ctx();
    ctx.menuItem = 2;
    useNormalColors(ctx);
    editTimeOut(ctx);
    const TextScreen& s = m.screen();
    EXPECT_EQ(s.rowText(18).substr(8, 31), "Enter Time-out Value (1 - 20): ");
    // String positions count from 0 and screen columns from 1: position 39 is column 40, so the
    // seven cells of the field are columns 40 to 46, and column 47 is the first one outside it.
    EXPECT_EQ(s.rowText(18).substr(39, 7), "12     ");
    for (int c = 40; c < 47; ++c)
        EXPECT_EQ(s.attrAt(c, 18), 0x70) << "column " << c;
    EXPECT_EQ(s.attrAt(47, 18), 0x0F);
    EXPECT_EQ(s.charAt(1, 17), 0xC3);
    EXPECT_EQ(s.charAt(1, 19), 0xC3);
    EXPECT_NE(m.row(9).find("A few printers may not be able to \"keep up\" with Scrivello."),
              std::string::npos);
}

} // namespace
