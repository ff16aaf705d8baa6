/*
 * Writes each key of a run as two lines, a comment with the screen's title and the key's script
 * token, and flushes them at once. open proves that the file takes bytes before a KeyRecord
 * exists, so record always has an open file, which the destructor closes. The first write error is
 * kept in failure_ and stops the recording for good.
 */
#include "platform/scripting/key_record.h"

#include <cerrno>
#include <cstring>
#include <string_view>

#include "platform/cp437.h"
#include "platform/scripting/key_names.h"

namespace kz {

// A quote, for example, is key word 0x2822 and is written in that form, because a bare quote would
// start a text token on replay.
std::string recordedToken(uint16_t key) {
    std::string name = keyName(key);
    if (name.size() == 1 && std::string_view("\"!#@").find(name[0]) != std::string_view::npos) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "0x%04X", key);
        return buf;
    }
    return name;
}

std::string screenTitle(const TextScreen& screen) {
    // Blanks, the box-drawing characters and the blocks.
    auto frame = [](uint8_t c) {
        return c == ' ' || c == 0 || c == 0xFF || (c >= 0xB0 && c <= 0xDF);
    };
    for (int row = 1; row <= TextScreen::rows; ++row) {
        const std::string text = screen.rowText(row);
        bool words = false;
        // Setting bit 20h folds capitals onto small letters, so one range test covers both cases.
        for (char c : text)
            words = words || (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
        if (!words) continue;
        size_t from = 0, to = text.size();
        while (from < to && frame(static_cast<uint8_t>(text[from])))
            ++from;
        while (to > from && frame(static_cast<uint8_t>(text[to - 1])))
            --to;
        std::string title = cp437ToUtf8(std::string_view(text).substr(from, to - from));
        // A line break here would end the comment early, and the rest of the title would be read
        // as keys.
        for (char& c : title) // a comment is one line
            if (c == '\n' || c == '\r') c = ' ';
        return title;
    }
    return "(a blank screen)";
}

std::unique_ptr<KeyRecord> KeyRecord::open(const std::string& path, std::string& error) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr) {
        error = "cannot write the key record " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    // Cleared so that an old error is not reported; a failure that sets no errno is told as EIO.
    errno = 0;
    // A file that takes no bytes (a full disk, /dev/full) is refused before the run.
    if (std::fputs("# keys recorded by kzsetup --record; replay with --keys-file\n", f) < 0 ||
        std::fflush(f) != 0) {
        error = "cannot write the key record " + path + ": " + std::strerror(errno ? errno : EIO);
        std::fclose(f);
        return nullptr;
    }
    return std::unique_ptr<KeyRecord>(new KeyRecord(f, path));
}

KeyRecord::~KeyRecord() {
    std::fclose(file_);
}

void KeyRecord::record(uint16_t key, bool typedAhead, const TextScreen& screen) {
    // Nothing follows a failed write, even if the disk has room again: a record with a key missing
    // in the middle would replay differently.
    if (!failure_.empty()) return;
    errno = 0;
    if (std::fprintf(file_, "# %s\n%s%s\n", screenTitle(screen).c_str(), typedAhead ? "!" : "",
                     recordedToken(key).c_str()) < 0 ||
        std::fflush(file_) != 0)
        failure_ = "the key record " + path_ + " stops before key " + recordedToken(key) + ": " +
                   std::strerror(errno ? errno : EIO);
}

} // namespace kz
