// Names, labels and comments from a medium reach the terminal only as printable text.
#include "platform/text_escape.h"

#include <gtest/gtest.h>

namespace kz {
namespace {

TEST(TextEscape, ControlCharactersOfEveryRangeAreEscapedAndTextPasses) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"", ""},
        {"KZ1.PRG", "KZ1.PRG"},
        {"C:\\KZ\\ROMAN.KZF", "C:\\KZ\\ROMAN.KZF"},
        {"Typeface Disk 1", "Typeface Disk 1"},
        {"caf\xc3\xa9 \xe2\x94\x80 \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x94\x80 \xf0\x9f\x98\x80"},
        // C0, DEL
        {std::string("a\0b", 3), "a\\x00b"},
        {"\x1b[2J\r\n\t\x07", "\\x1b[2J\\x0d\\x0a\\x09\\x07"},
        {"x\x7fy", "x\\x7fy"},
        // C1 as raw bytes: 9Bh is CSI, 9Dh OSC, 90h DCS on a terminal without UTF-8
        {"\x9b"
         "32mforged",
         "\\x9b32mforged"},
        {"\x80\x85\x90\x9d\x9f", "\\x80\\x85\\x90\\x9d\\x9f"},
        // C1 in UTF-8: U+0080, U+009B, U+009F
        {"\xc2\x80", "\\xc2\\x80"},
        {"A\xc2\x9b"
         "1;1H",
         "A\\xc2\\x9b1;1H"},
        {"\xc2\x9f", "\\xc2\\x9f"},
        // the first printable characters after C1 and DEL
        {"\xc2\xa0\xc2\xa2 ~", "\xc2\xa0\xc2\xa2 ~"},
        // not UTF-8: overlong, surrogate, beyond U+10FFFF, cut short, stray continuation
        {"\xc0\x9b", "\\xc0\\x9b"},
        {"\xe0\x82\x9b", "\\xe0\\x82\\x9b"},
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
        {"ab\xe2\x94", "ab\\xe2\\x94"},
        {"\xa2x", "\\xa2x"},
        {"\xff\xfe", "\\xff\\xfe"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(escapedText(c.in), c.out) << "input: " << testing::PrintToString(c.in);
}

TEST(TextEscape, WhatComesOutHoldsNoControlByteAndIsEscapedAlready) {
    // Byte pairs of every kind: no C0 byte or DEL comes out, and what comes out is printable
    // UTF-8 through and through (escaping it again changes nothing).
    for (int a = 0; a < 256; ++a)
        for (int b = 0; b < 256; b += 7) {
            const std::string in{static_cast<char>(a), static_cast<char>(b), 'z'};
            const std::string out = escapedText(in);
            for (char ch : out) {
                const auto u = static_cast<unsigned char>(ch);
                ASSERT_TRUE(u >= 0x20 && u != 0x7F) << testing::PrintToString(in);
            }
            ASSERT_EQ(escapedText(out), out) << testing::PrintToString(in);
        }
}

} // namespace
} // namespace kz
