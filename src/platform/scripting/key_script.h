// Scripted keyboard: a run driven by a list of keys instead of a person at a terminal.
//
// Tokens, separated by blanks: key names (Esc, Enter, F1...F12, Up, Down, Left, Right,
// Backspace, Tab, Space, Home, End, PgUp, PgDn, Ins, Del; any case), a single character,
// "text" typed character by character (backslashes taken literally), or a key word 0xHHHH.
// A leading ! types a key ahead: it is in the keyboard buffer at once. Directives, applied when
// the program next asks for a key: @lpt1=HH (lpt1-lpt3: printer status from then on) and
// @X=DIR or @X="DIR" (another diskette in drive X: the drive now shows host directory or disk
// image DIR). F12 and Shift+F12 insert the next diskette of A: or B: where it holds a set of
// diskettes, as at the terminal, and are keys for the program elsewhere.
#pragma once

#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform_services.h"

namespace kz {

struct ScriptItem {
    enum class Kind { key, typeAhead, printerStatus, insertDisk } kind = Kind::key;
    KeyCode key = 0;
    std::string name;   // for keys: the name logged; for insertDisk: the host directory
    int printer = 0;    // printerStatus: 0-2
    uint8_t status = 0; // printerStatus
    char drive = 0;     // insertDisk
};

// Parses a script; false with a message naming the bad token. With `checkSources`, a diskette
// a directive names must be usable too ("key script: @A=x: folder or disk image not found").
bool parseKeyScript(std::string_view script, std::vector<ScriptItem>& items, std::string& error,
                    bool checkSources = true);

class ScriptedKeys : public KeySource {
  public:
    ScriptedKeys(PlatformServices& platform, std::vector<ScriptItem> items);
    bool keyWaiting() override;
    KeyCode readKey(std::string& name) override;
    bool finished() const { return items_.empty() && buffer_.empty(); }

  private:
    void absorbTypeAhead();
    void apply(const ScriptItem& item);
    bool changesDiskette(const ScriptItem& item);

    PlatformServices& platform_;
    std::deque<ScriptItem> items_;
    std::deque<ScriptItem> buffer_;
    int polls_ = 0; // keyWaiting polls in a row that found the next key still unpressed
};

} // namespace kz
