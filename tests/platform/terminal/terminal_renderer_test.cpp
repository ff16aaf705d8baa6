#include "platform/terminal/term_renderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/cp437.h"
#include "platform/terminal/ascii_glyphs.h"

namespace kz {
namespace {

// Escape bytes shown as "ESC" so that failures are readable.
std::string visible(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        if (c == 0x1B)
            out += "ESC";
        else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

size_t count(const std::string& s, const std::string& part) {
    size_t n = 0;
    for (size_t at = s.find(part); at != std::string::npos; at = s.find(part, at + 1))
        ++n;
    return n;
}

struct Screen {
    std::array<uint8_t, 4000> cells;
    ScreenView view{cells.data(), 1, 1, false};
    Screen() {
        for (size_t i = 0; i < cells.size(); i += 2) {
            cells[i] = ' ';
            cells[i + 1] = 0x07;
        }
    }
    void put(int column, int row, uint8_t ch, uint8_t attr = 0x07) {
        size_t i = static_cast<size_t>(((row - 1) * 80 + column - 1) * 2);
        cells[i] = ch;
        cells[i + 1] = attr;
    }
};

TermCaps capsWithColors(int colors) {
    TermCaps caps;
    caps.colors = colors;
    return caps;
}

std::string renderOnce(TermRenderer& renderer, const Screen& screen) {
    std::string out;
    renderer.render(screen.view, out);
    return out;
}

TEST(TermRenderer, AttributesBecomeSgr) {
    struct Case {
        uint8_t attr;
        int colors;
        RenderOptions options;
        const char* sgr;
    };
    const RenderOptions colour{}, mono{true, false}, brightBg{false, true};
    const Case cases[] = {
        // BIOS blue is bit 0, red bit 2; ANSI has them the other way round.
        {0x01, 8, colour, "\x1b[0;34;40m"},
        {0x04, 8, colour, "\x1b[0;31;40m"},
        {0x03, 8, colour, "\x1b[0;36;40m"},
        {0x06, 8, colour, "\x1b[0;33;40m"},
        {0x10, 8, colour, "\x1b[0;30;44m"},
        {0x40, 8, colour, "\x1b[0;30;41m"},
        {0x70, 8, colour, "\x1b[0;30;47m"},
        // Bright foregrounds: 90-97 with 16 colours, bold with 8.
        {0x0F, 8, colour, "\x1b[0;1;37;40m"},
        {0x0F, 256, colour, "\x1b[0;97;40m"},
        {0x1E, 16, colour, "\x1b[0;93;44m"},
        {0x09, 16, colour, "\x1b[0;94;40m"},
        // Bit 7 blinks, or brightens the background where asked (dropped on 8 colours).
        {0x8E, 8, colour, "\x1b[0;5;1;33;40m"},
        {0xC0, 16, brightBg, "\x1b[0;30;101m"},
        {0xC0, 8, brightBg, "\x1b[0;30;41m"},
        // Monochrome adapter.
        {0x07, 8, mono, "\x1b[0m"},
        {0x17, 8, mono, "\x1b[0m"},
        {0x01, 8, mono, "\x1b[0;4m"},
        {0x09, 8, mono, "\x1b[0;1;4m"},
        {0x0F, 8, mono, "\x1b[0;1m"},
        {0x70, 8, mono, "\x1b[0;7m"},
        {0xF0, 8, mono, "\x1b[0;7;5m"},
        {0x87, 8, mono, "\x1b[0;5m"},
        // A terminal without colours gets the monochrome forms.
        {0x01, 2, colour, "\x1b[0;4m"},
    };
    for (const Case& c : cases) {
        Screen screen;
        screen.put(1, 1, 'A', c.attr);
        TermRenderer renderer(capsWithColors(c.colors), c.options, cp437Utf8);
        std::string out = renderOnce(renderer, screen);
        EXPECT_NE(out.find(std::string(c.sgr) + "A"), std::string::npos)
            << "attribute " << std::hex << int(c.attr) << std::dec << " colours " << c.colors
            << " mono " << c.options.mono << ": " << visible(out);
    }
}

TEST(TermRenderer, MonochromeInvisibleAttributesShowBlanks) {
    for (uint8_t attr : {0x00, 0x08, 0x80, 0x88}) {
        Screen screen;
        screen.put(40, 12, 'Z', attr);
        TermRenderer renderer(capsWithColors(8), {true, false}, cp437Utf8);
        std::string out = renderOnce(renderer, screen);
        EXPECT_EQ(out.find('Z'), std::string::npos) << "attribute " << int(attr);
    }
}

TEST(TermRenderer, DrawsCodePage437Glyphs) {
    Screen screen;
    const uint8_t chars[] = {0x01, 0x18, 0x7F, 0xC4, 0xDA, 0xD9, 0xB3, 0xDB};
    for (int i = 0; i < 8; ++i)
        screen.put(1 + i, 3, chars[i]);
    TermRenderer renderer(capsWithColors(8), {}, cp437Utf8);
    std::string out = renderOnce(renderer, screen);
    EXPECT_NE(out.find("\x1b[3;1H☺↑⌂─┌┘│█"), std::string::npos) << visible(out);
}

TEST(TermRenderer, FullDrawingCoversEveryCellOnce) {
    Screen screen;
    screen.put(1, 1, 'a');
    screen.put(80, 25, 'z');
    TermRenderer renderer(capsWithColors(8), {}, cp437Utf8);
    std::string out = renderOnce(renderer, screen);
    EXPECT_EQ(out.rfind("\x1b[m\x1b[H\x1b[2J", 0), 0u) << "starts by clearing: " << visible(out);
    EXPECT_EQ(count(out, " ") + 2, 2000u);
    EXPECT_NE(out.find("\x1b[25;1H"), std::string::npos) << "each row starts with a move";
    EXPECT_EQ(out.find("\x1b[25;81H"), std::string::npos);
}

class TermRendererDiff : public ::testing::Test {
  protected:
    Screen screen;
    TermRenderer renderer{capsWithColors(8), {}, cp437Utf8};
    void SetUp() override { renderOnce(renderer, screen); }
};

TEST_F(TermRendererDiff, UnchangedScreenSendsNothing) {
    EXPECT_EQ(visible(renderOnce(renderer, screen)), "");
}

TEST_F(TermRendererDiff, ChangedCellsOnly) {
    screen.put(10, 5, 'X');
    screen.put(11, 5, 'Y');
    screen.put(3, 7, 'Q', 0x1F);
    EXPECT_EQ(visible(renderOnce(renderer, screen)),
              visible("\x1b[5;10HXY\x1b[7;3H\x1b[0;1;37;44mQ"));
}

TEST_F(TermRendererDiff, CursorMovesAndShows) {
    screen.view.cursorVisible = true;
    screen.view.cursorColumn = 7;
    screen.view.cursorRow = 3;
    EXPECT_EQ(visible(renderOnce(renderer, screen)), visible("\x1b[3;7H\x1b[?25h"));
    screen.put(1, 1, '#');
    EXPECT_EQ(visible(renderOnce(renderer, screen)),
              visible("\x1b[?25l\x1b[1;1H#\x1b[3;7H\x1b[?25h"));
    screen.view.cursorVisible = false;
    EXPECT_EQ(visible(renderOnce(renderer, screen)), visible("\x1b[?25l"));
}

TEST_F(TermRendererDiff, InvalidateDrawsEverythingAgain) {
    renderer.invalidate();
    std::string out = renderOnce(renderer, screen);
    EXPECT_EQ(out.rfind("\x1b[m\x1b[H\x1b[2J", 0), 0u) << visible(out);
    EXPECT_EQ(count(out, " "), 2000u);
}

TEST_F(TermRendererDiff, SmallTerminalShowsMessageThenRedraws) {
    renderer.setSize(60, 20);
    std::string out = renderOnce(renderer, screen);
    EXPECT_NE(out.find("The terminal is 60 columns by 20 rows."), std::string::npos)
        << visible(out);
    EXPECT_NE(out.find("at least 80 columns and 20 rows"), std::string::npos) << visible(out);
    renderer.setSize(80, 19);
    EXPECT_NE(renderOnce(renderer, screen).find("The terminal is 80 columns by 19 rows."),
              std::string::npos);
    screen.put(1, 1, '#');
    EXPECT_EQ(visible(renderOnce(renderer, screen)), "") << "drawing pauses";

    renderer.setSize(30, 2);
    out = renderOnce(renderer, screen);
    EXPECT_NE(out.find("\x1b[1;1HThe terminal is 30 columns by"), std::string::npos)
        << "cut to the width: " << visible(out);
    EXPECT_EQ(out.find("\x1b[3;1H"), std::string::npos) << "no row below the terminal";

    renderer.setSize(80, 25);
    out = renderOnce(renderer, screen);
    EXPECT_EQ(out.rfind("\x1b[m\x1b[H\x1b[2J", 0), 0u) << visible(out);
    EXPECT_NE(out.find("\x1b[1;1H\x1b[0;37;40m#"), std::string::npos) << visible(out);
}

TEST_F(TermRendererDiff, StatusLineUnderTheScreen) {
    renderer.setSize(100, 30);
    renderer.setStatusLine("Drive A: Disk 1");
    std::string out = renderOnce(renderer, screen);
    EXPECT_NE(out.find("\x1b[26;1H\x1b[mDrive A: Disk 1\x1b[K"), std::string::npos) << visible(out);
    EXPECT_EQ(visible(renderOnce(renderer, screen)), "");

    renderer.setStatusLine("bad\x1b[2Jtext\n");
    EXPECT_EQ(visible(renderOnce(renderer, screen)),
              visible("\x1b[26;1H\x1b[mbad\\x1b[2Jtext\\x0a\x1b[K"));

    renderer.setSize(80, 26);
    renderer.setStatusLine(std::string(79, '-') + "─→end");
    out = renderOnce(renderer, screen);
    EXPECT_NE(out.find(std::string(79, '-') + "─\x1b[K"), std::string::npos)
        << "cut at 80 characters: " << visible(out);
}

// A framed screen as the setup screens draw them: the frame on rows 1 and 25, its sides on
// every row between, text on `textRows`.
Screen framedScreen(std::initializer_list<int> textRows) {
    Screen s;
    for (int r = 1; r <= 25; ++r) {
        const bool edge = r == 1 || r == 25;
        s.put(1, r, edge ? (r == 1 ? 0xDA : 0xC0) : 0xB3);
        s.put(80, r, edge ? (r == 1 ? 0xBF : 0xD9) : 0xB3);
        for (int c = 2; c < 80 && edge; ++c)
            s.put(c, r, 0xC4);
    }
    for (int r : textRows)
        s.put(10, r, 'T');
    return s;
}

std::vector<int> rowRange(int from, int to, std::initializer_list<int> without = {}) {
    std::vector<int> rows;
    for (int r = from; r <= to; ++r)
        if (std::find(without.begin(), without.end(), r) == without.end()) rows.push_back(r);
    return rows;
}

TEST(RowLayout, FrameRowsGiveWayFromTheBottomUpRowsBetweenSidesFirst) {
    const Screen framed = framedScreen({2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24});
    Screen bar = framedScreen({2});
    for (int c = 2; c < 80; ++c)
        bar.put(c, 24, ' ', 0x70); // a highlighted bar of blanks says something
    Screen text;
    for (int r = 1; r <= 25; ++r)
        text.put(1, r, 'T');
    struct Case {
        const char* what;
        const Screen& screen;
        int rows;
        bool status;
        int cursorRow, focusRow, previousTop;
        std::vector<int> shown;
        int statusRow;
    };
    const Case cases[] = {
        {"80x25", framed, 25, false, 0, 0, 1, rowRange(1, 25), 0},
        {"more rows: the line below", framed, 30, true, 0, 0, 1, rowRange(1, 25), 26},
        {"80x25 with a status line: a row between the sides gives way, the bottom line stays",
         framed, 25, true, 0, 0, 1, rowRange(1, 25, {23}), 25},
        {"80x24", framed, 24, false, 0, 0, 1, rowRange(1, 25, {23}), 0},
        {"80x24 with a status line", framed, 24, true, 0, 0, 1, rowRange(1, 25, {21, 23}), 24},
        {"80x20", framed, 20, false, 0, 0, 1, rowRange(1, 25, {15, 17, 19, 21, 23}), 0},
        {"the cursor's row stays", framed, 24, false, 23, 0, 1, rowRange(1, 25, {21}), 0},
        {"a coloured bar stays", bar, 22, false, 0, 0, 1, rowRange(1, 25, {21, 22, 23}), 0},
        {"frame lines go last, from the bottom up", framed, 12, false, 0, 0, 1,
         rowRange(2, 24, {3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23}), 0},
        {"no frame row: no status line", text, 25, true, 0, 0, 1, rowRange(1, 25), 0},
        {"no frame row on 20: a window from the top", text, 20, false, 0, 0, 1, rowRange(1, 20), 0},
        {"... that follows the cursor down", text, 20, false, 23, 0, 1, rowRange(4, 23), 0},
        {"... stays where it was while the cursor is in it", text, 20, false, 10, 0, 4,
         rowRange(4, 23), 0},
        {"... and without a cursor follows the row that changed", text, 20, false, 0, 25, 1,
         rowRange(6, 25), 0},
        {"... moving up as little as it can", text, 20, false, 0, 2, 6, rowRange(2, 21), 0},
    };
    for (const Case& t : cases) {
        RowLayout got = layoutRows(t.screen.cells.data(), t.rows, t.status, t.cursorRow, t.focusRow,
                                   t.previousTop);
        EXPECT_EQ(got.screenRows, t.shown) << t.what;
        EXPECT_EQ(got.statusRow, t.statusRow) << t.what;
    }
}

TEST(TermRenderer, TwentyFourRowsDrawTheRowsThatMatter) {
    Screen screen = framedScreen({5});
    screen.view.cursorVisible = true;
    screen.view.cursorColumn = 10;
    screen.view.cursorRow = 24;
    TermRenderer renderer(capsWithColors(8), {}, cp437Utf8);
    renderer.setSize(80, 24);
    renderer.setStatusLine("A: Typeface Disk 1 (2/4)");
    std::string out = renderOnce(renderer, screen);
    // Rows 1 to 21, the cursor's 24th and the bottom frame line on the terminal's 1 to 23, the
    // status line on 24.
    EXPECT_NE(out.find("[21;1H│"), std::string::npos) << visible(out);
    EXPECT_NE(out.find("[22;1H│"), std::string::npos);
    EXPECT_NE(out.find("[23;1H└"), std::string::npos) << "the box keeps its bottom line";
    EXPECT_NE(out.find("[24;1H[mA: Typeface Disk 1 (2/4)[K"), std::string::npos);
    EXPECT_EQ(out.find("[25;"), std::string::npos) << "nothing below the terminal";
    EXPECT_NE(out.rfind("[22;10H[?25h"), std::string::npos) << "the cursor on its row";
    // A change on a shown row goes to its place; a row that stops being frame only is brought
    // in by drawing everything again.
    screen.put(20, 5, 'X');
    EXPECT_EQ(visible(renderOnce(renderer, screen)),
              visible("[?25l[5;20H[0;37;40mX[22;10H[?25h"));
    screen.put(20, 23, 'Y');
    out = renderOnce(renderer, screen);
    EXPECT_EQ(out.rfind("[m[H[2J", 0), 0u) << visible(out);
    EXPECT_NE(out.find("Y"), std::string::npos);
}

TEST(AsciiGlyphs, FramesThroughTheLineDrawingSetTheRestByStandIns) {
    const std::string vt100 = "``aaffggjjkkllmmnnooppqqrrssttuuvvwwxxyyzz{{||}}~~";
    const std::string linux = "0\333a\261q\304x\263l\332";
    struct Case {
        uint8_t ch;
        const std::string& acsc;
        char sent;
        bool lineDrawing;
    };
    const std::string none;
    const Case cases[] = {
        {'A', vt100, 'A', false},
        {' ', vt100, ' ', false},
        {'~', vt100, '~', false},
        {0xC4, vt100, 'q', true},
        {0xCD, vt100, 'q', true},
        {0xB3, vt100, 'x', true},
        {0xBA, vt100, 'x', true},
        {0xDA, vt100, 'l', true},
        {0xC9, vt100, 'l', true},
        {0xBF, vt100, 'k', true},
        {0xC0, vt100, 'm', true},
        {0xD9, vt100, 'j', true},
        {0xC3, vt100, 't', true},
        {0xB4, vt100, 'u', true},
        {0xC1, vt100, 'v', true},
        {0xC2, vt100, 'w', true},
        {0xC5, vt100, 'n', true},
        {0xD8, vt100, 'n', true},
        {0xB1, vt100, 'a', true},
        {0xDB, vt100, 'a', true},
        {0xF8, vt100, 'f', true},
        {0xF1, vt100, 'g', true},
        {0x07, vt100, '~', true},
        {0x04, vt100, '`', true},
        // The terminal's own bytes for a figure, and a figure it lacks.
        {0xC4, linux, '\304', true},
        {0xDB, linux, '\333', true},
        {0xBF, linux, '+', false},
        // No line-drawing set at all.
        {0xC4, none, '-', false},
        {0xBA, none, '|', false},
        {0xC9, none, '+', false},
        {0xB0, none, '#', false},
        {0xF8, none, 'o', false},
        // Stand-ins.
        {0x01, vt100, 'o', false},
        {0x02, vt100, 'o', false},
        {0x11, vt100, '<', false},
        {0x10, vt100, '>', false},
        {0x18, vt100, '^', false},
        {0x19, vt100, 'v', false},
        {0x1A, vt100, '>', false},
        {0x1B, vt100, '<', false},
        {0x82, vt100, 'e', false},
        {0x8E, vt100, 'A', false},
        {0xA4, vt100, 'n', false},
        {0xE1, vt100, 'B', false},
        {0x00, vt100, ' ', false},
        {0xFF, vt100, ' ', false},
        {0x7F, vt100, '^', false},
    };
    for (const Case& t : cases) {
        AsciiGlyph g = asciiGlyph(t.ch, t.acsc);
        EXPECT_EQ(g.ch, t.sent) << std::hex << int(t.ch);
        EXPECT_EQ(g.lineDrawing, t.lineDrawing) << std::hex << int(t.ch);
    }
    for (int ch = 0; ch < 256; ++ch) { // nothing beyond ASCII is ever sent as itself
        AsciiGlyph g = asciiGlyph(static_cast<uint8_t>(ch), none);
        EXPECT_TRUE(g.ch >= 0x20 && g.ch < 0x7F) << std::hex << ch;
    }
}

TEST(TermRenderer, WithoutUtf8FramesGoInAndOutOfTheLineDrawingSet) {
    TermCaps caps = capsWithColors(8);
    caps.lineDrawOn = "\x1b(0";
    caps.lineDrawOff = "\x1b(B";
    caps.acsc = "qqxxllkk";
    Screen screen;
    const uint8_t row[] = {0xC9, 0xCD, 'K', 0x01, 0xBB};
    for (int i = 0; i < 5; ++i)
        screen.put(1 + i, 2, row[i]);
    TermRenderer renderer(caps, {false, false, true}, cp437Utf8);
    renderer.setStatusLine("A: Caf\xC3\xA9 (1/2)");
    renderer.setSize(80, 26);
    std::string out = renderOnce(renderer, screen);
    EXPECT_NE(out.find("\x1b[2;1H\x1b(0lq\x1b(BKo\x1b(0k\x1b(B "), std::string::npos)
        << visible(out);
    EXPECT_NE(out.find("A: Caf? (1/2)"), std::string::npos) << visible(out);
    for (unsigned char c : out)
        EXPECT_LT(c, 0x80) << "only ASCII is sent";
}

TEST(TermRenderer, FinalScreenAsLines) {
    Screen screen;
    screen.put(1, 1, 0xDA, 0x1F);
    screen.put(80, 25, 0xD9);
    TermRenderer renderer(capsWithColors(8), {}, cp437Utf8);
    std::string out;
    renderer.appendFinalScreen(screen.view, out);
    EXPECT_EQ(count(out, "\r\n"), 25u);
    EXPECT_EQ(out.rfind("\x1b[0;1;37;44m┌\x1b[0;37;40m ", 0), 0u) << visible(out.substr(0, 40));
    EXPECT_NE(out.find("┘\x1b[m\r\n"), std::string::npos);
    EXPECT_EQ(out.find("\x1b[1;1H"), std::string::npos) << "no cursor addressing";
}

} // namespace
} // namespace kz
