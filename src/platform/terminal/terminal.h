// The host terminal as the text screen and keyboard of an interactive run. Everything about
// the terminal (raw mode, escape sequences, signals, size) stays behind this interface.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace kz {

// What to draw.
struct ScreenView {
    const uint8_t* cells;        // 4000 bytes: 80x25 cells, row-major, each (CP437 char, attribute)
    int cursorColumn, cursorRow; // 1-based
    bool cursorVisible;
};

class Terminal {
  public:
    // Opens the controlling terminal; nullptr with a message in `error` when there is none
    // (standard input or output not a terminal, TERM unset or unusable) or one is open already.
    // `mono` draws attributes as a monochrome adapter shows them.
    static std::unique_ptr<Terminal> open(bool mono, std::string& error);
    // Restores the terminal. The last screen drawn stays visible with the shell prompt below it.
    ~Terminal();
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    // Brings the terminal up to `view`, sending only what changed; in full after a resize or
    // a resume from suspension. On fewer than 25 rows it shows the rows that matter (see
    // layoutRows); below 80 columns or 20 rows a message instead, and it draws again once the
    // terminal is large enough. An xterm-like terminal is asked for 25 rows when it opens.
    void render(const ScreenView& view);
    // Waits up to timeoutMs (-1 = forever) for one key and returns its BIOS key word (scan code
    // high, character low); 0 when none came in time, and at once when the input has closed.
    // Keys typed while the terminal is too small to show the screen are dropped.
    uint16_t waitKey(int timeoutMs);
    // Whether the input has closed (the terminal has gone): waitKey then never brings a key.
    bool inputClosed() const;
    // SIGINT, SIGTERM or SIGHUP that asks the program to end (0: none): waitKey then returns 0
    // at once, and the program ends by that signal once it has ended as it should.
    int endingSignal() const;
    // One line shown under the 80x25 screen when the terminal has more than 25 rows, else in
    // place of a screen row that holds only blanks and frame lines.
    void setStatusLine(const std::string& utf8);

    struct Impl;

  private:
    explicit Terminal(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace kz
