/*
 * Tests the key script from both ends: the parser that turns text into items, and the platform
 * services that hand those items to a program through readKey and keyWaiting. The parser tests
 * look at the items or the error text. The others build a TestMachine from a script and poll it;
 * the order of their calls matters, since a poll can move the script on just as a read does.
 */
#include <gtest/gtest.h>

#include "platform/scripting/key_names.h"
#include "platform/scripting/key_script.h"
#include "screens/console_kit.h"
#include "support/test_machine.h"

using namespace kz;

namespace {

struct ParseCase {
    const char* script;
    std::vector<uint16_t> keys; // every key of the script in order, typed ahead or not
};

// Directives are left out and the typed-ahead mark is lost, so "!Enter" and "Enter" give the same
// list here; the polling test below tells them apart.
std::vector<uint16_t> keysOf(const std::vector<ScriptItem>& items) {
    std::vector<uint16_t> keys;
    for (const auto& i : items)
        if (i.kind == ScriptItem::Kind::key || i.kind == ScriptItem::Kind::typeAhead)
            keys.push_back(i.key);
    return keys;
}

TEST(KeyScript, TokensBecomeBiosKeyWords) {
    // A key word holds the scan code in its high byte and the character in its low one, so y is
    // 15h and 79h, 0x1579. A quoted string gives one key per character, blanks included. A lone !
    // is the key itself, while ! before a token marks it as typed ahead.
    const ParseCase cases[] = {
        {"Esc Enter F1 f2 F10 F12", {0x011B, 0x1C0D, 0x3B00, 0x3C00, 0x4400, 0x8600}},
        {"up DOWN Left Right Backspace Tab Space",
         {0x4800, 0x5000, 0x4B00, 0x4D00, 0x0E08, 0x0F09, 0x3920}},
        {"Home End PgUp PgDn Ins Del", {0x4700, 0x4F00, 0x4900, 0x5100, 0x5200, 0x5300}},
        {"y C 5 ! @ \\", {0x1579, 0x2E43, 0x0635, 0x0221, 0x0340, 0x2B5C}},
        {"\"c:\\k z\"", {0x2E63, 0x273A, 0x2B5C, 0x256B, 0x3920, 0x2C7A}},
        {"0x3B00 0X011b", {0x3B00, 0x011B}},
        {"!Enter !y !\"ab\"", {0x1C0D, 0x1579, 0x1E61, 0x3062}},
        {"  \n Enter\t\tEsc \n", {0x1C0D, 0x011B}},
        {"# a comment line\nEnter", {0x1C0D}},
        {"", {}},
    };
    for (const auto& t : cases) {
        std::vector<ScriptItem> items;
        std::string error;
        ASSERT_TRUE(parseKeyScript(t.script, items, error))
            << "script: " << t.script << ": " << error;
        EXPECT_EQ(keysOf(items), t.keys) << "script: " << t.script;
    }
}

TEST(KeyScript, BadTokensAreNamed) {
    const char* bad[] = {"Enter Ener", "F13",       "0x12345", "0xZZ", "\"open",
                         "@lpt4=90",   "@lpt1=1FF", "@A=",     "é"};
    // One bad token refuses the script even when the tokens before it are good, as in "Enter
    // Ener".
    for (const char* script : bad) {
        std::vector<ScriptItem> items;
        std::string error;
        EXPECT_FALSE(parseKeyScript(script, items, error)) << "script: " << script;
        EXPECT_NE(error.find("unknown token"), std::string::npos) << error;
    }
    // A well-formed directive whose diskette is missing says so, as --drive does; its form
    // alone passes.
    std::vector<ScriptItem> missing;
    std::string why;
    EXPECT_FALSE(parseKeyScript("@A=/no/such/dir", missing, why));
    EXPECT_EQ(why, "key script @A=/no/such/dir: folder or disk image not found: /no/such/dir");
    // The last argument set to false turns off the look at the disk, so the same text now parses.
    EXPECT_TRUE(parseKeyScript("@A=/no/such/dir", missing, why, false)) << why;
    std::vector<ScriptItem> items;
    std::string error;
    parseKeyScript("Enter Ener", items, error);
    EXPECT_NE(error.find("Ener"), std::string::npos);
}

TEST(KeyScript, PressedKeysShowOnTheSecondPollTypedAheadAtOnce) {
    // A plain key costs one empty poll before it shows, a key marked with ! costs none. That is
    // why Enter needs two polls and y only one.
    kztest::TestMachine m("Enter !y @lpt1=00 Esc");
    PlatformServices& p = m.platform();
    EXPECT_FALSE(p.keyWaiting()); // time passes before Enter is pressed
    EXPECT_TRUE(p.keyWaiting());
    EXPECT_TRUE(p.keyWaiting()); // still there until read
    EXPECT_EQ(p.readKey(), keyEnter);
    EXPECT_TRUE(p.keyWaiting()); // y was typed ahead
    EXPECT_EQ(p.readKey(), keyForChar('y'));
    EXPECT_EQ(p.bios.printerStatus(0), 0x90);
    EXPECT_FALSE(p.keyWaiting()); // this poll applies the directive
    EXPECT_EQ(p.bios.printerStatus(0), 0x00);
    // The poll that applied the directive does not count for Esc, which still has its own empty
    // poll to come.
    EXPECT_FALSE(p.keyWaiting());
    EXPECT_TRUE(p.keyWaiting());
    EXPECT_EQ(p.readKey(), keyEsc);
}

TEST(KeyScript, DirectivesApplyWhenTheProgramNextAsks) {
    kztest::TempDir disk;
    kztest::writeFile(disk / "KZ2.PRG", "x");
    kztest::TestMachine m("@lpt2=18 @A=" + disk.path().string() + " Enter");
    m.drive('A');
    // One read works through both directives before it returns Enter. Printer numbers count from 1
    // in the script and from 0 in printerStatus, so lpt2 is read as 1.
    EXPECT_EQ(m.platform().readKey(), keyEnter);
    EXPECT_EQ(m.platform().bios.printerStatus(1), 0x18);
    EXPECT_TRUE(kz::fileExists(m.ctx(), "A:KZ2.PRG"));
}

TEST(KeyScript, AQuotedDiskettePathMayHoldBlanks) {
    kztest::TempDir root;
    kztest::writeFile(root / "Typeface Disk 1" / "KZ2.PRG", "x");
    // The drive letter is lower case here, and the quotes keep the blanks in the path from ending
    // the token.
    kztest::TestMachine m("@a=\"" + (root / "Typeface Disk 1").string() + "\" Enter");
    m.drive('A');
    EXPECT_EQ(m.platform().readKey(), keyEnter);
    EXPECT_TRUE(kz::fileExists(m.ctx(), "A:KZ2.PRG"));
    std::vector<ScriptItem> items;
    std::string error;
    // The quote is opened and never closed, so it takes in the blank and Enter as well.
    EXPECT_FALSE(parseKeyScript("@A=\"" + root.path().string() + " Enter", items, error));
    EXPECT_NE(error.find("unterminated"), std::string::npos) << error;
}

// As at the terminal: F12 and Shift+F12 change the diskette where the drive holds a set (the
// program never sees them), and stay keys where it does not.
TEST(KeyScript, F12InsertsTheNextDisketteOfASet) {
    kztest::TempDir one, two;
    kztest::writeFile(one / "KZ1.PRG", "1");
    kztest::writeFile(two / "KZ2.PRG", "2");
    kztest::TestMachine m("F12 Enter Shift+F12 !F12 Esc");
    ASSERT_EQ(m.platform().diskettes.setSet('A', {one.path(), two.path()}), kz::dosOk);
    PlatformServices& p = m.platform();
    // The first F12 puts in the second diskette and is not returned, so the first key read is
    // Enter.
    EXPECT_EQ(p.readKey(), keyEnter);
    EXPECT_TRUE(kz::fileExists(m.ctx(), "A:KZ2.PRG"));
    EXPECT_EQ(p.readKey(), keyShiftF12); // B: holds no set
    EXPECT_FALSE(p.keyWaiting());        // the typed-ahead F12 changes the diskette
    // Going on from the last diskette of the set leads back to the first.
    EXPECT_TRUE(kz::fileExists(m.ctx(), "A:KZ1.PRG"));
    // Here the poll that changed the diskette also served as the empty one before Esc, so Esc
    // shows at once.
    EXPECT_TRUE(p.keyWaiting());
    EXPECT_EQ(p.readKey(), keyEsc);
}

TEST(KeyScriptDeathTest, RunningOutOfKeysEndsWithCode3) {
    // Each block runs in a child process, so the exit ends only that child. The first block runs
    // dry on its second read; the second only polls, and its loop can end in no other way than by
    // the exit.
    EXPECT_EXIT(
        {
            kztest::TestMachine m("Enter");
            m.platform().readKey();
            m.platform().readKey();
        },
        ::testing::ExitedWithCode(3), "no more keys");
    EXPECT_EXIT(
        {
            kztest::TestMachine m("");
            while (!m.platform().keyWaiting()) {
            }
        },
        ::testing::ExitedWithCode(3), "no more keys");
}

} // namespace
