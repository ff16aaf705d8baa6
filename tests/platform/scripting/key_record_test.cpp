/*
 * Checks the text a recording leaves behind: the token for a key, the title taken from a screen,
 * and the file that joins the two. The token test sends what recordedToken writes back through
 * parseKeyScript, so the writer and the reader are held to each other. The file test compares the
 * finished text byte for byte.
 */
#include "platform/scripting/key_record.h"

#include <gtest/gtest.h>

#include "platform/scripting/key_names.h"
#include "platform/scripting/key_script.h"
#include "support/test_machine.h"

namespace kz {
namespace {

// Every key a person can press reads back, alone on its line, as that key: named keys,
// characters that mean something else at the start of a token, and bare key words.
TEST(KeyRecord, EveryTokenReadsBackAsItsKey) {
    std::vector<uint16_t> keys = {keyEsc,   keyEnter, keyF1,  keyF12, keyShiftF12,
                                  keySpace, keyTab,   0x5300, 0x4700, 0x1C0A /* Ctrl+Enter */,
                                  0x0000,   0xE00D,   0x2C1A, 0x7400};
    for (int c = 0x21; c < 0x7F; ++c)
        keys.push_back(keyForChar(static_cast<char>(c)));
    for (uint16_t key : keys) {
        for (bool ahead : {false, true}) {
            // The comment line put before the token must yield no item, so the one item expected
            // is the key itself.
            const std::string line = (ahead ? "!" : "") + recordedToken(key) + "\n";
            std::vector<ScriptItem> items;
            std::string error;
            ASSERT_TRUE(parseKeyScript("# a comment\n" + line, items, error)) << line << error;
            ASSERT_EQ(items.size(), 1u) << line;
            EXPECT_EQ(items[0].key, key) << line;
            EXPECT_EQ(items[0].kind, ahead ? ScriptItem::Kind::typeAhead : ScriptItem::Kind::key)
                << line;
        }
    }
}

TEST(KeyRecord, TheTitleIsTheFirstRowWithWordsWithoutItsFrame) {
    TextScreen s;
    EXPECT_EQ(screenTitle(s), "(a blank screen)");
    s.gotoXY(1, 2);
    s.write("\xDA\xC4\xC4\xC4\xBF"); // a frame's top: no words
    s.gotoXY(1, 3);
    s.write("\xB3   Directory Setup   \xB3");
    // A later row with words must not win over row 3.
    s.gotoXY(1, 5);
    s.write("Later");
    EXPECT_EQ(screenTitle(s), "Directory Setup");
}

TEST(KeyRecord, KeysFollowTheirScreensTitles) {
    kztest::TempDir dir;
    std::string error;
    auto record = KeyRecord::open((dir / "keys.txt").string(), error);
    ASSERT_TRUE(record) << error;
    TextScreen s;
    s.gotoXY(30, 1);
    s.write("Scrivello 3.00 Setup");
    record->record(keyDown, false, s);
    // A bare # would start a comment on replay, so the key is expected as its word: scan code 04,
    // character 23h, with ! in front for typed ahead. The title is written again although the
    // screen is the same.
    record->record(keyForChar('#'), true, s);
    // The record is let go before the file is read, so the comparison sees it finished.
    record.reset();
    EXPECT_EQ(kztest::readFile(dir / "keys.txt"),
              "# keys recorded by kzsetup --record; replay with --keys-file\n"
              "# Scrivello 3.00 Setup\nDown\n# Scrivello 3.00 Setup\n!0x0423\n");
    // The parent folder is missing and is not created, so opening fails with the system's reason.
    EXPECT_FALSE(KeyRecord::open((dir / "no" / "keys.txt").string(), error));
    EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
}

} // namespace
} // namespace kz
