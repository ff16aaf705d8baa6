/*
 * Checks that loadTermCaps turns a terminal name into a TermCaps, or refuses it with a message.
 * The tests follow three outcomes: a name found in the terminfo database, a name without an entry
 * whose family is still recognised, and a name that cannot be used. Each is a table of cases run
 * through one loop, with a fresh TermCaps and error string per case so that nothing carries over.
 * The first table depends on the terminfo entries installed on the machine that runs it.
 */
#include "platform/terminal/term_caps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace kz {
namespace {

// Bytes and key must match in the same pair, so a sequence bound to a different key does not
// count.
bool hasKey(const TermCaps& caps, const std::string& bytes, TermKey key) {
    return std::find(caps.keys.begin(), caps.keys.end(), std::make_pair(bytes, key)) !=
           caps.keys.end();
}

// Entries of the terminfo database that every Debian system has (ncurses-base).
TEST(TermCaps, FromTerminfo) {
    struct Case {
        const char* term;
        int colors;
        bool altScreen;
        const char* f1;
        const char* up;
        bool resizable; // asked for 25 rows when it has fewer
    };
    const Case cases[] = {
        {"xterm", 8, true, "\x1bOP", "\x1bOA", true},
        {"xterm-256color", 256, true, "\x1bOP", "\x1bOA", true},
        {"screen", 8, true, "\x1bOP", "\x1bOA", false},
        {"tmux-256color", 256, true, "\x1bOP", "\x1bOA", false},
        {"linux", 8, false, "\x1b[[A", "\x1b[A", false},
        {"rxvt", 8, true, "\x1b[11~", "\x1b[A", false},
        {"vt100", 0, false, "\x1bOP", "\x1bOA", false}, // no colours: drawn as monochrome
    };
    for (const Case& c : cases) {
        TermCaps caps;
        std::string error;
        // A failed load ends the whole test here, since the checks below would only read
        // capabilities that were not loaded.
        ASSERT_TRUE(loadTermCaps(c.term, caps, error)) << c.term << ": " << error;
        EXPECT_EQ(caps.name, c.term);
        EXPECT_EQ(caps.colors, c.colors) << c.term;
        EXPECT_EQ(!caps.altScreenOn.empty(), c.altScreen) << c.term;
        // The two sequences come as a pair or not at all: a screen that could be entered but not
        // left would strand the user.
        EXPECT_EQ(caps.altScreenOn.empty(), caps.altScreenOff.empty()) << c.term;
        EXPECT_TRUE(hasKey(caps, c.f1, TermKey::F1)) << c.term;
        EXPECT_TRUE(hasKey(caps, c.up, TermKey::Up)) << c.term;
        EXPECT_FALSE(caps.cursorHide.empty()) << c.term;
        // In terminfo strings "$<" opens a delay such as $<50>, which a terminal would print as
        // text.
        EXPECT_EQ(caps.clear.find("$<"), std::string::npos) << c.term << ": padding left in";
        EXPECT_EQ(caps.resizable, c.resizable) << c.term;
        // Every one of them has a line-drawing set, with a horizontal line in it.
        EXPECT_FALSE(caps.lineDrawOn.empty() || caps.lineDrawOff.empty()) << c.term;
        bool line = false;
        // acsc holds pairs, a figure's VT100 letter and then the byte to send, so only even
        // positions are compared. In "xxqq" the match comes at i = 2; an odd byte at the end is
        // skipped.
        for (size_t i = 0; i + 1 < caps.acsc.size(); i += 2)
            line = line || caps.acsc[i] == 'q';
        EXPECT_TRUE(line) << c.term << ": acsc " << caps.acsc;
    }
}

TEST(TermCaps, BuiltInWhenTerminfoHasNoEntry) {
    struct Case {
        const char* term;
        int colors;
        bool altScreen;
    };
    // The start of the name picks the family and its ending can raise the colours:
    // xterm-nosuchvariant gets 8, xterm-nosuch-256color gets 256.
    const Case cases[] = {
        {"xterm-nosuchvariant", 8, true},  {"xterm-nosuch-256color", 256, true},
        {"screen.nosuch", 8, true},        {"tmux-nosuch", 8, true},
        {"rxvt-unicode-nosuch", 88, true}, {"linux-nosuch", 8, false},
    };
    for (const Case& c : cases) {
        TermCaps caps;
        std::string error;
        ASSERT_TRUE(loadTermCaps(c.term, caps, error)) << c.term << ": " << error;
        EXPECT_EQ(caps.colors, c.colors) << c.term;
        EXPECT_EQ(!caps.altScreenOn.empty(), c.altScreen) << c.term;
        EXPECT_TRUE(caps.keys.empty()) << c.term << ": the decoder's own tables serve";
    }
}

TEST(TermCaps, UnusableTerminalsAreRefusedWithAMessage) {
    struct Case {
        const char* term;
        const char* message;
    };
    const Case cases[] = {
        {"", "TERM is not set"},
        {"dumb", "\"dumb\" cannot position the cursor"},
        {"nosuch-terminal", "\"nosuch-terminal\" is unknown"},
        {"vt52", "\"vt52\" does not use ANSI cursor addressing"},
    };
    for (const Case& c : cases) {
        TermCaps caps;
        std::string error;
        EXPECT_FALSE(loadTermCaps(c.term, caps, error)) << c.term;
        // Looks for a fragment, so the message may say more around it.
        EXPECT_NE(error.find(c.message), std::string::npos) << c.term << ": " << error;
    }
}

} // namespace
} // namespace kz
