#include "platform/text_escape.h"

#include <cstdint>

namespace kz {

std::string escapedText(std::string_view s) {
    // The smallest code point each sequence length may carry: a longer form is malformed.
    static constexpr uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        const size_t len = c < 0x80             ? 1
                           : (c & 0xE0) == 0xC0 ? 2
                           : (c & 0xF0) == 0xE0 ? 3
                           : (c & 0xF8) == 0xF0 ? 4
                                                : 0;
        bool ok = len > 0 && i + len <= s.size();
        uint32_t cp = len == 1 ? c : c & (0x7F >> len);
        for (size_t k = 1; ok && k < len; ++k) {
            const auto b = static_cast<unsigned char>(s[i + k]);
            ok = (b & 0xC0) == 0x80;
            cp = cp << 6 | (b & 0x3F);
        }
        ok = ok && cp >= smallest[len] && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF) &&
             cp >= 0x20 && (cp < 0x7F || cp >= 0xA0);
        if (ok) {
            out.append(s.substr(i, len));
            i += len;
        } else {
            // One byte at a time: what follows a bad lead byte is looked at afresh.
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
            ++i;
        }
    }
    return out;
}

} // namespace kz
