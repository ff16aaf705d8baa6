#include "platform/terminal/term_renderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>

#include "platform/cp437.h"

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
    EXPECT_NE(out.find("at least 80 columns and 25 rows"), std::string::npos) << visible(out);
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
    renderer.setStatusLine("Drive A: Disk 1");
    EXPECT_EQ(visible(renderOnce(renderer, screen)), "") << "no room on 25 rows";

    renderer.setSize(100, 30);
    std::string out = renderOnce(renderer, screen);
    EXPECT_NE(out.find("\x1b[26;1H\x1b[mDrive A: Disk 1\x1b[K"), std::string::npos) << visible(out);
    EXPECT_EQ(visible(renderOnce(renderer, screen)), "");

    renderer.setStatusLine("bad\x1b[2Jtext\n");
    EXPECT_EQ(visible(renderOnce(renderer, screen)), visible("\x1b[26;1H\x1b[mbad [2Jtext \x1b[K"));

    renderer.setSize(80, 26);
    renderer.setStatusLine(std::string(79, '-') + "─→end");
    out = renderOnce(renderer, screen);
    EXPECT_NE(out.find(std::string(79, '-') + "─\x1b[K"), std::string::npos)
        << "cut at 80 characters: " << visible(out);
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
