#include "platform/terminal/term_renderer.h"

#include <algorithm>

namespace kz {

namespace {

// BIOS colour numbers have blue in bit 0 and red in bit 2; ANSI the other way round.
int ansiColor(int bios) {
    return ((bios & 1) << 2) | (bios & 2) | ((bios & 4) >> 2);
}

void appendNumber(std::string& out, int n) {
    out += std::to_string(n);
}

} // namespace

TermRenderer::TermRenderer(const TermCaps& caps, RenderOptions options, GlyphFunction glyph)
    : caps_(caps), glyph_(glyph) {
    buildPens(caps, options);
}

void TermRenderer::buildPens(const TermCaps& caps, RenderOptions options) {
    bool mono = options.mono || caps.colors < 8;
    bool sixteen = caps.colors >= 16;
    for (int attr = 0; attr < 256; ++attr) {
        std::string p = "\x1b[0";
        auto add = [&p](int n) {
            p += ';';
            appendNumber(p, n);
        };
        int fg = attr & 0x0F, bg = (attr >> 4) & 7;
        bool bit7 = (attr & 0x80) != 0;
        if (mono) {
            // A monochrome adapter: 00h/08h/80h/88h show nothing, 70h is reverse video,
            // foreground 1 underlines, bit 3 brightens, bit 7 blinks, all else is normal.
            if ((attr & 0x77) == 0) {
                invisible_[attr] = true;
            } else {
                if (fg & 8) add(1);
                if (bg == 7 && (fg & 7) == 0)
                    add(7);
                else if ((fg & 7) == 1)
                    add(4);
                if (bit7) add(5);
            }
        } else {
            bool brightBg = bit7 && options.blinkAsBrightBackground;
            if (bit7 && !brightBg) add(5);
            if (fg & 8) {
                if (sixteen) {
                    add(90 + ansiColor(fg & 7));
                } else {
                    add(1);
                    add(30 + ansiColor(fg & 7));
                }
            } else {
                add(30 + ansiColor(fg));
            }
            // Bright backgrounds exist on 16-colour terminals only; elsewhere they are dropped.
            add((brightBg && sixteen ? 100 : 40) + ansiColor(bg));
        }
        p += 'm';
        sgr_[attr] = std::move(p);
    }
}

void TermRenderer::setSize(int columns, int rows) {
    columns_ = columns;
    rows_ = rows;
    full_ = true;
    messageShown_ = false;
}

void TermRenderer::setStatusLine(std::string_view utf8) {
    // Only printable text: a control byte could move the cursor or change modes.
    std::string clean;
    for (char c : utf8)
        clean += (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? ' ' : c;
    if (clean == status_) return;
    status_ = std::move(clean);
    statusDirty_ = true;
}

void TermRenderer::moveTo(int row, int column, std::string& out) {
    if (row == row_ && column == column_) return;
    out += "\x1b[";
    appendNumber(out, row);
    out += ';';
    appendNumber(out, column);
    out += 'H';
    row_ = row;
    column_ = column;
}

void TermRenderer::hideCursor(std::string& out) {
    if (cursorShown_ == 0) return;
    out += caps_.cursorHide;
    cursorShown_ = 0;
}

void TermRenderer::usePen(uint8_t attr, std::string& out) {
    if (pen_ == attr) return;
    out += sgr_[attr];
    pen_ = attr;
}

void TermRenderer::appendCell(uint8_t ch, uint8_t attr, std::string& out) {
    usePen(attr, out);
    out += invisible_[attr] ? " " : glyph_(ch);
}

void TermRenderer::render(const ScreenView& view, std::string& out) {
    if (tooSmall()) {
        if (messageShown_) return;
        const std::string lines[] = {
            "The terminal is " + std::to_string(columns_) + " columns by " + std::to_string(rows_) +
                " rows.",
            "This program needs at least 80 columns and 25 rows.",
            "Enlarge the window to go on.",
        };
        out += caps_.attrsOff;
        out += caps_.clear;
        out += caps_.cursorHide;
        for (int i = 0; i < 3 && i < rows_; ++i) {
            out += "\x1b[";
            appendNumber(out, i + 1);
            out += ";1H";
            out += lines[i].substr(0, static_cast<size_t>(std::max(columns_, 0)));
        }
        messageShown_ = true;
        full_ = true;
        return;
    }

    bool full = full_;
    full_ = false;
    if (full) {
        out += caps_.attrsOff;
        out += caps_.clear;
        pen_ = -1;
        row_ = column_ = 0;
        cursorShown_ = -1;
        statusDirty_ = true;
    }

    for (int row = 1; row <= screenRows; ++row) {
        for (int column = 1; column <= screenColumns; ++column) {
            size_t i = static_cast<size_t>(((row - 1) * screenColumns + (column - 1)) * 2);
            uint8_t ch = view.cells[i], attr = view.cells[i + 1];
            if (!full && shown_[i] == ch && shown_[i + 1] == attr) continue;
            hideCursor(out); // no cursor flickering over the cells being drawn
            moveTo(row, column, out);
            appendCell(ch, attr, out);
            // With automatic margins off the cursor stays on the terminal's last column.
            column_ = column < columns_ ? column + 1 : 0;
            shown_[i] = ch;
            shown_[i + 1] = attr;
        }
    }

    if (statusDirty_ && rows_ > screenRows) {
        hideCursor(out);
        moveTo(screenRows + 1, 1, out);
        out += caps_.attrsOff;
        pen_ = -1;
        // Cut to the terminal's width, counting characters rather than UTF-8 bytes.
        int shown = 0;
        size_t end = 0;
        for (; end < status_.size(); ++end) {
            bool lead = (static_cast<unsigned char>(status_[end]) & 0xC0) != 0x80;
            if (lead && ++shown > columns_) break;
        }
        out.append(status_, 0, end);
        out += "\x1b[K";
        column_ = 0;
    }
    statusDirty_ = false;

    if (view.cursorVisible) {
        moveTo(std::clamp(view.cursorRow, 1, screenRows),
               std::clamp(view.cursorColumn, 1, screenColumns), out);
        if (cursorShown_ != 1) {
            out += caps_.cursorShow;
            cursorShown_ = 1;
        }
    } else {
        hideCursor(out);
    }
}

void TermRenderer::appendFinalScreen(const ScreenView& view, std::string& out) {
    for (int row = 0; row < screenRows; ++row) {
        pen_ = -1;
        for (int column = 0; column < screenColumns; ++column) {
            size_t i = static_cast<size_t>((row * screenColumns + column) * 2);
            appendCell(view.cells[i], view.cells[i + 1], out);
        }
        out += caps_.attrsOff;
        out += "\r\n";
    }
    pen_ = -1;
    row_ = column_ = 0;
}

} // namespace kz
