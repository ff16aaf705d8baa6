// The keys of an interactive run written as a key script, so that --keys-file does the same run
// again unattended.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include "platform/text_screen.h"

namespace kz {

// The script token that stands for `key` alone on its line: its name, its character, or the
// key word 0xHHHH where a character would read as something else (a quote, a comment, a
// typed-ahead mark, a directive).
std::string recordedToken(uint16_t key);

// The screen's title for the comment before a key: the first row with a letter or digit in
// it, without the blanks and frame lines around the text, as UTF-8.
std::string screenTitle(const TextScreen& screen);

class KeyRecord {
  public:
    // Creates or empties `path`; nullptr with a message when it cannot.
    static std::unique_ptr<KeyRecord> open(const std::string& path, std::string& error);
    ~KeyRecord();
    KeyRecord(const KeyRecord&) = delete;
    KeyRecord& operator=(const KeyRecord&) = delete;

    // One key pressed on `screen`; `typedAhead` when it was waiting before the program asked.
    // Written at once, so that a run that is cut short leaves the keys it had.
    void record(uint16_t key, bool typedAhead, const TextScreen& screen);

    // Why writing stopped, or empty; told after the run, since a short record is otherwise
    // found only when its replay runs out of keys.
    const std::string& failure() const { return failure_; }

  private:
    KeyRecord(std::FILE* file, std::string path) : file_(file), path_(std::move(path)) {}
    std::FILE* file_;
    std::string path_;
    std::string failure_;
};

} // namespace kz
