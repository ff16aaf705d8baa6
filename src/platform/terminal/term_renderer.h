// Draws 80x25 text screens on a terminal by sending only what changed since the last
// drawing. Writes into a string, so the output can be checked without a terminal.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/terminal/term_caps.h"
#include "platform/terminal/terminal.h"

namespace kz {

using GlyphFunction = const char* (*)(uint8_t); // UTF-8 glyph of a code page 437 byte

struct RenderOptions {
    bool mono = false;                    // monochrome attributes: underline, bright, reverse
    bool blinkAsBrightBackground = false; // attribute bit 7 brightens the background
};

class TermRenderer {
  public:
    static constexpr int screenColumns = 80, screenRows = 25;

    TermRenderer(const TermCaps& caps, RenderOptions options, GlyphFunction glyph);

    // The terminal's size; the next render draws everything.
    void setSize(int columns, int rows);
    // The terminal no longer shows what was drawn (resumed, cleared): the next render draws
    // everything.
    void invalidate() { full_ = true; }
    void setStatusLine(std::string_view utf8);
    bool tooSmall() const { return columns_ < screenColumns || rows_ < screenRows; }

    // Appends what brings the terminal from its last drawing to `view`.
    void render(const ScreenView& view, std::string& out);
    // Appends the screen as 25 lines of text in their colours, each ending in CR LF, for the
    // normal screen after the alternate one is left.
    void appendFinalScreen(const ScreenView& view, std::string& out);

  private:
    void moveTo(int row, int column, std::string& out);
    void usePen(uint8_t attr, std::string& out);
    void hideCursor(std::string& out);
    void appendCell(uint8_t ch, uint8_t attr, std::string& out);
    void buildPens(const TermCaps& caps, RenderOptions options);

    TermCaps caps_;
    GlyphFunction glyph_;
    std::array<std::string, 256> sgr_;  // SGR sequence of each attribute
    std::array<bool, 256> invisible_{}; // monochrome attributes that show nothing
    std::array<uint8_t, screenColumns * screenRows * 2> shown_{}; // what the terminal shows
    std::string status_;
    int columns_ = screenColumns, rows_ = screenRows;
    bool full_ = true, statusDirty_ = true, messageShown_ = false;
    int pen_ = -1;             // attribute in effect, -1 unknown
    int row_ = 0, column_ = 0; // terminal cursor, 0 unknown
    int cursorShown_ = -1;     // 1 shown, 0 hidden, -1 unknown
};

} // namespace kz
