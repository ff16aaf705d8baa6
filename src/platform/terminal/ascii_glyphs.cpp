#include "platform/terminal/ascii_glyphs.h"

#include <langinfo.h>

#include <clocale>
#include <string>

namespace kz {

namespace {

// VT100 figure names of the frame and block characters B0h-DFh.
constexpr char kFigures[48 + 1] = "aaaxuuukkuxkjjjk"  // B0-BF
                                  "mvwtqnttmlvwtqnv"  // C0-CF
                                  "vwwmmllnnjl00000"; // D0-DF
// What stands in for a figure the terminal cannot draw.
char figureStandIn(char figure) {
    switch (figure) {
    case 'q': return '-';
    case 'x': return '|';
    case 'a':
    case '0': return '#';
    case '~': return '.';
    case 'f': return 'o';
    case 'g': return '+';
    case 'y': return '<';
    case 'z': return '>';
    case '{': return 'p';
    case '}': return 'L';
    case '`': return '*';
    default: return '+'; // corners, tees and the cross
    }
}

// ASCII stand-ins for 00h-1Fh, 7Fh-AFh and E0h-FFh.
constexpr char kLow[32 + 1] = " oo****.#o#mfdd*><|!PS_|^v><L-^v";
constexpr char kHigh[49 + 1] = "^CueaaaaceeeiiiAAEaAooouuyOUcLYPfaiounNao?--%%!<>";
constexpr char kGreek[32 + 1] = "aBGpSsutFOOd8fen=+><()/~o..vn2# ";

// Characters outside B0h-DFh that the VT100 set has a figure for.
char extraFigure(uint8_t ch) {
    switch (ch) {
    case 0x04: return '`'; // diamond
    case 0x07:
    case 0xF9:
    case 0xFA: return '~'; // bullet
    case 0x9C: return '}'; // pound sign
    case 0xE3: return '{'; // pi
    case 0xF1: return 'g'; // plus-minus
    case 0xF2: return 'z'; // greater-or-equal
    case 0xF3: return 'y'; // less-or-equal
    case 0xF8: return 'f'; // degree
    default: return 0;
    }
}

// The byte that draws `figure` on this terminal, or 0.
char terminalByte(char figure, std::string_view acsc) {
    for (size_t i = 0; i + 1 < acsc.size(); i += 2)
        if (acsc[i] == figure) return acsc[i + 1];
    return 0;
}

char standIn(uint8_t ch) {
    if (ch < 0x20) return kLow[ch];
    if (ch >= 0x7F && ch < 0xB0) return kHigh[ch - 0x7F];
    if (ch >= 0xE0) return kGreek[ch - 0xE0];
    return static_cast<char>(ch);
}

} // namespace

AsciiGlyph asciiGlyph(uint8_t ch, std::string_view acsc) {
    if (ch >= 0x20 && ch < 0x7F) return {static_cast<char>(ch), false};
    char figure = ch >= 0xB0 && ch < 0xE0 ? kFigures[ch - 0xB0] : extraFigure(ch);
    if (figure == 0) return {standIn(ch), false};
    if (char byte = terminalByte(figure, acsc)) return {byte, true};
    // A solid block the terminal cannot draw is best shown by its checkerboard.
    if (figure == '0')
        if (char byte = terminalByte('a', acsc)) return {byte, true};
    return {ch >= 0xB0 && ch < 0xE0 ? figureStandIn(figure) : standIn(ch), false};
}

bool localeIsUtf8(const char* environmentName) {
    auto utf8Name = [](std::string name) {
        for (char& c : name)
            c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        return name.find("utf-8") != std::string::npos || name.find("utf8") != std::string::npos;
    };
    if (std::setlocale(LC_CTYPE, "") != nullptr) return utf8Name(nl_langinfo(CODESET));
    // The locale asked for is not installed: its name still says what the terminal shows.
    return environmentName == nullptr || *environmentName == '\0' || utf8Name(environmentName);
}

} // namespace kz
