/*
 * Translates between key words, the names used in scripts and logs, and printable characters, from
 * two constant tables and with no state. keyFromName searches the name table, keyForChar computes
 * a word from the scan code table, and keyName goes the other way by trying both before it falls
 * back to hex. What keyName returns can therefore be parsed back to the same word, except for
 * characters that have a meaning of their own in a script.
 */
#include "platform/scripting/key_names.h"

#include <cstdio>

namespace kz {

namespace {

struct NamedKey {
    const char* name;
    uint16_t key;
};

constexpr NamedKey kNamedKeys[] = {
    {"Esc", 0x011B},   {"Enter", 0x1C0D}, {"Backspace", 0x0E08}, {"Tab", 0x0F09},
    {"Space", 0x3920}, {"F1", 0x3B00},    {"F2", 0x3C00},        {"F3", 0x3D00},
    {"F4", 0x3E00},    {"F5", 0x3F00},    {"F6", 0x4000},        {"F7", 0x4100},
    {"F8", 0x4200},    {"F9", 0x4300},    {"F10", 0x4400},       {"F11", 0x8500},
    {"F12", 0x8600},   {"Up", 0x4800},    {"Down", 0x5000},      {"Left", 0x4B00},
    {"Right", 0x4D00}, {"Home", 0x4700},  {"End", 0x4F00},       {"PgUp", 0x4900},
    {"PgDn", 0x5100},  {"Ins", 0x5200},   {"Del", 0x5300},       {"Shift+F12", 0x8800},
};

// Scan codes of the US keyboard for 20h-7Eh; shifted characters share their key's code.
constexpr uint8_t kScanCodes[95] = {
    0x39, 0x02, 0x28, 0x04, 0x05, 0x06, 0x08, 0x28,
    0x0A, 0x0B, 0x09, 0x0D, 0x33, 0x0C, 0x34, 0x35, //  !"#$%&'()*+,-./
    0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
    0x09, 0x0A, 0x27, 0x27, 0x33, 0x0D, 0x34, 0x35, // 0-9:;<=>?
    0x03, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22,
    0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18, // @A-O
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11,
    0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x07, 0x0C, // P-Z[\]^_
    0x29, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22,
    0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18, // `a-o
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11,
    0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x29, // p-z{|}~
};

// Folds ASCII letters only, by hand, so the result does not depend on the locale.
bool equalNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
        if (x != y) return false;
    }
    return true;
}

} // namespace

uint16_t keyForChar(char c) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u > 0x7E) return 0;
    // The table starts at 20h: 'A' (41h) takes entry 33, scan code 1Eh, and gives 0x1E41; 'a'
    // gives 0x1E61.
    return static_cast<uint16_t>((kScanCodes[u - 0x20] << 8) | u);
}

bool keyFromName(std::string_view name, uint16_t& key) {
    for (const auto& k : kNamedKeys) {
        if (equalNoCase(name, k.name)) {
            key = k.key;
            return true;
        }
    }
    return false;
}

std::string keyName(uint16_t key) {
    for (const auto& k : kNamedKeys)
        if (k.key == key) return k.name;
    auto ch = static_cast<char>(key & 0xFF);
    // The character stands for the key only if it maps back to the same word: 0x0D2B is "+", but
    // 0x4E2B has another scan code and stays hex. Space is excluded, as its name was found above.
    if (ch > 0x20 && ch < 0x7F && keyForChar(ch) == key) return std::string(1, ch);
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%04X", key);
    return buf;
}

} // namespace kz
