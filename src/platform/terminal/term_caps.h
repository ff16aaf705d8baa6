// What the renderer and the terminal need to know about the terminal type: the escape
// strings of its modes, its colour count and the key sequences its terminfo entry names.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/terminal/key_decoder.h"

namespace kz {

struct TermCaps {
    std::string name;
    int colors = 8; // fewer than 8: attributes are drawn as on a monochrome screen
    std::string clear = "\x1b[H\x1b[2J";
    std::string attrsOff = "\x1b[m";
    std::string cursorHide = "\x1b[?25l";
    std::string cursorShow = "\x1b[?25h";
    std::string altScreenOn, altScreenOff; // empty: the terminal has no alternate screen
    std::string keypadOn, keypadOff;
    std::string wrapOff = "\x1b[?7l", wrapOn = "\x1b[?7h";
    // The line-drawing set (terminfo smacs, rmacs, enacs, acsc); empty: the terminal has none.
    std::string lineDrawOn, lineDrawOff, lineDrawEnable, acsc;
    // Whether the terminal takes the window-size request CSI 8;ROWS;COLUMNS t (xterm's).
    bool resizable = false;
    std::vector<std::pair<std::string, TermKey>>
        keys; // from terminfo; the built-ins cover the rest
};

// The built-in description of the xterm, linux, screen, tmux and rxvt families (by the start
// of the name); false for other names.
bool builtinTermCaps(std::string_view term, TermCaps& caps);

// From the terminfo entry of `term` when there is one, else built in. False with a message
// when the terminal cannot be driven: no name, "dumb", unknown, or one whose cursor addressing
// is not the ANSI form that every supported family uses.
bool loadTermCaps(const std::string& term, TermCaps& caps, std::string& error);

} // namespace kz
