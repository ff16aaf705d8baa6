/*
 * Runs the screen that samples the printer's status byte and lets the user keep it as the ready
 * value. Entries such as @lpt1=08 in a key script change the status the simulated printer gives,
 * and the keys between them fix the moments at which the screen is recorded. Enter stores the last
 * byte shown and marks the item as changed; Esc leaves the settings as they were on entry.
 */
#include <gtest/gtest.h>

#include "screens/console_kit.h"
#include "settings/printer_interface.h"
#include "support/key_recorder.h"
#include "support/test_machine.h"

using namespace kz;

namespace {

// The status field (column 50, row 17) of a recorded screen.
std::string shownStatus(const kztest::RecordedKeys::Screen& s) {
    std::string text;
    // Row 17 has 16 rows of 80 cells before it, and a cell is two bytes, character first, so the
    // field starts at 2 * (80 * 16 + 49) = 2658.
    for (int c = 50; c < 60; ++c)
        text += static_cast<char>(s[2 * (80 * 16 + c - 1)]);
    return text;
}

TEST(ReadyValue, FieldFollowsThePrinterAndEnterTakesTheLastByte) {
    kztest::TestMachine m;
    SetupContext& ctx = m.ctx();
    ctx.menuItem = 2;
    useNormalColors(ctx);
    ctx.settings.readyValue = ctx.settings.oldStatus = 0x90;
    ctx.settings.timeOut = 3;
    auto& rec = kztest::recordKeys(m, "@lpt1=08 Tab @lpt1=90 x @lpt1=08 @lpt1=d8 Enter");
    editReadyValue(ctx);
    // Status entries are not keys, so only Tab, x and Enter leave a screen. The 08 set just before
    // d8 is replaced before Enter is read and is not seen in the result.
    ASSERT_EQ(rec.screens.size(), 3u);
    EXPECT_EQ(shownStatus(rec.screens[0]), "08h       ");
    EXPECT_EQ(shownStatus(rec.screens[1]), "90h       ");
    EXPECT_EQ(shownStatus(rec.screens[2]), "d8h       ");
    EXPECT_EQ(ctx.settings.readyValue, 0xD8);
    EXPECT_EQ(ctx.settings.oldStatus, 0x90);
    EXPECT_EQ(ctx.settings.parallelChanged, 1);
    EXPECT_EQ(ctx.settings.itemChanged[2], 1);
    EXPECT_EQ(ctx.settings.newText[2].str(), "Rdy=d8h,3");
    EXPECT_EQ(m.screen().rowText(16).substr(14, 10), "Old status");
    EXPECT_EQ(m.screen().rowText(17).substr(18, 3), "90h");
    EXPECT_EQ(m.screen().rowText(16).substr(39, 27), "Lpt1 is showing a status of");
    EXPECT_EQ(m.screen().rowText(18).substr(33, 40), "(this value is being constantly updated)");
    EXPECT_NE(m.row(11).find("\"Printer Not Ready\"  when your printer is ready"),
              std::string::npos);
}

// The three ports get different bytes, so the stored value tells which one was sampled. Ports 3
// and 4 are serial and have no such status, and Lpt1 is sampled for them.
TEST(ReadyValue, SamplesTheSelectedLptOrLpt1ForASerialPort) {
    struct Case {
        uint16_t port;
        const char* label;
        uint8_t status;
    };
    const Case cases[] = {{0, "Lpt1", 0x11},
                          {1, "Lpt2", 0x22},
                          {2, "Lpt3", 0x33},
                          {3, "Lpt1", 0x11},
                          {4, "Lpt1", 0x11}};
    for (const auto& t : cases) {
        MachineProfile profile;
        profile.printerStatus[0] = 0x11;
        profile.printerStatus[1] = 0x22;
        profile.printerStatus[2] = 0x33;
        kztest::TestMachine m("Enter", profile);
        SetupContext& ctx = m.ctx();
        ctx.menuItem = 2;
        ctx.settings.printerPort = t.port;
        editReadyValue(ctx);
        EXPECT_EQ(ctx.settings.readyValue, t.status) << "port " << t.port;
        EXPECT_EQ(m.screen().rowText(16).substr(39, 4), t.label) << "port " << t.port;
    }
}

TEST(ReadyValue, EscKeepsTheValueOfTheEntry) {
    kztest::TestMachine m("@lpt1=08 Tab Esc");
    SetupContext& ctx = m.ctx();
    ctx.menuItem = 2;
    // Differs from the sampled 08, so a sample left behind by Esc would show.
    ctx.settings.readyValue = 0x5A;
    editReadyValue(ctx);
    EXPECT_EQ(ctx.settings.readyValue, 0x5A);
    EXPECT_EQ(ctx.settings.parallelChanged, 0);
    EXPECT_EQ(ctx.settings.itemChanged[2], 0);
    EXPECT_EQ(ctx.settings.newText[2].str(), "Same");
}

} // namespace
