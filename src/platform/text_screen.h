// The 80x25 text screen: a 4000-byte buffer of (character, attribute) cells and the text console
// that writes into it at the cursor, inside an output window, in the current colours.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kz {

class TextScreen {
  public:
    static constexpr int columns = 80;
    static constexpr int rows = 25;
    static constexpr int bufferSize = columns * rows * 2;

    TextScreen();

    // Interrupt 10h service 00h, modes 2 and 3: cleared screen, whole-screen window, grey on black.
    void setVideoMode(int mode);
    int videoMode() const { return mode_; }
    // Interrupt 10h service 01h; bit 5 of the high byte hides the cursor.
    void setCursorShape(uint16_t cx) { cursorShape_ = cx; }
    uint16_t cursorShape() const { return cursorShape_; }
    bool cursorVisible() const { return (cursorShape_ & 0x2000) == 0; }

    // The screen buffer, addressed as on the adapter: cell (c, r) at 2 * (80 * (r - 1) + (c - 1)).
    uint8_t* buffer() { return cells_; }
    const uint8_t* buffer() const { return cells_; }
    uint8_t charAt(int column, int row) const { return cells_[offset(column, row)]; }
    uint8_t attrAt(int column, int row) const { return cells_[offset(column, row) + 1]; }
    // One row's characters (80 bytes, code page 437).
    std::string rowText(int row) const;

    // Console. Window coordinates are whole-screen columns and rows, 1-based and inclusive;
    // cursor positions given to gotoXY and read by whereX/whereY are relative to the window.
    void window(int left, int top, int right, int bottom);
    int windowLeft() const { return left_; }
    int windowTop() const { return top_; }
    int windowRight() const { return right_; }
    int windowBottom() const { return bottom_; }
    void gotoXY(int column, int row); // ignored when outside the window
    int whereX() const { return curX_ - left_ + 1; }
    int whereY() const { return curY_ - top_ + 1; }
    // The cursor on the whole screen.
    int cursorColumn() const { return curX_; }
    int cursorRow() const { return curY_; }

    void setAttribute(uint8_t attr) { attr_ = attr; }
    uint8_t attribute() const { return attr_; }
    void textColor(int color);      // 0-15, +128 blinks
    void textBackground(int color); // 0-7

    void clearWindow();      // blanks in the current colours; cursor to the window's top left
    void clearToEndOfLine(); // from the cursor to the window's right edge
    void write(std::string_view text); // code page 437 characters, wrapping and scrolling
    void newLine();                    // start of the next window row, scrolling at the bottom

  private:
    static int offset(int column, int row) { return 2 * (columns * (row - 1) + (column - 1)); }
    void putChar(uint8_t ch);
    void scrollUp();

    uint8_t cells_[bufferSize];
    int mode_ = 3;
    uint16_t cursorShape_ = 0x0607;
    int left_ = 1, top_ = 1, right_ = columns, bottom_ = rows;
    int curX_ = 1, curY_ = 1;
    uint8_t attr_ = 0x07;
};

// The screen as text: "cursor C,R visible|hidden", then the 25 rows as UTF-8 glyphs without
// trailing blanks, then with `attributes` 25 rows of attribute bytes in hexadecimal.
std::string screenText(const TextScreen& screen, bool attributes);

// What keeps the screens of a run (the screen log, the pictures): told the screen before every
// key the program is given and once at the end.
class ScreenObserver {
  public:
    virtual ~ScreenObserver() = default;
    // `moment`: "before Enter", "at exit".
    virtual void record(const TextScreen& screen, const std::string& moment) = 0;
    // Why keeping the screens stopped, or empty; told after the run.
    virtual std::string failure() const = 0;
};

} // namespace kz
