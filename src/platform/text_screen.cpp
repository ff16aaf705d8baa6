/*
 * Holds an 80x25 grid of character and attribute bytes and turns console output into writes to it.
 * Text goes byte by byte through putChar, which stores a cell and moves the cursor; past the
 * window's right edge newLine takes over, and on the window's last row it calls scrollUp. These
 * steps share the window, the cursor and the current attribute, so a window or colour must be set
 * before the output meant for it. screenText reads the finished cells back as UTF-8 text.
 */
#include "platform/text_screen.h"

#include <algorithm>
#include <cstring>

#include "platform/cp437.h"

namespace kz {

TextScreen::TextScreen() {
    setVideoMode(3);
}

// The attribute and the full window are set before clearWindow, which blanks just the window in
// the current colours. The constructor relies on this call too, since cells_ has no initial value
// of its own.
void TextScreen::setVideoMode(int mode) {
    mode_ = mode;
    attr_ = 0x07;
    window(1, 1, columns, rows);
    clearWindow();
    cursorShape_ = 0x0607;
}

std::string TextScreen::rowText(int row) const {
    std::string text(columns, ' ');
    for (int c = 1; c <= columns; ++c)
        text[c - 1] = static_cast<char>(charAt(c, row));
    return text;
}

void TextScreen::window(int left, int top, int right, int bottom) {
    if (left < 1 || top < 1 || right > columns || bottom > rows || left > right || top > bottom)
        return;
    left_ = left;
    top_ = top;
    right_ = right;
    bottom_ = bottom;
    curX_ = left_;
    curY_ = top_;
}

void TextScreen::gotoXY(int column, int row) {
    int x = left_ + column - 1;
    int y = top_ + row - 1;
    if (column < 1 || row < 1 || x > right_ || y > bottom_) return;
    curX_ = x;
    curY_ = y;
}

void TextScreen::textColor(int color) {
    // The background in bits 4-6 stays, while blink is rewritten by each call: with 17h in force,
    // 143 (128 + 15) gives 9Fh and a plain 15 gives 1Fh.
    attr_ = static_cast<uint8_t>((attr_ & 0x70) | (color & 0x0F) | ((color & 0x80) ? 0x80 : 0));
}

void TextScreen::textBackground(int color) {
    attr_ = static_cast<uint8_t>((attr_ & 0x8F) | ((color & 0x07) << 4));
}

void TextScreen::clearWindow() {
    for (int r = top_; r <= bottom_; ++r)
        for (int c = left_; c <= right_; ++c) {
            cells_[offset(c, r)] = ' ';
            cells_[offset(c, r) + 1] = attr_;
        }
    curX_ = left_;
    curY_ = top_;
}

void TextScreen::clearToEndOfLine() {
    for (int c = curX_; c <= right_; ++c) {
        cells_[offset(c, curY_)] = ' ';
        cells_[offset(c, curY_) + 1] = attr_;
    }
}

void TextScreen::scrollUp() {
    // Rows are copied from the top down, so each source row is still intact when it is read. A
    // one-row window copies nothing and is just blanked.
    for (int r = top_; r < bottom_; ++r)
        std::memcpy(&cells_[offset(left_, r)], &cells_[offset(left_, r + 1)],
                    static_cast<size_t>(2 * (right_ - left_ + 1)));
    for (int c = left_; c <= right_; ++c) {
        cells_[offset(c, bottom_)] = ' ';
        cells_[offset(c, bottom_) + 1] = attr_;
    }
}

void TextScreen::newLine() {
    curX_ = left_;
    if (curY_ < bottom_) {
        ++curY_;
    } else {
        scrollUp();
    }
}

// Output passing the window's last column continues on the next row; passing the last cell of
// the window scrolls it at once, which is why nothing may be written into the bottom-right cell.
void TextScreen::putChar(uint8_t ch) {
    cells_[offset(curX_, curY_)] = ch;
    cells_[offset(curX_, curY_) + 1] = attr_;
    if (++curX_ > right_) newLine();
}

// Carriage return and line feed bytes are stored as characters too and start no new row.
void TextScreen::write(std::string_view text) {
    for (char c : text)
        putChar(static_cast<uint8_t>(c));
}

std::string screenText(const TextScreen& screen, bool attributes) {
    std::string out = "cursor " + std::to_string(screen.cursorColumn()) + "," +
                      std::to_string(screen.cursorRow()) +
                      (screen.cursorVisible() ? " visible\n" : " hidden\n");
    for (int r = 1; r <= TextScreen::rows; ++r) {
        std::string row = screen.rowText(r);
        size_t end = row.find_last_not_of(' ');
        row.resize(end == std::string::npos ? 0 : end + 1);
        out += cp437ToUtf8(row);
        out += '\n';
    }
    if (attributes) {
        static const char hex[] = "0123456789ABCDEF";
        for (int r = 1; r <= TextScreen::rows; ++r) {
            for (int c = 1; c <= TextScreen::columns; ++c) {
                uint8_t a = screen.attrAt(c, r);
                out += hex[a >> 4];
                out += hex[a & 15];
            }
            out += '\n';
        }
    }
    return out;
}

} // namespace kz
