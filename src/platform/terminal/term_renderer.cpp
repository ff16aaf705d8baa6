#include "platform/terminal/term_renderer.h"

#include <algorithm>

#include "platform/terminal/ascii_glyphs.h"
#include "platform/text_escape.h"

namespace kz {

namespace {

// BIOS colour numbers have blue in bit 0 and red in bit 2; ANSI the other way round.
int ansiColor(int bios) {
    return ((bios & 1) << 2) | (bios & 2) | ((bios & 4) >> 2);
}

void appendNumber(std::string& out, int n) {
    out += std::to_string(n);
}

// A row that carries nothing but blanks and frame lines, all on one background: a bar of
// blanks in another colour than the frame (a highlighted choice) says something.
bool onlyFrame(const uint8_t* cells, int row) {
    const uint8_t* r = cells + (row - 1) * TermRenderer::screenColumns * 2;
    int background = -1;
    for (int c = 0; c < TermRenderer::screenColumns; ++c) {
        uint8_t ch = r[c * 2], attr = r[c * 2 + 1];
        bool frame = ch >= 0xB3 && ch <= 0xDA;
        if (!frame && ch != ' ' && ch != 0 && ch != 0xFF) return false;
        if (background >= 0 && background != (attr & 0xF0)) return false;
        background = attr & 0xF0;
    }
    return true;
}

// A row between a box's sides: blanks and vertical lines only. Such rows give way before the
// rows that draw a box's top or bottom line, so that a box keeps its outline.
bool onlySides(const uint8_t* cells, int row) {
    const uint8_t* r = cells + (row - 1) * TermRenderer::screenColumns * 2;
    for (int c = 0; c < TermRenderer::screenColumns; ++c) {
        const uint8_t ch = r[c * 2];
        if (ch != ' ' && ch != 0 && ch != 0xFF && ch != 0xB3 && ch != 0xBA) return false;
    }
    return true;
}

} // namespace

RowLayout layoutRows(const uint8_t* cells, int terminalRows, bool status, int cursorRow,
                     int focusRow, int previousTop) {
    constexpr int all = TermRenderer::screenRows;
    RowLayout layout;
    for (int r = 1; r <= all; ++r)
        layout.screenRows.push_back(r);
    if (terminalRows > all) {
        layout.statusRow = all + 1;
        return layout;
    }
    if (terminalRows == all && !status) return layout;
    // What may be left out, bottom up: rows between a box's sides first, then frame lines.
    std::vector<int> spare, lines;
    for (int r = all; r >= 1; --r)
        if (r != cursorRow && onlyFrame(cells, r))
            (onlySides(cells, r) ? spare : lines).push_back(r);
    spare.insert(spare.end(), lines.begin(), lines.end());
    auto without = [&](size_t count) {
        std::vector<int> rows;
        for (int r = 1; r <= all; ++r)
            if (std::find(spare.begin(), spare.begin() + static_cast<long>(count), r) ==
                spare.begin() + static_cast<long>(count))
                rows.push_back(r);
        return rows;
    };
    for (int withStatus = status ? 1 : 0; withStatus >= 0; --withStatus) {
        const int room = terminalRows - withStatus;
        const size_t drop = static_cast<size_t>(std::max(0, all - room));
        if (drop <= spare.size()) {
            layout.screenRows = without(drop);
            layout.statusRow = withStatus ? terminalRows : 0;
            return layout;
        }
    }
    // Still too many: a window over what is left.
    std::vector<int> rows = without(spare.size());
    const size_t height = static_cast<size_t>(std::max(terminalRows, 1));
    size_t top = 0;
    while (top < rows.size() && rows[top] < previousTop)
        ++top;
    top = std::min(top, rows.size() - height);
    const int target = cursorRow > 0 ? cursorRow : focusRow;
    if (target > 0) {
        size_t at = 0;
        while (at + 1 < rows.size() && rows[at] < target)
            ++at;
        if (at < top) top = at;
        if (at >= top + height) top = at + 1 - height;
    }
    layout.screenRows.assign(rows.begin() + static_cast<long>(top),
                             rows.begin() + static_cast<long>(top + height));
    layout.statusRow = 0;
    return layout;
}

TermRenderer::TermRenderer(const TermCaps& caps, RenderOptions options, GlyphFunction glyph)
    : caps_(caps), ascii_(options.ascii) {
    buildPens(caps, options);
    buildGlyphs(caps, options, glyph);
}

void TermRenderer::buildGlyphs(const TermCaps& caps, RenderOptions options, GlyphFunction glyph) {
    // Without a way into the line-drawing set the terminal has none.
    const bool lineSet = !caps.lineDrawOn.empty() && !caps.lineDrawOff.empty();
    for (int ch = 0; ch < 256; ++ch) {
        if (!options.ascii) {
            glyph_[ch] = glyph(static_cast<uint8_t>(ch));
            continue;
        }
        AsciiGlyph g = asciiGlyph(static_cast<uint8_t>(ch), lineSet ? caps.acsc : "");
        glyph_[ch] = std::string(1, g.ch);
        lineDrawn_[ch] = g.lineDrawing;
    }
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
    // The line names diskettes by their labels: only printable text, since a control byte
    // could move the cursor or change modes. Without UTF-8, a character beyond ASCII is a
    // question mark.
    std::string clean;
    for (const char ch : escapedText(utf8)) {
        const auto c = static_cast<unsigned char>(ch);
        if (ascii_ && c >= 0x80) {
            if ((c & 0xC0) != 0x80) clean += '?';
            continue;
        }
        clean += ch;
    }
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
    // On some terminals the line-drawing mode is itself an SGR attribute.
    if (lineDrawing_ == 1) lineDrawing_ = -1;
}

void TermRenderer::lineDrawing(bool on, std::string& out) {
    if (lineDrawing_ == (on ? 1 : 0)) return;
    out += on ? caps_.lineDrawOn : caps_.lineDrawOff;
    lineDrawing_ = on ? 1 : 0;
}

void TermRenderer::appendCell(uint8_t ch, uint8_t attr, std::string& out) {
    usePen(attr, out);
    if (invisible_[attr]) ch = ' ';
    if (ascii_) lineDrawing(lineDrawn_[ch], out);
    out += glyph_[ch];
}

void TermRenderer::render(const ScreenView& view, std::string& out) {
    if (tooSmall()) {
        if (messageShown_) return;
        const std::string lines[] = {
            "The terminal is " + std::to_string(columns_) + " columns by " + std::to_string(rows_) +
                " rows.",
            "This program needs at least 80 columns and " + std::to_string(minimumRows) + " rows.",
            "Enlarge the window to go on, or press Esc or Ctrl-C to leave.",
        };
        out += caps_.attrsOff;
        out += caps_.clear;
        out += caps_.cursorHide;
        lineDrawing_ = -1;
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

    // The lowest row that differs from what the terminal shows, for a window to follow.
    int focusRow = 0;
    for (int row = screenRows; row >= 1 && focusRow == 0 && !full_; --row) {
        const size_t from = static_cast<size_t>((row - 1) * screenColumns * 2);
        if (!std::equal(view.cells + from, view.cells + from + screenColumns * 2,
                        shown_.begin() + static_cast<long>(from)))
            focusRow = row;
    }
    RowLayout layout =
        layoutRows(view.cells, rows_, !status_.empty(), view.cursorVisible ? view.cursorRow : 0,
                   focusRow, layout_.screenRows.empty() ? 1 : layout_.screenRows.front());
    if (!(layout == layout_)) {
        layout_ = std::move(layout);
        terminalRowOf_.fill(0);
        for (size_t i = 0; i < layout_.screenRows.size(); ++i)
            terminalRowOf_[static_cast<size_t>(layout_.screenRows[i])] = static_cast<int>(i) + 1;
        full_ = true;
    }

    bool full = full_;
    full_ = false;
    if (full) {
        out += caps_.attrsOff;
        out += caps_.clear;
        pen_ = -1;
        row_ = column_ = 0;
        cursorShown_ = -1;
        lineDrawing_ = -1;
        statusDirty_ = true;
    }

    for (int row : layout_.screenRows) {
        const int terminalRow = terminalRowOf_[static_cast<size_t>(row)];
        for (int column = 1; column <= screenColumns; ++column) {
            size_t i = static_cast<size_t>(((row - 1) * screenColumns + (column - 1)) * 2);
            uint8_t ch = view.cells[i], attr = view.cells[i + 1];
            if (!full && shown_[i] == ch && shown_[i + 1] == attr) continue;
            hideCursor(out); // no cursor flickering over the cells being drawn
            moveTo(terminalRow, column, out);
            appendCell(ch, attr, out);
            // With automatic margins off the cursor stays on the terminal's last column.
            column_ = column < columns_ ? column + 1 : 0;
            shown_[i] = ch;
            shown_[i + 1] = attr;
        }
    }
    if (ascii_) lineDrawing(false, out);

    if (statusDirty_ && layout_.statusRow > 0) {
        hideCursor(out);
        moveTo(layout_.statusRow, 1, out);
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

    const int cursorRow =
        terminalRowOf_[static_cast<size_t>(std::clamp(view.cursorRow, 1, screenRows))];
    if (view.cursorVisible && cursorRow > 0) {
        moveTo(cursorRow, std::clamp(view.cursorColumn, 1, screenColumns), out);
        if (cursorShown_ != 1) {
            out += caps_.cursorShow;
            cursorShown_ = 1;
        }
    } else {
        hideCursor(out);
    }
}

void TermRenderer::appendFinalScreen(const ScreenView& view, std::string& out) {
    lineDrawing_ = -1;
    for (int row = 0; row < screenRows; ++row) {
        pen_ = -1;
        for (int column = 0; column < screenColumns; ++column) {
            size_t i = static_cast<size_t>((row * screenColumns + column) * 2);
            appendCell(view.cells[i], view.cells[i + 1], out);
        }
        if (ascii_) lineDrawing(false, out);
        out += caps_.attrsOff;
        out += "\r\n";
    }
    pen_ = -1;
    row_ = column_ = 0;
}

} // namespace kz
