/*
 * Turns script text into a list of items and plays them back as a keyboard. parseKeyScript cuts
 * the text into tokens and hands each to parseDirective or parseKeyToken, which append items.
 * ScriptedKeys consumes these from items_ in order; keys that count as already pressed wait in
 * buffer_, which is served first. Directives take effect only when the program polls or reads, so
 * their place among the keys decides when a printer or diskette changes. A program that wants a
 * key after the last item ends through keysExhausted.
 */
#include "platform/scripting/key_script.h"

#include "platform/drives/medium_chain.h"
#include "platform/scripting/key_names.h"

namespace kz {

namespace {

// At most 8 digits, so the sum fits 32 bits and cannot overflow before it is compared with max.
// The value may have been written even when the result is false.
bool parseHex(std::string_view text, unsigned long max, unsigned long& value) {
    if (text.empty() || text.size() > 8) return false;
    value = 0;
    for (char c : text) {
        int d = (c >= '0' && c <= '9')   ? c - '0'
                : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                         : -1;
        if (d < 0) return false;
        value = value * 16 + static_cast<unsigned long>(d);
    }
    return value <= max;
}

bool parseKeyToken(std::string_view tok, std::vector<ScriptItem>& out, bool ahead) {
    auto kind = ahead ? ScriptItem::Kind::typeAhead : ScriptItem::Kind::key;
    // Each character becomes an item of its own, and "" is accepted and adds none. Characters
    // outside 20h-7Eh refuse the token.
    if (tok.size() >= 2 && tok.front() == '"' && tok.back() == '"') {
        for (char c : tok.substr(1, tok.size() - 2)) {
            KeyCode k = keyForChar(c);
            if (!k) return false;
            out.push_back({kind, k, keyName(k)});
        }
        return true;
    }
    KeyCode k = 0;
    if (tok.size() == 1) {
        k = keyForChar(tok[0]);
        if (!k) return false;
    } else if (tok.size() > 2 && tok[0] == '0' && (tok[1] == 'x' || tok[1] == 'X')) {
        unsigned long v;
        if (!parseHex(tok.substr(2), 0xFFFF, v)) return false;
        k = static_cast<KeyCode>(v);
    } else if (!keyFromName(tok, k)) {
        return false;
    }
    out.push_back({kind, k, keyName(k)});
    return true;
}

// Expects a token that starts with @. False with an empty `why` means the form is wrong; a filled
// `why` means the form is right but the diskette cannot be used.
bool parseDirective(std::string_view tok, std::vector<ScriptItem>& out, std::string& why,
                    bool checkSources) {
    // The first = splits the token, so a path may itself contain one.
    size_t eq = tok.find('=');
    if (eq == std::string_view::npos) return false;
    std::string_view what = tok.substr(1, eq - 1), value = tok.substr(eq + 1);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
    if (what.size() == 4 && (what.substr(0, 3) == "lpt" || what.substr(0, 3) == "LPT") &&
        what[3] >= '1' && what[3] <= '3') {
        // The value is hex without a prefix: @lpt1=90 sets printer 0 to status 90h.
        unsigned long v;
        if (!parseHex(value, 0xFF, v)) return false;
        ScriptItem item;
        item.kind = ScriptItem::Kind::printerStatus;
        item.printer = what[3] - '1';
        item.status = static_cast<uint8_t>(v);
        item.name = std::string(tok);
        out.push_back(item);
        return true;
    }
    if (what.size() == 1 &&
        ((what[0] >= 'A' && what[0] <= 'Z') || (what[0] >= 'a' && what[0] <= 'z'))) {
        if (value.empty()) return false;
        if (checkSources && !checkDriveSource(std::string(value), why, what[0] & ~0x20))
            return false;
        ScriptItem item;
        item.kind = ScriptItem::Kind::insertDisk;
        item.drive = static_cast<char>(what[0] & ~0x20);
        item.name = std::string(value);
        out.push_back(item);
        return true;
    }
    return false;
}

} // namespace

bool parseKeyScript(std::string_view script, std::vector<ScriptItem>& items, std::string& error,
                    bool checkSources) {
    items.clear();
    size_t i = 0;
    while (i < script.size()) {
        char c = script[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            ++i;
            continue;
        }
        // Only a # in the first column starts a comment; after a blank it is the key #.
        if (c == '#' && (i == 0 || script[i - 1] == '\n')) { // a comment line in a key file
            while (i < script.size() && script[i] != '\n')
                ++i;
            continue;
        }
        size_t start = i;
        // A ! before a space or at the end of the script is the character itself, not a mark.
        bool ahead = c == '!' && i + 1 < script.size() && script[i + 1] != ' ';
        size_t body = ahead ? i + 1 : i;
        size_t end;
        if (body < script.size() && script[body] == '"') {
            end = script.find('"', body + 1);
            if (end == std::string_view::npos) {
                error = "unknown token in key script (unterminated text): " +
                        std::string(script.substr(start));
                return false;
            }
            // Steps past the closing quote. No blank is needed after it, so "ab"Enter is two
            // tokens.
            ++end;
        } else {
            end = body;
            while (end < script.size() && script[end] != ' ' && script[end] != '\t' &&
                   script[end] != '\n' && script[end] != '\r') {
                // @A="a folder with blanks": the quoted value is one token.
                if (!ahead && script[body] == '@' && script[end] == '"' && end > body &&
                    script[end - 1] == '=') {
                    size_t close = script.find('"', end + 1);
                    if (close == std::string_view::npos) {
                        error = "unknown token in key script (unterminated name): " +
                                std::string(script.substr(start));
                        return false;
                    }
                    // Jumps to the closing quote, so blanks in between do not end the token; the
                    // increment below then passes the quote.
                    end = close;
                }
                ++end;
            }
        }
        std::string_view tok = script.substr(body, end - body);
        std::string why;
        // A lone @ is a key, and so is @ after a type-ahead mark.
        bool ok = (!ahead && tok.size() > 1 && tok[0] == '@')
                      ? parseDirective(tok, items, why, checkSources)
                      : parseKeyToken(tok, items, ahead);
        if (!ok) {
            // A well-formed directive whose diskette cannot be used says why (a missing folder,
            // a damaged image names its file), as --drive does.
            const std::string token(script.substr(start, end - start));
            error = why.empty() ? "unknown token in key script: " + token
                                : "key script " + token + ": " + why;
            return false;
        }
        i = end;
    }
    return true;
}

ScriptedKeys::ScriptedKeys(PlatformServices& platform, std::vector<ScriptItem> items)
    : platform_(platform), items_(items.begin(), items.end()) {}

// Stops at the first item of another kind, so a typed-ahead key further on enters the buffer only
// once the items before it are used up.
void ScriptedKeys::absorbTypeAhead() {
    while (!items_.empty() && items_.front().kind == ScriptItem::Kind::typeAhead) {
        buffer_.push_back(items_.front());
        items_.pop_front();
    }
}

void ScriptedKeys::apply(const ScriptItem& item) {
    if (item.kind == ScriptItem::Kind::printerStatus)
        platform_.bios.setPrinterStatus(item.printer, item.status);
    else if (item.kind == ScriptItem::Kind::insertDisk)
        platform_.dos.mapDrive(item.drive, item.name);
}

// F12 and Shift+F12 follow the diskette changer's rule, as at the terminal.
bool ScriptedKeys::changesDiskette(const ScriptItem& item) {
    // Directives carry no key and must not reach the changer.
    if (item.kind != ScriptItem::Kind::key && item.kind != ScriptItem::Kind::typeAhead)
        return false;
    return platform_.diskettes.changeOnKey(item.key);
}

// A pressed key shows up on the second poll in a row: the first poll stands for the time
// that passes before the person presses it.
bool ScriptedKeys::keyWaiting() {
    absorbTypeAhead();
    while (!buffer_.empty() && changesDiskette(buffer_.front()))
        buffer_.pop_front();
    if (!buffer_.empty()) return true;
    if (items_.empty()) {
        // The first poll after the last item still answers no; a second in a row shows that the
        // program is waiting, and the run ends rather than polling forever.
        if (++polls_ >= 2) platform_.keysExhausted();
        return false;
    }
    // A reference into the deque, so the item is applied or copied before pop_front destroys it.
    const ScriptItem& next = items_.front();
    if (next.kind == ScriptItem::Kind::printerStatus || next.kind == ScriptItem::Kind::insertDisk ||
        changesDiskette(next)) {
        // Does nothing for a diskette key, whose change has already been made by the test above. A
        // directive uses up a poll and restarts the count: with "@lpt1=90 Enter" the first poll
        // sets the status, the second answers no and the third finds Enter.
        apply(next);
        items_.pop_front();
        polls_ = 0;
        return false;
    }
    if (polls_ >= 1) {
        // The key moves to the buffer, so further polls keep finding it until readKey takes it.
        buffer_.push_back(next);
        items_.pop_front();
        polls_ = 0;
        return true;
    }
    ++polls_;
    return false;
}

KeyCode ScriptedKeys::readKey(std::string& name) {
    // The next key again needs two polls, however many came before this read.
    polls_ = 0;
    for (;;) {
        // Repeated on each pass, because removing a directive can bring typed-ahead keys to the
        // front.
        absorbTypeAhead();
        if (!buffer_.empty()) {
            ScriptItem item = buffer_.front();
            buffer_.pop_front();
            if (changesDiskette(item)) continue;
            name = item.name;
            return item.key;
        }
        // Does not return, so front() below has an item.
        if (items_.empty()) platform_.keysExhausted();
        ScriptItem item = items_.front();
        items_.pop_front();
        if (changesDiskette(item)) continue;
        if (item.kind == ScriptItem::Kind::key) {
            name = item.name;
            return item.key;
        }
        // Only directives get here, since typed-ahead items were absorbed above; the loop then
        // goes on to the next item, as a read must deliver a key.
        apply(item);
    }
}

} // namespace kz
