#include "platform/terminal/key_decoder.h"

#include <algorithm>
#include <array>

namespace kz {

namespace {

constexpr char kEsc = '\x1b';

// BIOS words of the special keys: plain, Shift, Ctrl, Alt (enhanced keyboard, service 00h).
struct SpecialWords {
    uint16_t plain, shift, ctrl, alt;
};
constexpr std::array<SpecialWords, 24> kSpecial = {{
    {0x3B00, 0x5400, 0x5E00, 0x6800}, // F1
    {0x3C00, 0x5500, 0x5F00, 0x6900}, // F2
    {0x3D00, 0x5600, 0x6000, 0x6A00}, // F3
    {0x3E00, 0x5700, 0x6100, 0x6B00}, // F4
    {0x3F00, 0x5800, 0x6200, 0x6C00}, // F5
    {0x4000, 0x5900, 0x6300, 0x6D00}, // F6
    {0x4100, 0x5A00, 0x6400, 0x6E00}, // F7
    {0x4200, 0x5B00, 0x6500, 0x6F00}, // F8
    {0x4300, 0x5C00, 0x6600, 0x7000}, // F9
    {0x4400, 0x5D00, 0x6700, 0x7100}, // F10
    {0x8500, 0x8700, 0x8900, 0x8B00}, // F11
    {0x8600, 0x8800, 0x8A00, 0x8C00}, // F12
    {0x4800, 0x4800, 0x8D00, 0x9800}, // Up
    {0x5000, 0x5000, 0x9100, 0xA000}, // Down
    {0x4B00, 0x4B00, 0x7300, 0x9B00}, // Left
    {0x4D00, 0x4D00, 0x7400, 0x9D00}, // Right
    {0x4700, 0x4700, 0x7700, 0x9700}, // Home
    {0x4F00, 0x4F00, 0x7500, 0x9F00}, // End
    {0x4900, 0x4900, 0x8400, 0x9900}, // PgUp
    {0x5100, 0x5100, 0x7600, 0xA100}, // PgDn
    {0x5200, 0x5200, 0x9200, 0xA200}, // Ins
    {0x5300, 0x5300, 0x9300, 0xA300}, // Del
    {0x0F00, 0x0F00, 0x9400, 0xA500}, // Shift+Tab (Ctrl+Tab, Alt+Tab)
    {0x1C0D, 0x1C0D, 0x1C0A, 0xA600}, // keypad Enter
}};

// US keyboard: the scan code of the key that types each printable ASCII character.
constexpr std::array<uint8_t, 128> makeScanCodes() {
    std::array<uint8_t, 128> scan{};
    struct Row {
        const char* plain;
        const char* shifted;
        uint8_t first;
    };
    const Row rows[] = {
        {"1234567890-=", "!@#$%^&*()_+", 0x02},
        {"qwertyuiop[]", "QWERTYUIOP{}", 0x10},
        {"asdfghjkl;'`", "ASDFGHJKL:\"~", 0x1E},
        {"\\zxcvbnm,./", "|ZXCVBNM<>?", 0x2B},
    };
    for (const Row& row : rows) {
        for (int i = 0; row.plain[i] != '\0'; ++i) {
            scan[static_cast<uint8_t>(row.plain[i])] = static_cast<uint8_t>(row.first + i);
            scan[static_cast<uint8_t>(row.shifted[i])] = static_cast<uint8_t>(row.first + i);
        }
    }
    scan[' '] = 0x39;
    return scan;
}
constexpr std::array<uint8_t, 128> kScan = makeScanCodes();

uint8_t xtermMods(int parameter) {
    int bits = parameter - 1;
    uint8_t mods = 0;
    if (bits & 1) mods |= modShift;
    if (bits & (2 | 8)) mods |= modAlt; // Meta counts as Alt
    if (bits & 4) mods |= modCtrl;
    return mods;
}

// Where an escape sequence that no table knows ends, so that it can be dropped whole.
// Returns 0 when more bytes are needed.
size_t unknownSequenceLength(std::string_view s) {
    if (s[1] == '[' && s.size() > 2 && s[2] == '[') return s.size() > 3 ? 4 : 0; // linux ESC [ [ x
    for (size_t i = 2; i < s.size(); ++i) {
        auto b = static_cast<uint8_t>(s[i]);
        if (b == '$' || (b >= 0x40 && b <= 0x7E)) return i + 1; // rxvt ends some with $
        if (b >= 0x20 && b <= 0x3F) continue;                   // parameters, intermediates
        return i; // a byte no sequence holds: the sequence ends before it
    }
    return 0;
}

} // namespace

uint16_t biosKeyWord(TermKey key, uint8_t mods) {
    const SpecialWords& w = kSpecial[static_cast<size_t>(key)];
    if (mods & modCtrl) return w.ctrl;
    if (mods & modAlt) return w.alt;
    if (mods & modShift) return w.shift;
    return w.plain;
}

uint16_t biosCharWord(uint8_t ch, uint8_t mods) {
    if (ch >= 0x80) return 0;
    bool alt = (mods & modAlt) != 0;
    switch (ch) {
    case 0x00: return alt ? 0 : 0x0300;
    case 0x08:
    case 0x7F: return alt ? 0x0E00 : 0x0E08;
    case 0x09: return alt ? 0xA500 : 0x0F09;
    case 0x0A: return alt ? 0x1C00 : 0x1C0A;
    case 0x0D: return alt ? 0x1C00 : 0x1C0D;
    case 0x1B: return alt ? 0x0100 : 0x011B;
    case 0x1C: return alt ? 0x2B00 : 0x2B1C;
    case 0x1D: return alt ? 0x1B00 : 0x1B1D;
    case 0x1E: return alt ? 0x0700 : 0x071E;
    case 0x1F: return alt ? 0x0C00 : 0x0C1F;
    default: break;
    }
    if (ch < 0x20) { // Ctrl+letter
        uint8_t scan = kScan['a' + ch - 1];
        return alt ? static_cast<uint16_t>(scan << 8) : static_cast<uint16_t>(scan << 8 | ch);
    }
    uint8_t scan = kScan[ch];
    if (!alt) return static_cast<uint16_t>(scan << 8 | ch);
    if (ch == ' ') return 0x3920;
    if (scan >= 0x02 && scan <= 0x0D) return static_cast<uint16_t>((scan + 0x76) << 8); // top row
    return static_cast<uint16_t>(scan << 8);
}

int escDelayMs(const char* escDelayEnv) {
    constexpr int kDefault = 25;
    if (escDelayEnv == nullptr || *escDelayEnv == '\0') return kDefault;
    int value = 0;
    for (const char* p = escDelayEnv; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return kDefault;
        value = value * 10 + (*p - '0');
        if (value > 10000) return kDefault;
    }
    return value;
}

KeyDecoder::KeyDecoder() {
    using K = TermKey;
    auto add = [this](const std::string& s, K key, uint8_t mods) { addSequence(s, key, mods); };
    const std::string csi = "\x1b[", ss3 = "\x1bO";

    // Keys ending in a letter: ESC [ x, ESC O x, and the modifier forms ESC [ 1 ; m x and ESC O m
    // x.
    const std::pair<char, K> letterKeys[] = {
        {'A', K::Up},  {'B', K::Down}, {'C', K::Right}, {'D', K::Left}, {'H', K::Home},
        {'F', K::End}, {'P', K::F1},   {'Q', K::F2},    {'R', K::F3},   {'S', K::F4}};
    for (auto [letter, key] : letterKeys) {
        if (letter < 'P') add(csi + letter, key, 0);
        add(ss3 + letter, key, 0);
        for (int m = 2; m <= 8; ++m) {
            add(csi + "1;" + std::to_string(m) + letter, key, xtermMods(m));
            add(ss3 + std::to_string(m) + letter, key, xtermMods(m));
        }
    }
    add(csi + "Z", K::BackTab, 0);
    add("\x1b\t", K::BackTab, 0); // linux console

    // Keys ending in ~ (and rxvt's $ ^ @ for Shift, Ctrl, Ctrl+Shift). 25-34 are the shifted
    // F3-F10 of the linux console and rxvt.
    struct Tilde {
        int number;
        K key;
        uint8_t mods;
    };
    const Tilde tildeKeys[] = {
        {1, K::Home, 0},       {2, K::Insert, 0},     {3, K::Delete, 0},     {4, K::End, 0},
        {5, K::PageUp, 0},     {6, K::PageDown, 0},   {7, K::Home, 0},       {8, K::End, 0},
        {11, K::F1, 0},        {12, K::F2, 0},        {13, K::F3, 0},        {14, K::F4, 0},
        {15, K::F5, 0},        {17, K::F6, 0},        {18, K::F7, 0},        {19, K::F8, 0},
        {20, K::F9, 0},        {21, K::F10, 0},       {23, K::F11, 0},       {24, K::F12, 0},
        {25, K::F3, modShift}, {26, K::F4, modShift}, {28, K::F5, modShift}, {29, K::F6, modShift},
        {31, K::F7, modShift}, {32, K::F8, modShift}, {33, K::F9, modShift}, {34, K::F10, modShift},
    };
    for (const Tilde& t : tildeKeys) {
        std::string base = csi + std::to_string(t.number);
        add(base + "~", t.key, t.mods);
        for (int m = 2; m <= 8; ++m)
            add(base + ";" + std::to_string(m) + "~", t.key, t.mods | xtermMods(m));
        add(base + "$", t.key, t.mods | modShift);
        add(base + "^", t.key, t.mods | modCtrl);
        add(base + "@", t.key, t.mods | modCtrl | modShift);
    }

    // linux console F1-F5.
    const K linuxF[] = {K::F1, K::F2, K::F3, K::F4, K::F5};
    for (int i = 0; i < 5; ++i)
        add(csi + "[" + static_cast<char>('A' + i), linuxF[i], 0);

    // rxvt: Shift+arrows ESC [ a-d, Ctrl+arrows ESC O a-d.
    const K arrows[] = {K::Up, K::Down, K::Right, K::Left};
    for (int i = 0; i < 4; ++i) {
        add(csi + static_cast<char>('a' + i), arrows[i], modShift);
        add(ss3 + static_cast<char>('a' + i), arrows[i], modCtrl);
    }

    // Keypad in application mode: the words the BIOS gives for the keypad keys.
    add(ss3 + "M", K::KeypadEnter, 0);
    const std::pair<char, uint16_t> keypad[] = {
        {'p', 0x5230}, {'q', 0x4F31}, {'r', 0x5032}, {'s', 0x5133}, {'t', 0x4B34},
        {'u', 0x4C35}, {'v', 0x4D36}, {'w', 0x4737}, {'x', 0x4838}, {'y', 0x4939},
        {'j', 0x372A}, {'k', 0x4E2B}, {'m', 0x4A2D}, {'n', 0x532E}, {'o', 0x352F},
    };
    for (auto [letter, word] : keypad) {
        store(ss3 + letter, Entry{K::KeypadEnter, 0, word});
    }
}

void KeyDecoder::addSequence(std::string_view bytes, TermKey key, uint8_t mods) {
    if (bytes.size() < 2 || bytes[0] != kEsc) return;
    store(bytes, Entry{key, mods, 0});
}

void KeyDecoder::store(std::string_view bytes, Entry entry) {
    sequences_.insert_or_assign(std::string(bytes), entry);
    if (bytes.size() > longest_) longest_ = bytes.size();
}

void KeyDecoder::feed(std::string_view bytes) {
    pending_.append(bytes);
    decode(false);
}

bool KeyDecoder::next(uint16_t& key) {
    if (keys_.empty()) return false;
    key = keys_.front();
    keys_.pop_front();
    return true;
}

void KeyDecoder::expire() {
    decode(true);
}

void KeyDecoder::decode(bool final) {
    constexpr size_t kMaxHeld = 32; // longer than any key sequence: a runaway, not a key
    while (!pending_.empty()) {
        if (skippingRunaway_) { // the rest of a runaway sequence, up to its final byte
            auto b = static_cast<uint8_t>(pending_[0]);
            if (b >= 0x20 && b <= 0x3F) {
                pending_.erase(0, 1);
                continue;
            }
            skippingRunaway_ = false;
            if (b == '$' || (b >= 0x40 && b <= 0x7E)) {
                pending_.erase(0, 1);
                continue;
            }
        }
        Step s = step(pending_, final);
        if (s.outcome == Outcome::NeedMore) {
            if (pending_.size() > kMaxHeld) {
                pending_.clear();
                skippingRunaway_ = true;
            }
            return;
        }
        if (s.outcome == Outcome::Key && s.word != 0) keys_.push_back(s.word);
        pending_.erase(0, s.length);
    }
}

KeyDecoder::Step KeyDecoder::step(std::string_view s, bool final) const {
    auto c = static_cast<uint8_t>(s[0]);
    if (c == kEsc) return escapeStep(s, final, 0);
    if (c < 0x80) return {Outcome::Key, 1, biosCharWord(c)};
    // UTF-8 for characters no BIOS key types: drop the whole character.
    size_t length = (c >= 0xC2 && c <= 0xDF)   ? 2
                    : (c >= 0xE0 && c <= 0xEF) ? 3
                    : (c >= 0xF0 && c <= 0xF4) ? 4
                                               : 1;
    for (size_t i = 1; i < length; ++i) {
        if (i >= s.size())
            return final ? Step{Outcome::Drop, s.size(), 0} : Step{Outcome::NeedMore, 0, 0};
        if ((static_cast<uint8_t>(s[i]) & 0xC0) != 0x80) return {Outcome::Drop, i, 0};
    }
    return {Outcome::Drop, length, 0};
}

KeyDecoder::Step KeyDecoder::escapeStep(std::string_view s, bool final, uint8_t extraMods) const {
    if (s.size() == 1)
        return final ? Step{Outcome::Key, 1, biosCharWord(0x1B, extraMods)}
                     : Step{Outcome::NeedMore, 0, 0};
    if (!final && couldGrow(s)) return {Outcome::NeedMore, 0, 0};
    for (size_t length = std::min(longest_, s.size()); length >= 2; --length) {
        auto it = sequences_.find(s.substr(0, length));
        if (it == sequences_.end()) continue;
        const Entry& e = it->second;
        uint16_t word = e.fixedWord != 0 ? e.fixedWord : biosKeyWord(e.key, e.mods | extraMods);
        return {Outcome::Key, length, word};
    }
    auto b = static_cast<uint8_t>(s[1]);
    if (b == '[' || b == 'O') {
        size_t length = unknownSequenceLength(s);
        if (length != 0) return {Outcome::Drop, length, 0};
        if (!final) return {Outcome::NeedMore, 0, 0};
        // Timed out: ESC [ or ESC O alone was Alt+[ or Alt+O; anything longer is a broken sequence.
        if (s.size() == 2) return {Outcome::Key, 2, biosCharWord(b, modAlt)};
        return {Outcome::Drop, s.size(), 0};
    }
    if (b == 0x1B) { // ESC as Alt prefix of a further key (rxvt's Meta)
        if (s.size() == 2)
            return final ? Step{Outcome::Key, 2, biosCharWord(0x1B, modAlt)}
                         : Step{Outcome::NeedMore, 0, 0};
        Step inner = escapeStep(s.substr(1), final, modAlt);
        if (inner.outcome == Outcome::NeedMore) return inner;
        return {inner.outcome, inner.length + 1, inner.word};
    }
    if (b < 0x80) { // Alt+key
        uint16_t word = biosCharWord(b, modAlt);
        return {word != 0 ? Outcome::Key : Outcome::Drop, 2, word};
    }
    return {Outcome::Drop, 1, 0}; // ESC before a non-ASCII character: the character is dropped next
}

bool KeyDecoder::couldGrow(std::string_view s) const {
    for (auto it = sequences_.lower_bound(s); it != sequences_.end(); ++it) {
        if (it->first.compare(0, s.size(), s) != 0) return false;
        if (it->first.size() > s.size()) return true;
    }
    return false;
}

} // namespace kz
