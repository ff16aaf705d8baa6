/*
 * Exercises the shared console helpers: drawing, text entry, parsing, formatting and the file
 * check. Helpers that draw or look for files work on the context of a TestMachine and are judged
 * by its screen or its drive C, while the text helpers are called directly on strings. Colours
 * chosen through the context stay in force for later writes, so the order of calls in a drawing
 * test matters.
 */
#include <gtest/gtest.h>

#include "screens/console_kit.h"
#include "support/test_machine.h"

using namespace kz;

namespace {

// Printing into the last cell of a text screen normally scrolls it, which would push the title out
// of row 1.
TEST(ConsoleKit, FrameFromRow2LeavesRow1AndStoresTheLastCornerDirectly) {
    kztest::TestMachine m;
    SetupContext& ctx = m.ctx();
    writeAt(ctx, 1, 1, "title");
    // Column 80 of row 25 is cell 1999 counted from 0, so its attribute is byte 2 * 1999 + 1.
    ctx.sys.screen.buffer()[3999] = 0x4E; // the corner cell keeps its attribute
    useSelectColors(ctx);
    drawFrame(ctx, 2);
    EXPECT_EQ(m.row(1), "title");
    EXPECT_EQ(
        m.row(2), "┌" + [] {
            std::string s;
            // The line character takes several bytes in UTF-8, so it is appended 78 times instead
            // of using the string constructor that repeats a single char.
            for (int i = 0; i < 78; ++i)
                s += "─";
            return s;
        }() + "┐");
    EXPECT_EQ(m.screen().charAt(1, 24), 0xB3);
    EXPECT_EQ(m.screen().charAt(80, 24), 0xB3);
    EXPECT_EQ(m.screen().charAt(2, 24), ' ');
    EXPECT_EQ(m.screen().charAt(1, 25), 0xC0);
    EXPECT_EQ(m.screen().charAt(80, 25), 0xD9);
    EXPECT_EQ(m.screen().attrAt(80, 25), 0x4E);
    EXPECT_EQ(m.screen().attrAt(79, 25), 0x70);
}

TEST(ConsoleKit, CentredTextAndColours) {
    kztest::TestMachine m;
    SetupContext& ctx = m.ctx();
    writeCentered(ctx, 3, std::string(20, 'a'));
    // An odd length starts in the same column as the even length below it: 40 less half of 21,
    // rounded down, is column 30.
    writeCentered(ctx, 4, std::string(21, 'b'));
    EXPECT_EQ(m.screen().rowText(3).find('a'), 29u);
    EXPECT_EQ(m.screen().rowText(4).find('b'), 29u);
    // 480 is 1E0h: bits 5 to 7 give background 7 and the low four bits give foreground 0, hence
    // 70h.
    writeItemInColor(ctx, 3, 5, "Printer Port", 480);
    EXPECT_EQ(m.screen().attrAt(3, 5), 0x70);
    writeItemInColor(ctx, 3, 6, "x", 15);
    EXPECT_EQ(m.screen().attrAt(3, 6), 0x0F);
    EXPECT_EQ(m.screen().attribute(), 0x0F); // the colours stay after the call
    EXPECT_EQ(decodeColor(0x1FF), 0x7F);     // bit 4 and the high byte play no part; no blink
}

struct FieldCase {
    const char* start;
    const char* keys;
    const char* text;
    KeyCode last;
};

// Enter, Esc and F1 each end the entry and keep the text as typed, so undoing an edit after Esc is
// left to the caller. Backspace in an empty field does nothing.
TEST(ConsoleKit, EntryFieldBuildsAndShortensAtItsEnd) {
    const FieldCase cases[] = {
        {"", "\"abcdefghijk\" Enter", "abcdefghij", keyEnter}, // width 10: the eleventh is ignored
        {"", "Backspace Left \"ab\" Backspace \"c\" Enter", "ac", keyEnter},
        {"x", "\"yz\" Esc", "xyz", keyEsc},
        {"", "\"12\" F1", "12", keyF1},
        {"", "Up F3 0x0007 \"a\" Enter", "a", keyEnter}, // extended and control keys are ignored
    };
    for (const auto& t : cases) {
        kztest::TestMachine m(t.keys);
        ShortString<80> text = t.start;
        KeyCode key = 0;
        editField(m.ctx(), 5, 10, 10, text, key);
        EXPECT_EQ(text.str(), t.text) << "keys: " << t.keys;
        EXPECT_EQ(key, t.last) << "keys: " << t.keys;
        // The field starts in column 5, index 4. The x of the third case is not written by the
        // test, so editField must show the initial text itself.
        EXPECT_EQ(m.row(10).substr(4), t.text) << "keys: " << t.keys;
    }
}

// A backslash is added after a bare drive colon and at the end, but a relative name gets no drive.
// The cut to the maximum length comes last, so it can take the final backslash too.
TEST(ConsoleKit, DirectoryNormalisation) {
    const std::pair<const char*, const char*> cases[] = {
        {"c:fonts", "C:\\FONTS\\"},
        {"d:", "D:\\"},
        {"\\fonts", "\\FONTS\\"},
        {"C:\\KZ\\", "C:\\KZ\\"},
        {"c:\\kz", "C:\\KZ\\"},
        {"x", "X\\"},
        {"c:\\abcdefghijklmnopqrstuvwxyz",
         "C:\\ABCDEFGHIJKLMNOPQRSTUVWXY"}, // 30 characters cut to 28
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(normalizedDirectory(in, 28).str(), out) << "input: " << in;
}

TEST(ConsoleKit, NumberReadingTakesTheWholeEntry) {
    struct Case {
        const char* text;
        bool ok;
        int16_t value;
    };
    const Case cases[] = {
        {"500", true, 500},  {"501", false, 0},  {"0", false, 0},           {"abc", false, 0},
        {"12345", false, 0}, {"0050", true, 50}, {"00500", true, 500},      {"5 ", false, 0},
        {"  25", true, 25},  {"+7", true, 7},    {"-7", false, 0},          {"$1F", true, 31},
        {"$", false, 0},     {"", false, 0},     {"99999999999", false, 0},
    };
    for (const auto& t : cases) {
        // A rejected entry must leave the variable alone; -1 lies outside 1 to 500 and so cannot
        // be mistaken for a parsed number. Leading blanks are accepted, trailing ones are not.
        int16_t v = -1;
        EXPECT_EQ(parseIntInRange(v, t.text, 1, 500), t.ok) << "text: '" << t.text << "'";
        EXPECT_EQ(v, t.ok ? t.value : -1) << "text: '" << t.text << "'";
    }
}

TEST(ConsoleKit, SmallTexts) {
    EXPECT_EQ(hexByteText(0).str(), "00h");
    EXPECT_EQ(hexByteText(144).str(), "90h");
    EXPECT_EQ(hexByteText(10).str(), "0ah");
    EXPECT_EQ(hexByteText(255).str(), "ffh");
    EXPECT_EQ(intText(-12).str(), "-12");
    // Only ASCII letters are raised; the byte 84h, a letter in code page 437, stays as it is.
    EXPECT_EQ(upperCased("c:\\kz\x84x").str(), "C:\\KZ\x84X");
}

TEST(ConsoleKit, FileExistsNeedsReadAndWrite) {
    kztest::TestMachine m;
    kztest::writeFile(m.drive('C') / "RO.EXE", "x");
    kztest::writeFile(m.drive('C') / "RW.EXE", "x");
    // This replaces all permission bits, leaving the file readable but not writable.
    std::filesystem::permissions(m.drive('C') / "RO.EXE", std::filesystem::perms::owner_read);
    EXPECT_TRUE(fileExists(m.ctx(), "rw.exe"));
    EXPECT_FALSE(fileExists(m.ctx(), "RO.EXE"));
    EXPECT_FALSE(fileExists(m.ctx(), "NONE.EXE"));
    EXPECT_FALSE(fileExists(m.ctx(), "NODIR\\RW.EXE"));
}

} // namespace
