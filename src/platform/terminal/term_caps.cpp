/*
 * Works out how to drive a terminal from its type name by laying the terminfo entry over a
 * built-in description of a few families. loadTermCaps fills a local TermCaps from the name, lets
 * fromTerminfo overwrite it, and hands it to the caller only on success. The terminfo lookups read
 * libtinfo's current-terminal slot, so they belong between setupterm and del_curterm, and a string
 * that is kept must be copied before the release.
 */
#include "platform/terminal/term_caps.h"

#include <unistd.h>

// Only the terminfo functions of libtinfo; term.h also defines a macro for every capability
// name, so this file keeps its own names clear of those.
#include <term.h>

namespace kz {

namespace {

// substr clamps to the length of s, so a name shorter than the prefix simply compares unequal.
bool startsWith(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

// The colour suffixes are tested before the family, so "rxvt-unicode-256color" gives 256 while
// plain "rxvt-unicode" gives 88.
int colorsFromName(std::string_view term) {
    if (term.find("256color") != std::string_view::npos) return 256;
    if (term.find("88color") != std::string_view::npos) return 88;
    if (term.find("16color") != std::string_view::npos) return 16;
    if (startsWith(term, "rxvt-unicode")) return 88;
    return 8;
}

// Terminfo delays ("$<5>") are for real serial lines; the terminals driven here need none.
std::string withoutPadding(const char* s) {
    std::string out;
    for (const char* p = s; *p != '\0'; ++p) {
        if (p[0] == '$' && p[1] == '<') {
            const char* end = p + 2;
            while (*end != '\0' && *end != '>')
                ++end;
            // p stops on the '>' and the loop's ++p steps past it: "ab$<5>c" becomes "abc". A "$<"
            // with no closing '>' is copied as ordinary text.
            if (*end == '>') {
                p = end;
                continue;
            }
        }
        out += *p;
    }
    return out;
}

// A terminfo string capability: absent or cancelled gives nullptr.
const char* terminfoString(const char* capName) {
    char* s = tigetstr(capName);
    // tigetstr returns -1 as a pointer for a name that is not a string capability, so a null test
    // alone would let a bad pointer through.
    return (s == nullptr || s == reinterpret_cast<char*>(-1)) ? nullptr : s;
}

struct KeyCap {
    const char* capName;
    TermKey key;
};
constexpr KeyCap kKeyCaps[] = {
    {"kf1", TermKey::F1},       {"kf2", TermKey::F2},       {"kf3", TermKey::F3},
    {"kf4", TermKey::F4},       {"kf5", TermKey::F5},       {"kf6", TermKey::F6},
    {"kf7", TermKey::F7},       {"kf8", TermKey::F8},       {"kf9", TermKey::F9},
    {"kf10", TermKey::F10},     {"kf11", TermKey::F11},     {"kf12", TermKey::F12},
    {"kcuu1", TermKey::Up},     {"kcud1", TermKey::Down},   {"kcub1", TermKey::Left},
    {"kcuf1", TermKey::Right},  {"khome", TermKey::Home},   {"kend", TermKey::End},
    {"kpp", TermKey::PageUp},   {"knp", TermKey::PageDown}, {"kich1", TermKey::Insert},
    {"kdch1", TermKey::Delete}, {"kcbt", TermKey::BackTab}, {"kent", TermKey::KeypadEnter},
};

// Reads the entry for `term`; false when terminfo has none, true with `error` set when the entry
// shows that the terminal cannot be driven. libtinfo keeps the entry in its own
// current-terminal slot, which is released again here.
bool fromTerminfo(const std::string& term, TermCaps& caps, std::string& error) {
    int status = 0;
    // With a status pointer setupterm returns an error; given null it would print a message and
    // exit the program.
    if (setupterm(term.c_str(), STDOUT_FILENO, &status) != 0) return false;

    // Only the form of cup is checked and the string is not kept, because the renderer writes its
    // own ESC [ row ; column H.
    const char* cup = terminfoString("cup");
    // A rejected entry clears this flag instead of returning, so that del_curterm below still
    // runs.
    bool usable = true;
    if (cup == nullptr) {
        error = "the terminal type \"" + term + "\" cannot position the cursor";
        usable = false;
    } else if (!startsWith(cup, "\x1b[")) {
        error = "the terminal type \"" + term + "\" does not use ANSI cursor addressing";
        usable = false;
    }
    if (usable) {
        // A capability in the entry replaces the built-in string either way; keepWhenAbsent
        // decides whether a missing one leaves the built-in string or empties it.
        auto take = [](const char* capName, std::string& into, bool keepWhenAbsent) {
            if (const char* s = terminfoString(capName))
                into = withoutPadding(s);
            else if (!keepWhenAbsent)
                into = std::string();
        };
        // tigetnum is negative for an absent number; that becomes 0, which is below 8 and so
        // selects the renderer's monochrome pens.
        int colorCount = tigetnum("colors");
        caps.colors = colorCount > 0 ? colorCount : 0;
        take("clear", caps.clear, true);
        take("sgr0", caps.attrsOff, true);
        take("civis", caps.cursorHide, true);
        take("cnorm", caps.cursorShow, true);
        take("rmam", caps.wrapOff, true);
        take("smam", caps.wrapOn, true);
        // What the entry lacks, the terminal lacks.
        take("smcup", caps.altScreenOn, false);
        take("rmcup", caps.altScreenOff, false);
        take("smkx", caps.keypadOn, false);
        take("rmkx", caps.keypadOff, false);
        take("smacs", caps.lineDrawOn, false);
        take("rmacs", caps.lineDrawOff, false);
        take("enacs", caps.lineDrawEnable, false);
        take("acsc", caps.acsc, false);
        for (const KeyCap& k : kKeyCaps) {
            // These are bytes to recognise in the input, not to send, so they are copied as they
            // stand, without withoutPadding.
            if (const char* s = terminfoString(k.capName)) caps.keys.emplace_back(s, k.key);
        }
    }
    del_curterm(cur_term);
    return true;
}

} // namespace

// Works on a local copy, so an unmatched name leaves caps as it was.
bool builtinTermCaps(std::string_view term, TermCaps& caps) {
    TermCaps c;
    c.name = std::string(term);
    c.colors = colorsFromName(term);
    const std::string altOn = "\x1b[?1049h", altOff = "\x1b[?1049l";
    // Every family named here has the VT100 line-drawing set as its G0 alternative.
    c.lineDrawOn = "\x1b(0";
    c.lineDrawOff = "\x1b(B";
    // Pairs of a VT100 line character and the byte that draws it, here the same: "qq" is the
    // horizontal line.
    c.acsc = "``aaffggjjkkllmmnnooppqqrrssttuuvvwwxxyyzz{{||}}~~";
    if (startsWith(term, "xterm")) {
        c.resizable = true;
        c.altScreenOn = altOn;
        c.altScreenOff = altOff;
        c.keypadOn = "\x1b[?1h\x1b=";
        c.keypadOff = "\x1b[?1l\x1b>";
        c.cursorShow = "\x1b[?12l\x1b[?25h";
    } else if (startsWith(term, "screen") || startsWith(term, "tmux")) {
        c.altScreenOn = altOn;
        c.altScreenOff = altOff;
        c.keypadOn = "\x1b[?1h\x1b=";
        c.keypadOff = "\x1b[?1l\x1b>";
        c.cursorShow = "\x1b[34h\x1b[?25h";
        // ESC [ J erases from the cursor down, so the move home has to come first.
        c.clear = "\x1b[H\x1b[J";
    } else if (startsWith(term, "rxvt")) {
        bool unicode = startsWith(term, "rxvt-unicode");
        // The literal is split because "\x1b7" would be read as one longer hex escape. ESC 7 saves
        // the cursor before the switch and ESC 8 restores it after the return.
        c.altScreenOn = unicode ? altOn
                                : "\x1b"
                                  "7\x1b[?47h";
        c.altScreenOff = unicode ? altOff
                                 : "\x1b[2J\x1b[?47l\x1b"
                                   "8";
        c.keypadOn = "\x1b=";
        c.keypadOff = "\x1b>";
    } else if (startsWith(term, "linux")) {
        c.cursorHide = "\x1b[?25l\x1b[?1c";
        c.cursorShow = "\x1b[?25h\x1b[?0c";
        c.clear = "\x1b[H\x1b[J";
    } else {
        return false;
    }
    caps = std::move(c);
    return true;
}

bool loadTermCaps(const std::string& term, TermCaps& caps, std::string& error) {
    if (term.empty()) {
        error = "TERM is not set, so the terminal type is unknown";
        return false;
    }
    if (term == "dumb") {
        error = "the terminal type \"dumb\" cannot position the cursor";
        return false;
    }
    TermCaps c;
    bool known = builtinTermCaps(term, c); // defaults for what terminfo leaves out
    // Set again because builtinTermCaps leaves c untouched for a family it does not know.
    c.name = term;
    std::string terminfoError;
    if (fromTerminfo(term, c, terminfoError)) {
        // An entry that rules the terminal out wins even when the name belongs to a built-in
        // family; the built-ins stand alone only when there is no entry.
        if (!terminfoError.empty()) {
            error = terminfoError;
            return false;
        }
    } else if (!known) {
        error = "the terminal type \"" + term + "\" is unknown (no terminfo entry)";
        return false;
    }
    caps = std::move(c);
    return true;
}

} // namespace kz
