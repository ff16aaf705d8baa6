// Code page 437 as Unicode: the glyphs a PC text screen shows for each character byte.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace kz {

// UTF-8 of the glyph for a character byte, including the graphic glyphs of 00h-1Fh and 7Fh
// that a text screen shows (character sets meant for printing map those to control codes).
const char* cp437Utf8(uint8_t ch);

// The Unicode code point of that glyph.
char32_t cp437CodePoint(uint8_t ch);

// A whole code page 437 text as UTF-8.
std::string cp437ToUtf8(std::string_view text);

} // namespace kz
