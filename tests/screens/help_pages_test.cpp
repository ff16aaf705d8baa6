/*
 * Opens help pages with F1 on a simulated text screen and checks what each page shows and that
 * closing it gives the old screen back. Most tests go through visit, which fills the screen with
 * marks, copies the buffer, plays a key script and hands back the screens before, during and after
 * the page, together with the key left in the context. The readers at the top turn 1-based columns
 * and rows into characters and attributes. Two tests build their own machine instead, because they
 * need another text attribute or a key other than F1.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "screens/console_kit.h"
#include "screens/help_pages.h"
#include "support/key_recorder.h"
#include "support/test_machine.h"

using namespace kz;

namespace {

using Screen = kztest::RecordedKeys::Screen;

// Columns and rows count from 1, and a cell takes two bytes with the character first. Column 80 of
// row 12 is cell 80 * 11 + 79 = 959, so its character is at byte 1918. The range is not checked:
// column 81 would read column 1 of the next row.
uint8_t charOf(const Screen& s, int column, int row) {
    return s[2 * (80 * (row - 1) + (column - 1))];
}
// The attribute is the byte after the character, hence the + 1 on the same cell address.
uint8_t attrOf(const Screen& s, int column, int row) {
    return s[2 * (80 * (row - 1) + (column - 1)) + 1];
}
std::string rowOf(const Screen& s, int row) {
    std::string out;
    for (int c = 1; c <= 80; ++c)
        out += static_cast<char>(charOf(s, c, row));
    return out;
}

// The text between the frame's sides, and the column where it starts (0 for a blank row).
std::pair<int, std::string> lineOf(const Screen& s, int row) {
    // Dropping columns 1 and 80 keeps the frame's sides from counting as text. Index 0 then stands
    // for column 2, which is why 2 is added to the result: the exit line begins at index 24 and is
    // reported at column 26.
    std::string inner = rowOf(s, row).substr(1, 78);
    size_t first = inner.find_first_not_of(' ');
    if (first == std::string::npos) return {0, ""};
    size_t last = inner.find_last_not_of(' ');
    return {static_cast<int>(first) + 2, inner.substr(first, last - first + 1)};
}

// A screen full of marks in many attributes, so that a restore that misses a cell shows.
void fillScreen(TextScreen& screen) {
    uint8_t* b = screen.buffer();
    for (int i = 0; i < TextScreen::bufferSize; i += 2) {
        // Letters repeat after 26 cells; attributes rise by 14 a cell, modulo 256, and repeat
        // after 128. One row further down (80 cells) the letter has moved on by 2 and the
        // attribute by 96, so a restore that lands a row or a column off differs as well.
        b[i] = static_cast<uint8_t>('A' + (i / 2) % 26);
        b[i + 1] = static_cast<uint8_t>((i * 7) & 0xFF);
    }
}

// Shows the page of `topic` (F1 already read) and returns the screen as it stood while the page
// waited for its Esc.
struct PageVisit {
    Screen page{};
    Screen before{};
    Screen after{};
    KeyCode lastKey = 0;
};

// The key script has to end in Esc, the key that closes the page. The result holds copies of the
// screens, so it stays usable after the machine is gone.
PageVisit visit(HelpTopic topic, uint8_t menuItem = 1, const std::string& keys = "Esc") {
    kztest::TestMachine m;
    SetupContext& ctx = m.ctx();
    ctx.menuItem = menuItem;
    fillScreen(m.screen());
    useNormalColors(ctx);
    PageVisit v;
    // Taken after the filling and the colour setting, so that a difference between before and
    // after comes from the help call.
    std::memcpy(v.before.data(), m.screen().buffer(), v.before.size());
    auto& rec = kztest::recordKeys(m, keys);
    ctx.lastKey = keyF1;
    showHelpOnF1(ctx, topic);
    // A screen is recorded before each key is read, so the last one shows the page as it stood
    // before Esc.
    v.page = rec.screens.back();
    std::memcpy(v.after.data(), m.screen().buffer(), v.after.size());
    v.lastKey = ctx.lastKey;
    return v;
}

// The page of topic 2 follows the selected menu item, so the table lists that topic with items 1
// to 6. The other topics are listed with item 1.
struct PageCase {
    HelpTopic topic;
    uint8_t menuItem;
    const char* title;
};

const PageCase pageCases[] = {
    {2, 1, "Help - Printer Port Selection"},
    {2, 2, "Help - Printer Interface Setup"},
    {2, 3, "Help - Color Selection"},
    {2, 4, "Help - Mouse Setup"},
    {2, 5, "Help - KZ Directory Selection"},
    {2, 6, "Help - KZ Typeface Directory Selection"},
    {3, 1, "Help - Color Selection"},
    {6, 1, "Help - KZ Directory Selection"},
    {7, 1, "Help - KZ Typeface Directory Selection"},
    {10, 1, "Help - Mouse Setup"},
    {11, 1, "Help - Printer Port Selection"},
    {12, 1, "Help - Printer Interface Setup"},
    {15, 1, "Help - Printer Interface Setup"},
    {16, 1, "Help - Printer Interface Setup"},
};

// The lines a page writes at a column of its own; every other line is centred.
struct PlacedLine {
    int row, column;
    const char* text;
};

TEST(HelpPages, EachTopicShowsItsPageAndRestoresTheScreen) {
    for (const PageCase& t : pageCases) {
        SCOPED_TRACE(std::string("topic ") + std::to_string(t.topic) + ", item " +
                     std::to_string(t.menuItem));
        PageVisit v = visit(t.topic, t.menuItem);
        EXPECT_EQ(lineOf(v.page, 3).second, t.title);
        // The exit line has 29 characters and starts at 40 - 29 / 2 = 26, the division dropping
        // the remainder.
        EXPECT_EQ(lineOf(v.page, 23),
                  std::make_pair(26, std::string("Press Esc to Exit Help System")));
        EXPECT_EQ(charOf(v.page, 1, 1), 0xDA);
        EXPECT_EQ(charOf(v.page, 80, 12), 0xB3);
        EXPECT_EQ(charOf(v.page, 80, 25), 0xD9);
        EXPECT_EQ(v.after, v.before) << "the screen came back cell for cell";
        // Esc closed the page, yet lastKey holds F1 again, so a caller that looks at lastKey does
        // not take the page's Esc for a key of its own.
        EXPECT_EQ(v.lastKey, keyF1);
    }
}

TEST(HelpPages, CentredLinesAndPlacedLines) {
    struct Page {
        HelpTopic topic;
        int lines; // rows with text, title and exit line included
        std::vector<PlacedLine> placed;
        std::vector<PlacedLine> centred; // a sample, with the column it must start at
    };
    const Page pages[] = {
        {3,
         16,
         {{10, 20, "Normal Text  --  This is all text that is not selected."},
          {11, 18, "Selected Text  --  Text which is pointed to (highlighted)."},
          {12, 21, "Error Text  --  Text used for error messages."},
          {13, 22, "Help Text  --  Text used in the Scrivello help system."},
          {14, 22, "Show Text  --  Selections available in the Show Menu."},
          {15, 19, "View Graphic  --  Color of the view mode window."}},
         {{8, 15, "Scrivello colors are organized into six categories:"},
          {20, 30, "Have Fun with Colors!"}}},
        {6,
         12,
         {{13, 3, "Example: All Scrivello files on drive B: with no path."},
          {14, 7, "Use: B:\\"},
          {16, 3, "Example: All Scrivello files on drive C: in the utility directory"},
          {17, 7, "Use: C:\\UTILITY"}},
         {{21, 22, "you select - after your confirmation."}}},
        {7,
         10,
         {{13, 3, "Example: All Scrivello typeface files on drive B: with no path."},
          {14, 7, "Use: B:\\"},
          {16, 3, "Example: All Scrivello typeface files on drive C: in the utility directory"},
          {17, 7, "Use: C:\\UTILITY"}},
         {{19, 7, "See your DOS Manual for more information on paths and directories."}}},
        {10,
         16,
         {},
         {{7, 13, "You \"navigate\" through the Scrivello menus by means of"},
          {14, 7, "button is used for \"confirmation.\"  Pressing both buttons together"},
          {20, 11, "in 1/18's of a second. Scrivello uses a default time of 2."}}},
        {11,
         15,
         {},
         {{15, 30, "\"Printer Not Ready\","},
          {20, 9, "correct setup of the Scrivello INTERFACE value for your system."}}},
        {12,
         15,
         {},
         {{6, 17, "In most cases this item should not be changed!"},
          {15, 30, "\"Printer Not Ready,\""},
          {21, 12, "correct setup of the Scrivello INTERFACE for your system."}}},
    };
    for (const Page& page : pages) {
        SCOPED_TRACE("topic " + std::to_string(page.topic));
        PageVisit v = visit(page.topic);
        int lines = 0;
        // Rows 1 and 25 are the top and bottom of the frame; read as text they would count as
        // lines.
        for (int row = 2; row <= 24; ++row) {
            auto [column, text] = lineOf(v.page, row);
            // A placed line that came out blank is skipped here without a failure; the line count
            // after the loop is what reports it.
            if (text.empty()) continue;
            ++lines;
            bool placed = false;
            for (const PlacedLine& p : page.placed)
                if (p.row == row) {
                    placed = true;
                    EXPECT_EQ(column, p.column) << "row " << row;
                    EXPECT_EQ(text, p.text) << "row " << row;
                }
            if (placed) continue;
            // A line of 21 characters such as "Have Fun with Colors!" has to start at 40 - 10 =
            // 30. The title and the exit line go through this check too.
            EXPECT_EQ(column, 40 - static_cast<int>(text.size() / 2))
                << "row " << row << " is not centred: " << text;
        }
        EXPECT_EQ(lines, page.lines);
        // The centring check accepts whatever text it finds, so these samples pin the wording of
        // some lines as well as their column.
        for (const PlacedLine& c : page.centred)
            EXPECT_EQ(lineOf(v.page, c.row), std::make_pair(c.column, std::string(c.text)))
                << "row " << c.row;
    }
    // The "--" marks of the colour categories stand at columns 33-34.
    PageVisit colours = visit(3);
    // Index 32 is column 33. On row 10 the text starts at column 20, and "Normal Text" with two
    // blanks takes 13 columns, which puts the marks at 20 + 13 = 33.
    for (int row = 10; row <= 15; ++row)
        EXPECT_EQ(rowOf(colours.page, row).substr(32, 2), "--") << "row " << row;
}

TEST(HelpPages, BlankCellsAreGreyOnBlackAndTextIsInTheCurrentColours) {
    kztest::TestMachine m;
    SetupContext& ctx = m.ctx();
    fillScreen(m.screen());
    // Differs from the 0x07 expected of blank cells, so the check can tell cells written in the
    // current attribute from cells that were merely blanked.
    m.screen().setAttribute(0x1E);
    auto& rec = kztest::recordKeys(m, "Esc");
    ctx.lastKey = keyF1;
    showHelpOnF1(ctx, 11);
    const Screen& page = rec.screens[0];
    EXPECT_EQ(charOf(page, 2, 2), ' ');
    EXPECT_EQ(attrOf(page, 2, 2), 0x07);
    EXPECT_EQ(attrOf(page, 79, 24), 0x07);
    EXPECT_EQ(attrOf(page, 1, 1), 0x1E) << "frame";
    // Column 26 is the first letter of the title, which has 29 characters like the exit line.
    EXPECT_EQ(attrOf(page, 26, 3), 0x1E) << "title";
    EXPECT_EQ(attrOf(page, 80, 25), 0x07) << "the corner keeps its attribute";
}

TEST(HelpPages, OnlyEscClosesThePage) {
    // The screen kept by visit is the one before the last key, taken here with Enter, F1, a, Space
    // and F2 already read.
    PageVisit v = visit(12, 1, "Enter F1 a Space F2 Esc");
    EXPECT_EQ(lineOf(v.page, 3).second, "Help - Printer Interface Setup") << "still on the page";
    EXPECT_EQ(v.after, v.before);
    EXPECT_EQ(v.lastKey, keyF1);
}

TEST(HelpPages, AnotherKeyDoesNothing) {
    for (KeyCode key : {keyEsc, keyEnter, keyF2, KeyCode(0x1E61)}) {
        kztest::TestMachine m;
        fillScreen(m.screen());
        Screen before;
        std::memcpy(before.data(), m.screen().buffer(), before.size());
        // The help call looks at lastKey and opens a page on F1; with another key it has to leave
        // both the buffer and lastKey as they were.
        m.ctx().lastKey = key;
        showHelpOnF1(m.ctx(), 11); // no keys in the script: a wait would end the test
        Screen after;
        std::memcpy(after.data(), m.screen().buffer(), after.size());
        EXPECT_EQ(after, before) << "key " << std::hex << key;
        EXPECT_EQ(m.ctx().lastKey, key);
    }
}

TEST(HelpPages, ATopicWithoutAPageShowsTheFrameAndTheExitLine) {
    // Topics 99 and 0 have no page, and item 7 lies outside the six items that topic 2 has pages
    // for.
    for (auto [topic, item] : {std::pair<HelpTopic, uint8_t>{99, 1}, {0, 1}, {2, 7}}) {
        PageVisit v = visit(topic, item);
        // Row 3 is part of the range, so there is no title either. The exit line on row 23 still
        // appears, and Esc still closes the frame and brings the screen back.
        for (int row = 2; row <= 22; ++row)
            EXPECT_EQ(lineOf(v.page, row).second, "") << "topic " << int(topic) << " row " << row;
        EXPECT_EQ(lineOf(v.page, 23).second, "Press Esc to Exit Help System");
        EXPECT_EQ(v.after, v.before);
    }
}

} // namespace
