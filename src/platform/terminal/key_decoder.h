// Turns the bytes a terminal sends for key presses into BIOS keyboard words
// (scan code in the high byte, character in the low byte). Pure: no I/O, no clock;
// the caller feeds bytes and says when the ESC delay has run out.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <string_view>

namespace kz {

// Keys that arrive as escape sequences.
enum class TermKey : uint8_t {
    F1,
    F2,
    F3,
    F4,
    F5,
    F6,
    F7,
    F8,
    F9,
    F10,
    F11,
    F12,
    Up,
    Down,
    Left,
    Right,
    Home,
    End,
    PageUp,
    PageDown,
    Insert,
    Delete,
    BackTab,     // Shift+Tab
    KeypadEnter, // keypad Enter in application mode
};

// Modifier bits as the terminal reports them with a key.
enum : uint8_t { modShift = 1, modAlt = 2, modCtrl = 4 };

// BIOS word for a special key with modifiers (Ctrl takes precedence over Alt, Alt over Shift,
// as only one of those forms exists per key).
uint16_t biosKeyWord(TermKey key, uint8_t mods);
// BIOS word for one byte typed alone: printable ASCII with its US-keyboard scan code, the
// control characters as Ctrl+letter, Enter, Tab, Backspace (08h and 7Fh), Esc. With modAlt the
// Alt form (character byte 0). Returns 0 for bytes no key produces (80h and above).
uint16_t biosCharWord(uint8_t ch, uint8_t mods = 0);

// Milliseconds to wait after an ESC before taking it as the Esc key: 25, or the ESCDELAY
// environment value when it is a plain number of milliseconds (at most 10000).
int escDelayMs(const char* escDelayEnv);

class KeyDecoder {
  public:
    // Starts with the xterm, linux console, screen/tmux and rxvt sequences, modifier forms
    // included.
    KeyDecoder();

    // Adds or replaces a sequence (e.g. one from the terminal's terminfo entry). Only
    // sequences starting with ESC are kept: single bytes always decode as themselves.
    void addSequence(std::string_view bytes, TermKey key, uint8_t mods = 0);

    void feed(std::string_view bytes);
    // Takes the next decoded key word; false when none is complete.
    bool next(uint16_t& key);
    // True while held bytes could still grow into a longer sequence: the caller waits for more
    // bytes up to the ESC delay, then calls expire().
    bool waiting() const { return !pending_.empty(); }
    // The ESC delay ran out: a lone ESC becomes Esc, ESC plus one character its Alt key, and an
    // incomplete sequence is dropped.
    void expire();

  private:
    enum class Outcome { NeedMore, Key, Drop };
    struct Step {
        Outcome outcome;
        size_t length;
        uint16_t word;
    };
    struct Entry {
        TermKey key;
        uint8_t mods;
        uint16_t fixedWord; // nonzero: this word, whatever the modifiers (keypad characters)
    };

    void decode(bool final);
    Step step(std::string_view s, bool final) const;
    Step escapeStep(std::string_view s, bool final, uint8_t extraMods) const;
    void store(std::string_view bytes, Entry entry);
    bool couldGrow(std::string_view s) const;

    std::map<std::string, Entry, std::less<>> sequences_;
    size_t longest_ = 0;
    std::string pending_;
    bool skippingRunaway_ = false;
    std::deque<uint16_t> keys_;
};

} // namespace kz
