// Code page 437 on a terminal whose locale has no UTF-8: frames and blocks through the
// terminal's own line-drawing set, everything else by an ASCII stand-in.
#pragma once

#include <cstdint>
#include <string_view>

namespace kz {

struct AsciiGlyph {
    char ch;          // the byte to send
    bool lineDrawing; // sent inside the terminal's line-drawing mode (smacs ... rmacs)
};

// How `ch` is drawn. `acsc` is the terminal's terminfo acsc string: pairs of a VT100 figure
// name ('q' horizontal line, 'x' vertical line, 'l' 'k' 'm' 'j' corners, 't' 'u' 'v' 'w' tees,
// 'n' cross, 'a' checkerboard, '0' block, ...) and the byte that draws it. A figure the
// terminal lacks, and every character that has none, is an ASCII stand-in. Double and mixed
// lines are drawn as single ones; 20h-7Eh stay as they are.
AsciiGlyph asciiGlyph(uint8_t ch, std::string_view acsc);

// The charset of the locale the program runs in: true unless it is known and not UTF-8.
// Sets the program's LC_CTYPE from the environment as a side effect; `environmentName` is
// consulted where the locale named there is not installed.
bool localeIsUtf8(const char* environmentName);

} // namespace kz
