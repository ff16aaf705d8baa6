// A text of fixed capacity N (1 to 255): a count byte and up to N characters of code page 437.
// Assigning a longer text keeps its first N characters. The layout in memory is the layout in
// the files that carry such texts.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace kz {

template <std::size_t N> struct ShortString {
    static_assert(N >= 1 && N <= 255);
    static constexpr std::size_t capacity = N;

    uint8_t length = 0;
    char chars[N] = {};

    ShortString() = default;
    ShortString(std::string_view text) { assign(text); }   // NOLINT: implicit, as texts are
    ShortString(const char* text) { assign(text); }        // NOLINT
    ShortString(const std::string& text) { assign(text); } // NOLINT
    ShortString& operator=(std::string_view text) {
        assign(text);
        return *this;
    }
    ShortString& operator=(const char* text) {
        assign(text);
        return *this;
    }
    ShortString& operator=(const std::string& text) {
        assign(text);
        return *this;
    }
    template <std::size_t M> ShortString(const ShortString<M>& other) { assign(other.view()); }
    template <std::size_t M> ShortString& operator=(const ShortString<M>& other) {
        assign(other.view());
        return *this;
    }

    void assign(std::string_view text) {
        length = static_cast<uint8_t>(std::min(text.size(), N));
        if (length) std::memcpy(chars, text.data(), length);
    }
    std::string_view view() const { return {chars, length}; }
    operator std::string_view() const { return view(); } // NOLINT
    std::string str() const { return std::string(view()); }
    std::size_t size() const { return length; }
    bool empty() const { return length == 0; }
    char operator[](std::size_t i) const { return chars[i]; }
    char back() const { return chars[length - 1]; }

    friend bool operator==(const ShortString& a, std::string_view b) { return a.view() == b; }
};

} // namespace kz
