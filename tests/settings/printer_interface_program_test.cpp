// Whole-program runs: the Interface item edited from the main menu and saved with F2.
#include <gtest/gtest.h>

#include "settings/settings_blocks.h"
#include "support/saved_run.h"

namespace {

using kz::SettingsBlock;

// A saved value equal to its stored one means the run must leave that byte as it was.
struct InterfaceRun {
    const char* name;
    uint8_t ready, serial, timeOut; // as stored before the run
    const char* keys;
    const char* newSettings; // item 2's NEW SETTINGS as F2 was pressed
    uint8_t savedReady, savedSerial, savedTimeOut;
};

// In the first case Down Enter opens item 2, Up wraps from the ready value to the serial editor,
// Right selects parity, and two Downs take E3 to EB and then FB. In the last case the serial byte
// 5F is confirmed unchanged; the item then reopens on the serial choice, so Down Down wraps round
// to the time-out.
TEST(InterfaceProgram, SavedItemWritesItsThreeBytesOnly) {
    const InterfaceRun runs[] = {
        {"serial parity stepped twice", 0x90, 0xE3, 1,
         "Down Enter Up Enter Right Down Down Enter F2", "9600,E,8,1,P", 0x90, 0xFB, 1},
        {"time-out of 20", 0xFF, 0xE3, 1, "Down Enter Down Enter \"20\" Enter F2", "Rdy=ffh,20",
         0xFF, 0xE3, 20},
        {"ready value from the printer", 0x90, 0xE3, 4,
         "Down Enter Enter @lpt1=08 Tab @lpt1=d8 Enter F2", "Rdy=d8h,4", 0xD8, 0xE3, 4},
        {"serial then time-out", 0x90, 0x5F, 1,
         "Down Enter Up Enter Enter Enter Down Down Enter \"7\" Enter F2",
         "Rdy=90h,7,  300,E,8,2,P", 0x90, 0x5F, 7},
    };
    for (const auto& t : runs) {
        kzdemo::DemoSettings settings;
        settings.readyValue = t.ready;
        settings.serialInit = t.serial;
        settings.timeOut = t.timeOut;
        kztest::SavedRun r(t.keys, settings);
        ASSERT_EQ(r.result.exitCode, 0) << t.name << "\n" << r.result.err;
        const kztest::LoggedScreen* menu = r.lastScreenBefore("F2");
        ASSERT_NE(menu, nullptr) << t.name;
        EXPECT_NE(menu->rows[6].find(t.newSettings), std::string::npos)
            << t.name << ": " << menu->rows[6];

        // Each case changes a single byte; 5F, confirmed again unchanged in the last one, adds no
        // offset. Vectors compare in order, so a case that changes two bytes needs these pushes in
        // the order changedBlockOffsets gives.
        std::vector<long> expected;
        if (t.savedReady != t.ready) expected.push_back(SettingsBlock::readyValue);
        if (t.savedSerial != t.serial) expected.push_back(SettingsBlock::serialInit);
        if (t.savedTimeOut != t.timeOut) expected.push_back(SettingsBlock::timeOut);
        EXPECT_EQ(r.changedBlockOffsets(), expected) << t.name;
        EXPECT_EQ(r.savedByte(SettingsBlock::readyValue), t.savedReady) << t.name;
        EXPECT_EQ(r.savedByte(SettingsBlock::serialInit), t.savedSerial) << t.name;
        EXPECT_EQ(r.savedByte(SettingsBlock::timeOut), t.savedTimeOut) << t.name;
        EXPECT_TRUE(
            kztest::sameBytes(r.written.now("RUN_KZ.EXE"), r.written.original("RUN_KZ.EXE")))
            << t.name;
        EXPECT_NE(r.result.last().rows[10].find("Your selections have been setup in KZ.EXE"),
                  std::string::npos)
            << t.name;
    }
}

// The @lpt1 entries set the printer's status before the next key is read. The keys a and b do
// nothing here but mark a moment to look at the field.
TEST(InterfaceProgram, ReadyValueFieldFollowsThePrinterWhileShown) {
    kztest::SavedRun r("Down Enter Enter @lpt1=00 a @lpt1=18 b @lpt1=90 Esc Esc");
    ASSERT_EQ(r.result.exitCode, 0) << r.result.err;
    const std::pair<const char*, const char*> shownBefore[] = {
        {"a", "00h"}, {"b", "18h"}, {"Esc", "90h"}};
    for (const auto& [key, shown] : shownBefore) {
        const kztest::LoggedScreen* s = nullptr;
        // Two screens end in "before Esc", the editor's and then the menu's; the title test keeps
        // the menu's out.
        for (const auto& screen : r.result.screens)
            if (screen.header.ends_with(std::string(" before ") + key) &&
                screen.rows[2].find("Parallel Port Status Selection") != std::string::npos)
                s = &screen;
        ASSERT_NE(s, nullptr) << key;
        // The seven blanks fill the ten-cell field, so leftovers behind the value would fail.
        EXPECT_NE(s->rows[16].find(std::string(shown) + "       "), std::string::npos)
            << s->rows[16];
    }
    // Esc on the screen and then in the menu: nothing is saved.
    EXPECT_EQ(r.changedBlockOffsets(), std::vector<long>{});
    EXPECT_NE(r.result.last().rows[6].find("Returning to DOS"), std::string::npos);
}

} // namespace
