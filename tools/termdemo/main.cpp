// termdemo: draws all 256 code page 437 glyphs and all 16x16 attribute colours, and shows the
// BIOS key word of every key pressed. Esc twice in a row ends it. Used by the tmux test.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/terminal/terminal.h"

namespace {

constexpr int kColumns = 80, kRows = 25;

// The screen as 4000 bytes, row by row, with two bytes per cell: the character, then its
// attribute. It starts as blanks in attribute 07h.
struct Cells {
    uint8_t bytes[kColumns * kRows * 2];

    Cells() {
        for (int i = 0; i < kColumns * kRows; ++i) {
            bytes[2 * i] = ' ';
            bytes[2 * i + 1] = 0x07;
        }
    }
    void put(int column, int row, uint8_t ch, uint8_t attr) {
        // Columns and rows count from 1, so column 80 of row 25 gives 3998, the last pair. Nothing
        // is checked here; callers must stay within 80 by 25.
        int i = 2 * ((row - 1) * kColumns + (column - 1));
        bytes[i] = ch;
        bytes[i + 1] = attr;
    }
    void text(int column, int row, const std::string& s, uint8_t attr = 0x07) {
        // Text is cut off at column 80 instead of running on into the next row. The row itself is
        // not checked.
        for (size_t i = 0; i < s.size() && column + static_cast<int>(i) <= kColumns; ++i)
            put(column + static_cast<int>(i), row, static_cast<uint8_t>(s[i]), attr);
    }
};

const char kHex[] = "0123456789ABCDEF";

void drawTestScreen(Cells& cells) {
    cells.text(18, 1, "Terminal test: glyphs, colours and key words", 0x0F);
    cells.text(1, 2, "Glyphs 00h-FFh", 0x07);
    cells.text(40, 2, "Attributes: background x foreground", 0x07);
    // Each pass fills one row of both tables, rows 3 to 18. Glyph 41h has high 4 and low 1, so it
    // stands in row 7, column 6.
    for (int high = 0; high < 16; ++high) {
        int row = 3 + high;
        cells.put(1, row, static_cast<uint8_t>(kHex[high]), 0x07);
        cells.put(2, row, '_', 0x07);
        for (int low = 0; low < 16; ++low)
            cells.put(4 + 2 * low, row, static_cast<uint8_t>(high * 16 + low), 0x07);
        cells.put(40, row, static_cast<uint8_t>(kHex[high]), 0x07);
        for (int fg = 0; fg < 16; ++fg) {
            // The background takes the upper four bits. Background 1 with foreground 15 gives 1Fh,
            // shown as the digits 1F in row 4, columns 72 and 73.
            auto attr = static_cast<uint8_t>(high << 4 | fg);
            cells.put(42 + 2 * fg, row, static_cast<uint8_t>(kHex[high]), attr);
            cells.put(43 + 2 * fg, row, static_cast<uint8_t>(kHex[fg]), attr);
        }
    }
    cells.text(1, 20, "Keys:");
    cells.text(1, 23, "Press keys to see their BIOS words; Esc twice in a row ends.", 0x07);
    // The bottom row ends in the last cell, which must not scroll the terminal.
    cells.put(1, 25, 0xC0, 0x07);
    for (int column = 2; column < kColumns; ++column)
        cells.put(column, 25, 0xC4, 0x07);
    cells.put(kColumns, 25, 0xD9, 0x07);
}

std::string hexWord(uint16_t key) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "%04X", key);
    return buffer;
}

} // namespace

int main(int argc, char** argv) {
    bool mono = false, poll = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--mono") == 0) {
            mono = true;
        } else if (std::strcmp(argv[i], "--poll") == 0) { // ask with timeout 0, as keyWaiting does
            poll = true;
        } else {
            std::fprintf(stderr, "usage: termdemo [--mono] [--poll]\n");
            return 2;
        }
    }
    // The options are checked before the terminal is opened, so the usage message is printed to an
    // untouched screen.
    std::string error;
    auto terminal = kz::Terminal::open(mono, error);
    if (!terminal) {
        std::fprintf(stderr, "termdemo: %s\n", error.c_str());
        return 1;
    }
    Cells cells;
    drawTestScreen(cells);
    terminal->setStatusLine("Status line: shown below the 80x25 screen");

    std::vector<uint16_t> keys;
    for (;;) {
        std::string line;
        // Shows the last 14 keys at most. Each takes five characters, so the line is at most 70
        // long and the padding count 74 - size, which is unsigned, cannot wrap. Padded to 74 it
        // fills columns 7 to 80 and wipes older text.
        size_t first = keys.size() > 14 ? keys.size() - 14 : 0;
        for (size_t i = first; i < keys.size(); ++i)
            line += hexWord(keys[i]) + " ";
        cells.text(7, 20, line + std::string(74 - line.size(), ' '));
        std::string last = keys.empty() ? "Last: none" : "Last: " + hexWord(keys.back());
        cells.text(1, 21, last + "  ");
        terminal->render({cells.bytes, static_cast<int>(last.size()) + 2, 21, true});

        uint16_t key = terminal->waitKey(poll ? 0 : -1);
        // Checked before the key, because a zero key would otherwise be taken as an idle poll or
        // as closed input, and the signal would be lost.
        if (const int sig = terminal->endingSignal(); sig != 0) {
            // Asked to end: the terminal put back, then ended by that signal.
            terminal.reset();
            // With the default action back, raise ends the process by the signal itself, so the
            // parent sees that instead of an exit status. No destructors run then, hence the reset
            // first.
            std::signal(sig, SIG_DFL);
            std::raise(sig);
        }
        // When polling, a zero is taken as no key yet; the short sleep keeps the loop from using a
        // whole processor.
        if (key == 0 && poll) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
        }
        if (key == 0) break; // input closed
        // Compared before the key is added, or a single Esc would match itself. Esc, A, Esc goes
        // on; Esc, Esc ends, with both recorded.
        bool secondEsc = key == 0x011B && !keys.empty() && keys.back() == 0x011B;
        keys.push_back(key);
        if (secondEsc) break;
    }
    // Fifteen characters and 60 blanks cover the whole 60-character prompt that stood in this row.
    cells.text(1, 23, "termdemo ended." + std::string(60, ' '));
    terminal->render({cells.bytes, 1, 24, true});
    return 0;
}
