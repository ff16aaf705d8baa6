/*
 * Checks how TextScreen writes, wraps, scrolls and clears inside a window. gotoXY and whereY count
 * from the window's top left cell, while cursorRow, rowText and attrAt count from the screen's,
 * both starting at 1. The tests set a window first and then compare the two views.
 */
#include <gtest/gtest.h>

#include "platform/text_screen.h"

using kz::TextScreen;

namespace {

// On a blank row find_last_not_of gives npos, and adding 1 wraps it to 0, so the result is empty.
std::string trimmed(const TextScreen& s, int row) {
    std::string t = s.rowText(row);
    return t.substr(0, t.find_last_not_of(' ') + 1);
}

TEST(TextScreen, WritesWrapAndScrollInsideTheWindow) {
    TextScreen s;
    s.gotoXY(1, 1);
    s.write("top");
    s.window(1, 3, 80, 4);
    s.write("one");
    s.newLine();
    s.write("two");
    s.newLine(); // past the window's last row: only rows 3-4 scroll
    s.write("three");
    EXPECT_EQ(trimmed(s, 1), "top");
    EXPECT_EQ(trimmed(s, 3), "two");
    EXPECT_EQ(trimmed(s, 4), "three");
    EXPECT_EQ(trimmed(s, 5), "");
    // Window row 2 is screen row 3 + 2 - 1 = 4.
    EXPECT_EQ(s.whereY(), 2);
    EXPECT_EQ(s.cursorRow(), 4);
}

TEST(TextScreen, OutputPastTheLastCellScrollsAtOnce) {
    TextScreen s;
    s.gotoXY(1, 1);
    s.write("first");
    s.gotoXY(79, 25);
    s.write("ab"); // 'b' lands in column 80 of row 25, then the screen scrolls
    EXPECT_EQ(trimmed(s, 24), std::string(78, ' ') + "ab");
    EXPECT_EQ(trimmed(s, 25), "");
    EXPECT_EQ(trimmed(s, 1), "");
    EXPECT_EQ(s.cursorColumn(), 1);
    EXPECT_EQ(s.cursorRow(), 25);
}

TEST(TextScreen, TextWrapsAtTheWindowEdge) {
    TextScreen s;
    s.window(11, 5, 20, 6);
    s.setAttribute(0x1E);
    // Starts in the window's first cell without a gotoXY. Columns 11 to 20 take ten characters and
    // "AB" goes on to row 6.
    s.write("0123456789AB");
    EXPECT_EQ(s.rowText(5).substr(10, 10), "0123456789");
    EXPECT_EQ(s.rowText(6).substr(10, 2), "AB");
    EXPECT_EQ(s.attrAt(11, 6), 0x1E);
    EXPECT_EQ(s.attrAt(10, 5), 0x07); // outside the window nothing changes
}

TEST(TextScreen, GotoOutsideTheWindowIsIgnoredAndClearsStayInside) {
    TextScreen s;
    s.window(1, 3, 80, 3);
    s.gotoXY(5, 1);
    s.gotoXY(1, 2); // row 2 of a one-row window: ignored
    // Still 5: the refused move changes neither coordinate, not even the valid column 1.
    EXPECT_EQ(s.cursorColumn(), 5);
    EXPECT_EQ(s.cursorRow(), 3);
    s.window(1, 1, 80, 25);
    s.gotoXY(1, 2);
    s.write("keep");
    s.gotoXY(3, 2);
    s.setAttribute(0x70);
    // Blanks columns 3 to 80 in the current attribute, 0x70; columns 1 and 2 keep theirs.
    s.clearToEndOfLine();
    EXPECT_EQ(trimmed(s, 2), "ke");
    EXPECT_EQ(s.attrAt(80, 2), 0x70);
    EXPECT_EQ(s.attrAt(2, 2), 0x07);
}

TEST(TextScreen, CursorShapeHidesAndShows) {
    TextScreen s;
    EXPECT_TRUE(s.cursorVisible());
    s.setCursorShape(0x2000);
    EXPECT_FALSE(s.cursorVisible());
    s.setCursorShape(0x0B0C);
    EXPECT_TRUE(s.cursorVisible());
}

} // namespace
