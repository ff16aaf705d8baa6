// A text record of what the screen showed before each key and at the end of a run.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include "platform/text_screen.h"

namespace kz {

class ScreenLog : public ScreenObserver {
  public:
    // Appends to `path`; `attributes` adds 25 lines of attribute bytes in hexadecimal per screen.
    static std::unique_ptr<ScreenLog> open(const std::string& path, bool attributes,
                                           std::string& error);
    ~ScreenLog() override;

    // "--- screen N before KEY" or "--- screen N at exit", the cursor line, then the 25 rows
    // as UTF-8 glyphs without trailing blanks.
    void record(const TextScreen& screen, const std::string& when) override;

    // Why writing stopped ("the screen log F stops: No space left on device"), or empty: a
    // log that cannot be written is told after the run rather than found short later.
    std::string failure() const override { return failure_; }

  private:
    ScreenLog(std::FILE* file, std::string path, bool attributes)
        : file_(file), path_(std::move(path)), attributes_(attributes) {}
    std::FILE* file_;
    std::string path_;
    std::string failure_;
    bool attributes_;
    int count_ = 0;
};

} // namespace kz
