// Draws 80x25 text screens on a terminal by sending only what changed since the last
// drawing. Writes into a string, so the output can be checked without a terminal.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/terminal/term_caps.h"
#include "platform/terminal/terminal.h"

namespace kz {

using GlyphFunction = const char* (*)(uint8_t); // UTF-8 glyph of a code page 437 byte

struct RenderOptions {
    bool mono = false;                    // monochrome attributes: underline, bright, reverse
    bool blinkAsBrightBackground = false; // attribute bit 7 brightens the background
    bool ascii = false; // no UTF-8: the terminal's line-drawing set and ASCII stand-ins
};

// Which of the 25 screen rows a terminal of `terminalRows` rows shows, top to bottom, and on
// which terminal row the status line stands (0: none). With more than 25 rows, all of them
// and the status line below. With fewer (or with a status line on 25), rows that hold only
// blanks and frame lines are left out from the bottom up until the screen fits, the cursor's
// row (`cursorRow`, 0 when hidden) always kept; the status line takes the place of one such
// row when there is one to spare. When that is not enough, the rows left are shown as a window
// of consecutive ones that holds the cursor, or else `focusRow` (the last row that changed;
// 0 for none), starting from `previousTop` (the screen row the last window began with) and
// moved only as far as it must.
struct RowLayout {
    std::vector<int> screenRows;
    int statusRow = 0;
    bool operator==(const RowLayout&) const = default;
};
RowLayout layoutRows(const uint8_t* cells, int terminalRows, bool status, int cursorRow,
                     int focusRow, int previousTop);

class TermRenderer {
  public:
    static constexpr int screenColumns = 80, screenRows = 25;
    // Below this the screen is not drawn: a message asks for a larger terminal.
    static constexpr int minimumRows = 20;

    TermRenderer(const TermCaps& caps, RenderOptions options, GlyphFunction glyph);

    // The terminal's size; the next render draws everything.
    void setSize(int columns, int rows);
    // The terminal no longer shows what was drawn (resumed, cleared): the next render draws
    // everything.
    void invalidate() { full_ = true; }
    void setStatusLine(std::string_view utf8);
    bool tooSmall() const { return columns_ < screenColumns || rows_ < minimumRows; }

    // Appends what brings the terminal from its last drawing to `view`.
    void render(const ScreenView& view, std::string& out);
    // Appends the screen as 25 lines of text in their colours, each ending in CR LF, for the
    // normal screen after the alternate one is left.
    void appendFinalScreen(const ScreenView& view, std::string& out);

  private:
    void moveTo(int row, int column, std::string& out);
    void usePen(uint8_t attr, std::string& out);
    void hideCursor(std::string& out);
    void lineDrawing(bool on, std::string& out);
    void appendCell(uint8_t ch, uint8_t attr, std::string& out);
    void buildPens(const TermCaps& caps, RenderOptions options);
    void buildGlyphs(const TermCaps& caps, RenderOptions options, GlyphFunction glyph);

    TermCaps caps_;
    std::array<std::string, 256> glyph_; // what draws each character byte
    std::array<bool, 256> lineDrawn_{};  // ... inside the line-drawing mode
    bool ascii_ = false;
    std::array<std::string, 256> sgr_;  // SGR sequence of each attribute
    std::array<bool, 256> invisible_{}; // monochrome attributes that show nothing
    std::array<uint8_t, screenColumns * screenRows * 2> shown_{}; // what the terminal shows
    std::string status_;
    int columns_ = screenColumns, rows_ = screenRows;
    RowLayout layout_;
    std::array<int, screenRows + 1> terminalRowOf_{}; // 0: the screen row is not shown
    bool full_ = true, statusDirty_ = true, messageShown_ = false;
    int pen_ = -1;             // attribute in effect, -1 unknown
    int row_ = 0, column_ = 0; // terminal cursor, 0 unknown
    int cursorShown_ = -1;     // 1 shown, 0 hidden, -1 unknown
    int lineDrawing_ = -1;     // 1 in the line-drawing mode, 0 not, -1 unknown
};

} // namespace kz
