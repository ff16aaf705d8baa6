/*
 * Checks the decoder that turns terminal bytes into BIOS key words against tables of input and
 * expected words. Bytes go in through feed, finished keys come out of next, and expire stands for
 * the ESC delay running out, which settles bytes that might still begin a longer sequence. The two
 * tables differ in that point: the first is decoded without any expiry, the second with one after
 * each feed. The remaining tests look at growing and overlong sequences, added ones, the key-word
 * functions by themselves, and the delay read from text.
 */
#include "platform/terminal/key_decoder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace kz {
namespace {

// Decodes the feeds in order (expiring the ESC delay after each when asked) and returns the
// key words as "3B00 1E61" for readable failures.
std::string decodeAll(KeyDecoder& decoder, const std::vector<std::string>& feeds, bool expireEach) {
    std::string out;
    // One feed can finish several keys or none, so next is called until it has no more to give.
    auto drain = [&] {
        uint16_t key = 0;
        while (decoder.next(key)) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "%04X", key);
            if (!out.empty()) out += ' ';
            out += buf;
        }
    };
    for (const std::string& feed : feeds) {
        decoder.feed(feed);
        drain();
        if (expireEach) {
            // What was complete is drained before the delay runs out, so keys that only the expiry
            // settles come after it in the text.
            decoder.expire();
            drain();
        }
    }
    return out;
}

// Shows the bytes of a failing case, one bracket per read, since where the reads were split can
// decide the result.
std::string printable(const std::vector<std::string>& feeds) {
    std::string out;
    for (const std::string& feed : feeds) {
        out += '[';
        // The unsigned type matters: as a negative char, C3h would be widened and printed as
        // FFFFFFC3, and the test for control bytes would take it as well.
        for (unsigned char c : feed) {
            if (c == 0x1B)
                out += "ESC ";
            else if (c < 0x20 || c >= 0x7F) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\x%02X ", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
                out += ' ';
            }
        }
        out += ']';
    }
    return out;
}

// One row of either table; whether the delay runs out between the feeds is decided by the test
// that walks the table, not by the row.
struct Case {
    const char* what;
    std::vector<std::string> feeds; // bytes as they arrive, one read each
    const char* keys;               // expected key words
};

// Each feed is complete before the ESC delay runs out: no expiry between feeds.
const Case kSequences[] = {
    // Plain keys.
    {"lower letter", {"a"}, "1E61"},
    {"upper letter", {"A"}, "1E41"},
    {"digit", {"1"}, "0231"},
    {"shifted digit", {"!"}, "0221"},
    {"punctuation row", {"-=[];'`\\,./"}, "0C2D 0D3D 1A5B 1B5D 273B 2827 2960 2B5C 332C 342E 352F"},
    {"shifted punctuation",
     {"_+{}:\"~|<>?"},
     "0C5F 0D2B 1A7B 1B7D 273A 2822 297E 2B7C 333C 343E 353F"},
    {"space", {" "}, "3920"},
    {"enter", {"\r"}, "1C0D"},
    {"tab", {"\t"}, "0F09"},
    {"backspace DEL", {"\x7f"}, "0E08"},
    {"backspace BS", {"\x08"}, "0E08"},
    {"ctrl letters", {"\x01\x1a"}, "1E01 2C1A"},
    {"several keys in one read", {"bc\r"}, "3062 2E63 1C0D"},
    // xterm, normal and application cursor mode.
    {"xterm up", {"\x1b[A"}, "4800"},
    {"xterm down app mode", {"\x1bOB"}, "5000"},
    {"xterm left right", {"\x1b[D\x1b[C"}, "4B00 4D00"},
    {"xterm home end", {"\x1b[H\x1bOF"}, "4700 4F00"},
    {"xterm F1-F4", {"\x1bOP\x1bOQ\x1bOR\x1bOS"}, "3B00 3C00 3D00 3E00"},
    {"xterm F5-F10",
     {"\x1b[15~\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~"},
     "3F00 4000 4100 4200 4300 4400"},
    {"F11 F12", {"\x1b[23~\x1b[24~"}, "8500 8600"},
    {"ins del pgup pgdn", {"\x1b[2~\x1b[3~\x1b[5~\x1b[6~"}, "5200 5300 4900 5100"},
    {"shift F1 xterm", {"\x1b[1;2P"}, "5400"},
    {"ctrl F1 xterm", {"\x1b[1;5P"}, "5E00"},
    {"alt F4 xterm", {"\x1b[1;3S"}, "6B00"},
    {"shift F5", {"\x1b[15;2~"}, "5800"},
    {"ctrl F10", {"\x1b[21;5~"}, "6700"},
    {"alt F10", {"\x1b[21;3~"}, "7100"},
    {"shift ctrl alt F11 F12", {"\x1b[23;2~\x1b[24;5~\x1b[23;3~"}, "8700 8A00 8B00"},
    {"old xterm modified F1", {"\x1bO2P\x1bO5Q"}, "5400 5F00"},
    {"ctrl arrows", {"\x1b[1;5A\x1b[1;5B\x1b[1;5D\x1b[1;5C"}, "8D00 9100 7300 7400"},
    {"alt arrows", {"\x1b[1;3A\x1b[1;3D"}, "9800 9B00"},
    {"shift arrow is the plain arrow", {"\x1b[1;2A"}, "4800"},
    {"ctrl home end pgup pgdn", {"\x1b[1;5H\x1b[1;5F\x1b[5;5~\x1b[6;5~"}, "7700 7500 8400 7600"},
    {"ctrl alt shift takes ctrl", {"\x1b[1;8P"}, "5E00"},
    {"back tab", {"\x1b[Z"}, "0F00"},
    {"keypad enter app mode", {"\x1bOM"}, "1C0D"},
    {"keypad digit app mode", {"\x1bOx"}, "4838"},
    // linux console.
    {"linux F1-F5", {"\x1b[[A\x1b[[B\x1b[[C\x1b[[D\x1b[[E"}, "3B00 3C00 3D00 3E00 3F00"},
    {"linux home end", {"\x1b[1~\x1b[4~"}, "4700 4F00"},
    {"linux shift F3", {"\x1b[25~"}, "5600"},
    {"linux shift F10", {"\x1b[34~"}, "5D00"},
    {"linux back tab", {"\x1b\t"}, "0F00"},
    // rxvt.
    {"rxvt F1", {"\x1b[11~"}, "3B00"},
    {"rxvt home end", {"\x1b[7~\x1b[8~"}, "4700 4F00"},
    {"rxvt shift F11", {"\x1b[23$"}, "8700"},
    {"rxvt ctrl F1", {"\x1b[11^"}, "5E00"},
    {"rxvt ctrl shift F2 takes ctrl", {"\x1b[12@"}, "5F00"},
    {"rxvt shift up", {"\x1b[a"}, "4800"},
    {"rxvt ctrl left", {"\x1bOd"}, "7300"},
    {"rxvt meta prefix alt up", {"\x1b\x1b[A"}, "9800"},
    // screen / tmux (same forms as xterm: application mode, modifier parameters).
    {"tmux F1 up", {"\x1bOP\x1bOA"}, "3B00 4800"},
    {"tmux ctrl right", {"\x1b[1;5C"}, "7400"},
    {"tmux shift F12", {"\x1b[24;2~"}, "8800"},
    // Alt with a character.
    {"alt letter",
     {"\x1b"
      "x"},
     "2D00"},
    {"alt shifted letter", {"\x1bX"}, "2D00"},
    {"alt digits minus equals",
     {"\x1b"
      "1\x1b"
      "0\x1b-\x1b="},
     "7800 8100 8200 8300"},
    {"alt backspace", {"\x1b\x7f"}, "0E00"},
    // Split across reads.
    {"split CSI", {"\x1b", "[", "1", "5", "~"}, "3F00"},
    {"split after ESC", {"\x1b", "OP"}, "3B00"},
    {"split modifier", {"\x1b[1;", "5P"}, "5E00"},
    {"split then character", {"\x1b[2", "~a"}, "5200 1E61"},
    // Unknown sequences are dropped whole, never delivered as stray characters.
    {"unknown CSI", {"\x1b[99~a"}, "1E61"},
    {"unknown CSI with parameters", {"\x1b[1;2;3;4xb"}, "3062"},
    {"focus report", {"\x1b[Ic"}, "2E63"},
    {"unknown SS3", {"\x1bOzd"}, "2064"},
    {"unknown linux", {"\x1b[[Ze"}, "1265"},
    {"bracketed paste markers", {"\x1b[200~f\x1b[201~"}, "2166"},
    {"unknown split", {"\x1b[9", "9~", "g"}, "2267"},
    {"UTF-8 character dropped", {"\xc3\xa9h"}, "2368"},
    {"UTF-8 split dropped", {"\xe2\x94", "\x80i"}, "1769"},
    {"invalid byte dropped", {"\xff\x80j"}, "246A"},
    {"control byte ends a broken sequence", {"\x1b[1\x01"}, "1E01"},
};

// The number after the semicolon is 1 plus shift 1, alt 2 and ctrl 4. So ESC [1;5P is Ctrl+F1,
// 5E00, and 1;8 has all three, of which ctrl wins and gives 5E00 again. A modifier with no word of
// its own falls back to the plain key, as Shift+Up gives 4800.
TEST(KeyDecoder, SequencesDecodeToBiosWords) {
    for (const Case& c : kSequences) {
        // A new decoder for each row keeps bytes held by one case from changing the next.
        KeyDecoder decoder;
        EXPECT_EQ(decodeAll(decoder, c.feeds, false), c.keys)
            << c.what << ": " << printable(c.feeds);
        // The right keys are not enough: bytes still held here would be joined to the next key
        // typed.
        EXPECT_FALSE(decoder.waiting()) << c.what;
    }
}

// Each feed is followed by the ESC delay running out.
const Case kAfterDelay[] = {
    {"lone ESC", {"\x1b"}, "011B"},
    {"two lone ESCs", {"\x1b", "\x1b"}, "011B 011B"},
    {"ESC then key later", {"\x1b", "a"}, "011B 1E61"},
    {"ESC ESC together is Alt+Esc", {"\x1b\x1b"}, "0100"},
    {"ESC [ alone is Alt+[", {"\x1b["}, "1A00"},
    {"ESC O alone is Alt+O", {"\x1bO"}, "1800"},
    {"incomplete sequence dropped", {"\x1b[1;5", "a"}, "1E61"},
    {"incomplete UTF-8 dropped", {"\xe2\x94", "b"}, "3062"},
};

// With ESC and a in separate feeds, the expiry between them makes a lone Esc, 011B, and then a
// plain a, 1E61; together they would be Alt with a letter. ESC [ has a meaning as Alt+[ and is
// delivered, while ESC [1;5 has none and is dropped.
TEST(KeyDecoder, EscDelayResolvesHeldBytes) {
    for (const Case& c : kAfterDelay) {
        KeyDecoder decoder;
        EXPECT_EQ(decodeAll(decoder, c.feeds, true), c.keys)
            << c.what << ": " << printable(c.feeds);
        EXPECT_FALSE(decoder.waiting()) << c.what;
    }
}

// The bytes of Shift+F1 arrive in three parts. After the first two, next must return false without
// losing what is held, and waiting tells the caller that the delay still has to be timed. The last
// part completes 5400.
TEST(KeyDecoder, WaitsWhileASequenceMayGrow) {
    KeyDecoder decoder;
    uint16_t key = 0;
    decoder.feed("\x1b");
    EXPECT_TRUE(decoder.waiting());
    EXPECT_FALSE(decoder.next(key));
    decoder.feed("[1");
    EXPECT_TRUE(decoder.waiting());
    EXPECT_FALSE(decoder.next(key));
    decoder.feed(";2P");
    EXPECT_FALSE(decoder.waiting());
    ASSERT_TRUE(decoder.next(key));
    EXPECT_EQ(key, 0x5400);
}

TEST(KeyDecoder, RunawaySequenceIsDroppedWhole) {
    KeyDecoder decoder;
    // The overlong run of digits is not given up in the middle: the decoder goes on swallowing
    // through the second feed up to the closing ~ in the third. Were it to stop sooner, digits
    // would show up before the z, 2C7A.
    EXPECT_EQ(decodeAll(decoder, {"\x1b[" + std::string(100, '1'), "1;2", "~z"}, false), "2C7A");
    EXPECT_FALSE(decoder.waiting());
}

TEST(KeyDecoder, AddedSequencesOverrideBuiltIns) {
    KeyDecoder decoder;
    // ESC [11~ is F1 in the built-in table, so 4700 instead of 3B00 shows that the added meaning
    // wins.
    decoder.addSequence("\x1b[11~", TermKey::Home); // a terminal whose entry says so
    // The words for shifted F1 to F10 run on from 5400, so F7 is 54h + 6, 5A00.
    decoder.addSequence("\x1b[42z", TermKey::F7, modShift);
    // The byte keeps its built-in meaning, Backspace, 0E08.
    decoder.addSequence("\x7f", TermKey::Delete); // single bytes are not taken
    EXPECT_EQ(decodeAll(decoder, {"\x1b[11~\x1b[42z\x7f"}, false), "4700 5A00 0E08");
}

TEST(KeyDecoder, BiosWordsOfSpecialKeys) {
    struct Word {
        TermKey key;
        uint8_t mods;
        uint16_t word;
    };
    // F1 to F10 have consecutive scan codes within each modifier, so both ends of each run are
    // tested: 3B to 44 plain, 54 to 5D shift, 5E to 67 ctrl, 68 to 71 alt. F11 and F12 lie outside
    // these runs, from 85h. The low byte is 0 because these keys have no character.
    const Word words[] = {
        {TermKey::F1, 0, 0x3B00},         {TermKey::F10, 0, 0x4400},
        {TermKey::F1, modShift, 0x5400},  {TermKey::F10, modShift, 0x5D00},
        {TermKey::F1, modCtrl, 0x5E00},   {TermKey::F10, modCtrl, 0x6700},
        {TermKey::F1, modAlt, 0x6800},    {TermKey::F10, modAlt, 0x7100},
        {TermKey::F11, 0, 0x8500},        {TermKey::F12, 0, 0x8600},
        {TermKey::F11, modShift, 0x8700}, {TermKey::F12, modShift, 0x8800},
        {TermKey::Up, 0, 0x4800},         {TermKey::Down, 0, 0x5000},
        {TermKey::Left, 0, 0x4B00},       {TermKey::Right, 0, 0x4D00},
        {TermKey::Home, 0, 0x4700},       {TermKey::End, 0, 0x4F00},
        {TermKey::PageUp, 0, 0x4900},     {TermKey::PageDown, 0, 0x5100},
        {TermKey::Insert, 0, 0x5200},     {TermKey::Delete, 0, 0x5300},
    };
    for (const Word& w : words)
        EXPECT_EQ(biosKeyWord(w.key, w.mods), w.word)
            << "key " << static_cast<int>(w.key) << " mods " << static_cast<int>(w.mods);
}

TEST(KeyDecoder, EveryPrintableCharacterHasItsScanCode) {
    // The characters of each US keyboard key, unshifted and shifted, in scan-code order.
    const char* rows[][2] = {{"1234567890-=", "!@#$%^&*()_+"},
                             {"qwertyuiop[]", "QWERTYUIOP{}"},
                             {"asdfghjkl;'`", "ASDFGHJKL:\"~"},
                             {"\\zxcvbnm,./", "|ZXCVBNM<>?"}};
    // The scan code of the first key in each row; the others follow by position. In the last row
    // the backslash comes first with 2Bh, so z is 2Ch.
    const int firstScan[] = {0x02, 0x10, 0x1E, 0x2B};
    // Space stands in no row, so it is checked on its own and counted beforehand.
    int seen = 1; // space
    EXPECT_EQ(biosCharWord(' '), 0x3920);
    for (int r = 0; r < 4; ++r) {
        for (int half = 0; half < 2; ++half) {
            const char* keys = rows[r][half];
            for (int i = 0; keys[i] != '\0'; ++i) {
                auto ch = static_cast<uint8_t>(keys[i]);
                // Both halves share the scan code and differ in the character: q is 1071 and Q is
                // 1051. The shift binds tighter than the |, so the character lands in the low
                // byte.
                EXPECT_EQ(biosCharWord(ch), (firstScan[r] + i) << 8 | ch)
                    << "character " << keys[i];
                ++seen;
            }
        }
    }
    // Guards the table itself: its 94 characters and the space make 95, so a key left out by
    // mistake fails here.
    EXPECT_EQ(seen, 0x7F - 0x20) << "every printable ASCII character is in the table above";
}

TEST(KeyDecoder, EscDelayFromEnvironment) {
    struct Delay {
        const char* env;
        int ms;
    };
    // The text counts only as a whole number from 0 to 10000, both ends included. Unset, empty,
    // negative, too large or followed by other characters, as in "12ms", it gives the default of
    // 25 and is neither cut to the limit nor read in part.
    const Delay delays[] = {{nullptr, 25},    {"", 25},      {"100", 100},
                            {"0", 0},         {"abc", 25},   {"-5", 25},
                            {"10000", 10000}, {"10001", 25}, {"99999999999999999999", 25},
                            {"12ms", 25}};
    for (const Delay& d : delays)
        EXPECT_EQ(escDelayMs(d.env), d.ms) << (d.env ? d.env : "(unset)");
}

} // namespace
} // namespace kz
