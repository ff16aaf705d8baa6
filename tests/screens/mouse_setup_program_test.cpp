// Whole-program runs: the Mouse Support item edited from the main menu and saved with F2.
#include <gtest/gtest.h>

#include "settings/settings_blocks.h"
#include "support/saved_run.h"

namespace {

using kz::SettingsBlock;

struct MouseRun {
    const char* keys;
    const char* newSettings;
    std::vector<std::pair<uint32_t, uint8_t>> saved; // offset order: the bytes that change
};

TEST(MouseProgram, StoredWithinItsRange) {
    const MouseRun runs[] = {
        {"Down Down Down Enter Up \"36\" Enter F2",
         "(50,50,36)",
         {{SettingsBlock::mouseTwoButtonTime, 36}}},
        {"Down Down Down Enter Up \"37\" Enter F2", "Same", {}},
        {"Down Down Down Enter \"00500\" Enter F2",
         "(500,50,2)",
         {{SettingsBlock::mouseHorizontal, 0xF4}, {SettingsBlock::mouseHorizontal + 1, 0x01}}},
        {"Down Down Down Enter \"12345\" Enter F2", "Same", {}},
    };
    for (const auto& t : runs) {
        kztest::SavedRun r(t.keys);
        ASSERT_EQ(r.result.exitCode, 0) << t.keys << "\n" << r.result.err;
        const kztest::LoggedScreen* menu = r.lastScreenBefore("F2");
        ASSERT_NE(menu, nullptr) << t.keys;
        // The rows count from 0 here, so index 10 is screen row 11, the row of the mouse item.
        EXPECT_NE(menu->rows[10].find(t.newSettings), std::string::npos)
            << t.keys << ": " << menu->rows[10];
        std::vector<long> offsets;
        for (const auto& [off, value] : t.saved) {
            offsets.push_back(off);
            EXPECT_EQ(r.savedByte(off), value) << t.keys << " offset " << off;
        }
        // Comparing the whole list also catches a byte that changed without being expected.
        EXPECT_EQ(r.changedBlockOffsets(), offsets) << t.keys;
    }
}

} // namespace
