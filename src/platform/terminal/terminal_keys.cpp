#include "platform/terminal/terminal_keys.h"

#include <cstdio>
#include <deque>

#include "platform/scripting/key_names.h"
#include "platform/terminal/terminal.h"

namespace kz {

namespace {

// The BIOS timer ticks 18.2 times a second: a poll for a key waits one tick, so a program that
// polls follows the machine within a tick without keeping a processor busy.
constexpr int kTimerTickMs = 55;

class TerminalKeys : public KeySource {
  public:
    TerminalKeys(PlatformServices& platform, std::unique_ptr<Terminal> terminal)
        : platform_(platform), terminal_(std::move(terminal)) {
        updateStatus();
    }

    bool keyWaiting() override {
        if (!pending_.empty()) return true;
        uint16_t key = terminal_->waitKey(kTimerTickMs);
        // A screen that polls would otherwise go on polling a terminal that has gone.
        if (key == 0 && terminal_->inputClosed()) endOnClosedInput();
        if (key == 0 || handledHere(key)) return false;
        pending_.push_back(key);
        return true;
    }

    KeyCode readKey(std::string& name) override {
        for (;;) {
            uint16_t key = 0;
            if (!pending_.empty()) {
                key = pending_.front();
                pending_.pop_front();
            } else {
                key = terminal_->waitKey(-1);
                if (key == 0) endOnClosedInput();
            }
            if (handledHere(key)) continue;
            name = keyName(key);
            return key;
        }
    }

    void present(const TextScreen& screen) override {
        terminal_->render(ScreenView{screen.buffer(), screen.cursorColumn(), screen.cursorRow(),
                                     screen.cursorVisible()});
    }

    void shutdown(const TextScreen& screen) override {
        present(screen);
        terminal_.reset();
    }

  private:
    [[noreturn]] void endOnClosedInput() {
        std::fputs("kzsetup: the terminal's input has closed\n", stderr);
        platform_.endProgram(1);
    }

    // F12 (drive A:) and Shift+F12 (drive B:) change diskettes; the program never sees them.
    bool handledHere(uint16_t key) {
        if (key != keyF12 && key != keyShiftF12) return false;
        platform_.dos.insertNextDiskette(key == keyF12 ? 'A' : 'B');
        updateStatus();
        present(platform_.screen);
        return true;
    }

    void updateStatus() {
        std::string status = platform_.dos.disketteStatus();
        if (!status.empty()) {
            // Only the keys that change a diskette on this machine.
            std::string hint;
            if (platform_.dos.hasDisketteSet('A')) hint = "F12: next in A:";
            if (platform_.dos.hasDisketteSet('B'))
                hint += (hint.empty() ? "" : ", ") + std::string("Shift+F12: next in B:");
            status = "Diskettes  " + status + (hint.empty() ? "" : "   (" + hint + ")");
        }
        terminal_->setStatusLine(status);
    }

    PlatformServices& platform_;
    std::unique_ptr<Terminal> terminal_;
    std::deque<uint16_t> pending_;
};

} // namespace

std::unique_ptr<KeySource> makeTerminalKeys(PlatformServices& platform,
                                            const LaunchOptions& options, std::string& error) {
    auto terminal = Terminal::open(options.profile.mono, error);
    if (!terminal) return nullptr;
    return std::make_unique<TerminalKeys>(platform, std::move(terminal));
}

} // namespace kz
