#include "platform/terminal/terminal_keys.h"

#include <cstdio>
#include <deque>

#include "platform/scripting/key_names.h"
#include "platform/scripting/key_record.h"
#include "platform/terminal/terminal.h"

namespace kz {

namespace {

// The BIOS timer ticks 18.2 times a second: a poll for a key waits one tick, so a program that
// polls follows the machine within a tick without keeping a processor busy.
constexpr int kTimerTickMs = 55;

class TerminalKeys : public KeySource {
  public:
    TerminalKeys(PlatformServices& platform, std::unique_ptr<Terminal> terminal,
                 std::unique_ptr<KeyRecord> record)
        : platform_(platform), terminal_(std::move(terminal)), record_(std::move(record)) {
        updateStatus();
    }

    bool keyWaiting() override {
        if (!pending_.empty()) return true;
        uint16_t key = terminal_->waitKey(kTimerTickMs);
        // A screen that polls would otherwise go on polling a terminal that has gone.
        if (key == 0) endIfAsked();
        if (key == 0 || handledHere(key)) {
            ++emptyPolls_;
            return false;
        }
        // Found by the first poll: it was waiting before the program asked, as a key typed
        // ahead in a script is.
        pending_.push_back({key, emptyPolls_ == 0});
        return true;
    }

    KeyCode readKey(std::string& name) override {
        for (;;) {
            Pending key{};
            if (!pending_.empty()) {
                key = pending_.front();
                pending_.pop_front();
            } else {
                key.key = terminal_->waitKey(-1);
                if (key.key == 0) endIfAsked();
                if (key.key == 0) continue;
            }
            if (handledHere(key.key)) continue;
            if (record_) record_->record(key.key, key.typedAhead, platform_.screen);
            emptyPolls_ = 0;
            name = keyName(key.key);
            return key.key;
        }
    }

    void present(const TextScreen& screen) override {
        updateStatus(); // a prompt may have put another diskette in
        terminal_->render(ScreenView{screen.buffer(), screen.cursorColumn(), screen.cursorRow(),
                                     screen.cursorVisible()});
    }

    void shutdown(const TextScreen& screen) override {
        if (!kept_) present(screen);
        terminal_.reset();
    }

    void keepOnExit() override { kept_ = true; }

    std::string outputFailure() const override { return record_ ? record_->failure() : ""; }

  private:
    // A signal that asks the program to end, or a terminal that has gone, ends it here.
    void endIfAsked() {
        if (const int sig = terminal_->endingSignal(); sig != 0) platform_.endBySignal(sig);
        if (terminal_->inputClosed()) endOnClosedInput();
    }

    [[noreturn]] void endOnClosedInput() {
        std::fputs("kzsetup: the terminal's input has closed\n", stderr);
        platform_.endProgram(static_cast<int>(ExitCode::hostFailure));
    }

    // F12 and Shift+F12 change the diskette where the drive holds a set; only those are
    // recorded here (elsewhere they are keys for the program, recorded as it reads them).
    bool handledHere(uint16_t key) {
        if (!platform_.diskettes.changeOnKey(key)) return false;
        if (record_) record_->record(key, false, platform_.screen);
        updateStatus();
        present(platform_.screen);
        return true;
    }

    void updateStatus() {
        std::string status = platform_.diskettes.statusLine();
        if (status == status_) return;
        status_ = status;
        terminal_->setStatusLine(status);
    }

    PlatformServices& platform_;
    std::unique_ptr<Terminal> terminal_;
    std::unique_ptr<KeyRecord> record_; // --record
    struct Pending {
        uint16_t key;
        bool typedAhead;
    };
    std::deque<Pending> pending_;
    int emptyPolls_ = 0;       // polls in a row that found no key, since the last key
    bool kept_ = false;        // the screen last presented stays after the run
    std::string status_ = "-"; // what the status line was last set to
};

} // namespace

std::unique_ptr<KeySource> makeTerminalKeys(PlatformServices& platform, bool mono,
                                            const std::string& recordPath, std::string& error) {
    std::unique_ptr<KeyRecord> record;
    if (!recordPath.empty()) {
        record = KeyRecord::open(recordPath, error);
        if (!record) return nullptr;
    }
    auto terminal = Terminal::open(mono, error);
    if (!terminal) return nullptr;
    return std::make_unique<TerminalKeys>(platform, std::move(terminal), std::move(record));
}

} // namespace kz
