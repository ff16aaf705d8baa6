// Whole-program runs: the Screen Colors item edited from the main menu and saved with F2.
#include <gtest/gtest.h>

#include "settings/settings_blocks.h"
#include "support/saved_run.h"

namespace {

constexpr uint32_t colorPairs = kz::SettingsBlock::colorPairs;
constexpr uint32_t monoPairs = kz::SettingsBlock::monochromePairs;

struct ColourRun {
    const char* name;
    std::vector<std::string> options;
    const char* keys;
    std::vector<std::pair<uint32_t, uint8_t>> saved; // offset order: the bytes that change
};

TEST(ColourProgram, SavedPairsWithTheViewGraphicBit) {
    // The colour VIEW GRAPHIC pair is stored as (15, 1): a save gives its background bit 3.
    kzdemo::DemoSettings settings;
    settings.colorPairs[11] = 1;
    const ColourRun runs[] = {
        // NORMAL TEXT 1Fh -> 10h.
        {"colour screen",
         {},
         "Down Down Enter Space Enter F2",
         {{colorPairs + 0, 0}, {colorPairs + 11, 9}}},
        // SUPPORT TEXT background 4 -> 12 (blinking allowed there).
        {"colour screen, error text",
         {},
         "Down Down Enter Down Down Right Space Space Space Space Space Space Space Space Enter F2",
         {{colorPairs + 5, 12}, {colorPairs + 11, 9}}},
        // Monochrome: NORMAL TEXT 07h -> 09h in the second set; the colour set gets its bit.
        {"monochrome screen",
         {"--mono"},
         "Down Down Enter Space Enter F2",
         {{colorPairs + 11, 9}, {monoPairs + 0, 9}}},
    };
    for (const auto& t : runs) {
        kztest::SavedRun r(t.keys, settings, t.options);
        ASSERT_EQ(r.result.exitCode, 0) << t.name << "\n" << r.result.err;
        const kztest::LoggedScreen* menu = r.lastScreenBefore("F2");
        ASSERT_NE(menu, nullptr) << t.name;
        EXPECT_NE(menu->rows[8].find("(see menu)"), std::string::npos) << t.name;
        std::vector<long> offsets;
        for (const auto& [off, value] : t.saved) {
            offsets.push_back(off);
            EXPECT_EQ(r.savedByte(off), value) << t.name << " offset " << off;
        }
        EXPECT_EQ(r.changedBlockOffsets(), offsets) << t.name;
    }
}

TEST(ColourProgram, AbandonedEditLeavesTheFileAlone) {
    kztest::SavedRun r("Down Down Enter Space Right Space Esc F2");
    ASSERT_EQ(r.result.exitCode, 0) << r.result.err;
    EXPECT_EQ(r.changedBlockOffsets(), std::vector<long>{});
}

} // namespace
