// The number reading of an entry field, as the mouse setup uses it: the whole entry is read,
// so what is stored is the number the user typed.
#include <gtest/gtest.h>

#include "screens/console_kit.h"
#include "screens/setup_editors.h"
#include "support/test_machine.h"

using namespace kz;

namespace {

TEST(NumberReading, MouseEntriesAreReadWhole) {
    struct Case {
        const char* keys;
        bool stored;
        int16_t value;
    };
    const Case cases[] = {
        {"\"00500\" Enter", true, 500}, // not cut to 0050
        {"\"12345\" Enter", false, 0},  // not cut to 1234 either: out of range
        {"\"0500\" Enter", true, 500},
        {"\"0050\" Enter", true, 50},
        {"\"0000000050\" Enter", true, 50}, // a full field of ten characters
        {"\"   7\" Enter", true, 7},        // leading blanks are skipped
        {"\"7 \" Enter", false, 0},         // a trailing blank refuses it
        {"\"+9\" Enter", true, 9},
        {"\"-9\" Enter", false, 0},
        {"\"$1f4\" Enter", true, 500}, // hexadecimal
        {"\"$1f5\" Enter", false, 0},
        {"\"$\" Enter", false, 0},
        {"\"5x\" Enter", false, 0},
        {"\"4294967346\" Enter", false, 0}, // no wrap-around into the range
    };
    for (const auto& t : cases) {
        kztest::TestMachine m(t.keys);
        SetupContext& ctx = m.ctx();
        ctx.menuItem = 4;
        ctx.settings.mouseHorizontal = 50;
        ctx.settings.mouseVertical = 50;
        ctx.settings.mouseTwoButtonTime = 2;
        editMouseSettings(ctx);
        EXPECT_EQ(ctx.settings.itemChanged[4], t.stored) << "keys: " << t.keys;
        EXPECT_EQ(ctx.settings.mouseHorizontal, t.stored ? t.value : 50) << "keys: " << t.keys;
    }
}

} // namespace
