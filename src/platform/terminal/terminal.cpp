#include "platform/terminal/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "platform/cp437.h"
#include "platform/terminal/ascii_glyphs.h"
#include "platform/terminal/key_decoder.h"
#include "platform/terminal/term_caps.h"
#include "platform/terminal/term_renderer.h"

namespace kz {

namespace {

// The BIOS word of Esc, as the key decoder gives it.
constexpr uint16_t kEscKey = 0x011B;

// Signal handlers receive no pointer of ours, so what they need to put the terminal back is
// kept here at file level, prepared in advance as plain bytes: they may only use
// async-signal-safe calls (write, tcsetattr, sigaction, raise). At most one terminal is open.
struct SignalState {
    volatile sig_atomic_t active = 0;
    volatile sig_atomic_t endingSignal = 0; // SIGINT, SIGTERM or SIGHUP received, not yet acted on
    int inFd = -1, outFd = -1, wakeFd = -1;
    termios saved{}, raw{};
    char restore[512] = {};
    size_t restoreLength = 0;
    char enter[512] = {};
    size_t enterLength = 0;
};
SignalState signalState;

// The open terminal, for the exit handler: a program that calls exit() with the terminal
// still open gets it restored (last screen included) all the same.
Terminal::Impl* openTerminal = nullptr;

constexpr int kHandledSignals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT, SIGABRT,
                                   SIGSEGV, SIGTSTP, SIGCONT, SIGWINCH};
// Held back while output is written, so that no handler's bytes land inside a sequence.
constexpr int kDeferredSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGCONT, SIGWINCH};

void writeAll(int fd, const char* data, size_t length) {
    while (length > 0) {
        ssize_t n = write(fd, data, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        data += n;
        length -= static_cast<size_t>(n);
    }
}

void wake() {
    char byte = 1;
    ssize_t ignored = write(signalState.wakeFd, &byte, 1); // full pipe: a wake is pending anyway
    (void)ignored;
}

// A script that started us may be stopped or ended first, and its shell take the terminal
// back before this runs: from the background a change of modes would stop us with SIGTTOU (and
// after fg the stop that onStop raises would follow at once), so it is left to the shell then.
void putTerminalBack() {
    sigset_t ttou, old;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    sigprocmask(SIG_BLOCK, &ttou, &old);
    writeAll(signalState.outFd, signalState.restore, signalState.restoreLength);
    if (tcgetpgrp(signalState.inFd) == getpgrp())
        tcsetattr(signalState.inFd, TCSANOW, &signalState.saved);
    sigprocmask(SIG_SETMASK, &old, nullptr);
}

void setDisposition(int sig, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, nullptr);
}

void handleSignal(int sig, void (*handler)(int), struct sigaction* previous) {
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int s : kHandledSignals)
        sigaddset(&action.sa_mask, s);
    sigaction(sig, &action, previous);
}

extern "C" void onFatalSignal(int sig) {
    if (signalState.active) {
        putTerminalBack();
        signalState.active = 0;
    }
    setDisposition(sig, SIG_DFL);
    raise(sig); // delivered with the default action once this handler returns
}

// SIGINT, SIGTERM and SIGHUP end the program at its next key wait (at once when it waits), so
// that it ends as a closed terminal ends it: a member half expanded is erased and only whole
// files are kept. A second one, or one that comes while the program is too busy to reach a key
// wait, ends it at once.
extern "C" void onEndingSignal(int sig) {
    if (signalState.endingSignal != 0) {
        onFatalSignal(sig);
        return;
    }
    int savedErrno = errno;
    signalState.endingSignal = sig;
    wake();
    errno = savedErrno;
}

void takeTerminalAgain() {
    if (!signalState.active) return;
    // Continued in the background (bg, or the SIGCONT that kill sends a stopped job): the
    // terminal stays the shell's until fg continues us again; taking it now would stop us with
    // SIGTTOU, and a signal that should end us would wait for that fg.
    if (tcgetpgrp(signalState.inFd) != getpgrp()) return;
    tcsetattr(signalState.inFd, TCSANOW, &signalState.raw);
    writeAll(signalState.outFd, signalState.enter, signalState.enterLength);
    wake(); // the screen is drawn again in full
}

extern "C" void onStop(int) {
    int savedErrno = errno;
    if (signalState.active) putTerminalBack();
    setDisposition(SIGTSTP, SIG_DFL);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &stop, nullptr);
    raise(SIGTSTP); // stops here until continued
    sigprocmask(SIG_BLOCK, &stop, nullptr);
    handleSignal(SIGTSTP, onStop, nullptr);
    // Taken again here too: an orphaned process group is not stopped and gets no SIGCONT.
    takeTerminalAgain();
    errno = savedErrno;
}

// Also after a stop we did not see coming (SIGSTOP).
extern "C" void onContinue(int) {
    int savedErrno = errno;
    takeTerminalAgain();
    errno = savedErrno;
}

extern "C" void onResize(int) {
    int savedErrno = errno;
    wake();
    errno = savedErrno;
}

bool copyInto(char (&buffer)[512], size_t& length, const std::string& s) {
    if (s.size() > sizeof buffer) return false;
    std::memcpy(buffer, s.data(), s.size());
    length = s.size();
    return true;
}

void terminalSize(int fd, int& columns, int& rows) {
    winsize ws{};
    if (ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
        columns = ws.ws_col;
        rows = ws.ws_row;
    } else { // size unknown: assume a screen of the size we need
        columns = TermRenderer::screenColumns;
        rows = TermRenderer::screenRows;
    }
}

} // namespace

struct Terminal::Impl {
    Impl(const TermCaps& c, bool mono, bool ascii)
        : caps(c), renderer(c, {mono, false, ascii}, cp437Utf8) {}

    void flush();
    void takeWake();
    void finish();
    void askForFullSize();

    TermCaps caps;
    TermRenderer renderer;
    KeyDecoder decoder;
    int escDelay = 25;
    int inFd = STDIN_FILENO, outFd = STDOUT_FILENO;
    int wakeRead = -1, wakeWrite = -1;
    int columns = 80, rows = 25;
    bool inputClosed = false;
    // When the last input byte came: the ESC delay runs from there, across calls of waitKey, so
    // that a caller polling with timeout 0 gets a lone Esc too.
    std::chrono::steady_clock::time_point lastByte{};
    std::array<uint8_t, 4000> cells{};
    ScreenView last{cells.data(), 1, 1, false};
    bool haveView = false;
    std::string restoreModes; // leaves every mode we entered
    std::array<struct sigaction, std::size(kHandledSignals)> previous{};
    std::array<bool, std::size(kHandledSignals)> handled{};
    std::string out;
};

namespace {

sigset_t deferredSet() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : kDeferredSignals)
        sigaddset(&set, s);
    return set;
}

extern "C" void restoreAtExit() {
    if (openTerminal != nullptr) openTerminal->finish();
}

} // namespace

void Terminal::Impl::flush() {
    if (out.empty()) return;
    sigset_t defer = deferredSet(), old;
    sigprocmask(SIG_BLOCK, &defer, &old);
    writeAll(outFd, out.data(), out.size());
    sigprocmask(SIG_SETMASK, &old, nullptr);
    out.clear();
}

// After a resize or a resume: take the new size and draw everything again.
void Terminal::Impl::takeWake() {
    char buffer[64];
    bool woken = false;
    while (read(wakeRead, buffer, sizeof buffer) > 0)
        woken = true;
    if (!woken) return;
    terminalSize(outFd, columns, rows);
    renderer.setSize(columns, rows);
    if (haveView) renderer.render(last, out);
    flush();
}

// An xterm-like terminal can be asked to take the size of the screen. It answers with SIGWINCH
// when it does; one that ignores the request leaves the rows it has, and the renderer makes do.
void Terminal::Impl::askForFullSize() {
    const int oldColumns = columns, oldRows = rows;
    out = "\x1b[8;" + std::to_string(std::max(rows, TermRenderer::screenRows)) + ";" +
          std::to_string(std::max(columns, TermRenderer::screenColumns)) + "t";
    flush();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    for (;;) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline -
                                                                 std::chrono::steady_clock::now())
                        .count();
        if (left <= 0) break;
        pollfd p{wakeRead, POLLIN, 0};
        int ready = poll(&p, 1, static_cast<int>(left));
        if (ready > 0 || (ready < 0 && errno != EINTR)) break;
    }
    char buffer[64];
    while (read(wakeRead, buffer, sizeof buffer) > 0) {
    }
    terminalSize(outFd, columns, rows);
    if (columns == oldColumns && rows == oldRows) return;
    // The window gets its own size back at the end, also when a signal ends the program.
    restoreModes += "\x1b[8;" + std::to_string(oldRows) + ";" + std::to_string(oldColumns) + "t";
    sigset_t defer = deferredSet(), old;
    sigprocmask(SIG_BLOCK, &defer, &old);
    copyInto(signalState.restore, signalState.restoreLength,
             restoreModes + (caps.altScreenOn.empty() ? "\r\n" : ""));
    sigprocmask(SIG_SETMASK, &old, nullptr);
}

void Terminal::Impl::finish() {
    if (!signalState.active) return;
    sigset_t defer = deferredSet(), old;
    // Ended from the background (a signal while stopped, as kill %1 sends it): the modes are
    // the shell's then, and changing them would stop us with SIGTTOU.
    sigaddset(&defer, SIGTTOU);
    sigprocmask(SIG_BLOCK, &defer, &old);
    if (!caps.altScreenOn.empty()) {
        out += restoreModes;
        if (haveView) { // the closing screen stays, with the shell prompt below it
            out += caps.wrapOff;
            renderer.appendFinalScreen(last, out);
            out += caps.wrapOn;
        }
    } else {
        // Drawn on the normal screen: leave the cursor on a fresh line below it.
        out += caps.attrsOff;
        out += rows > TermRenderer::screenRows ? "\x1b[26;1H\x1b[K" : "\x1b[25;1H\r\n";
        out += restoreModes;
    }
    writeAll(outFd, out.data(), out.size());
    out.clear();
    if (tcgetpgrp(inFd) == getpgrp()) tcsetattr(inFd, TCSADRAIN, &signalState.saved);
    signalState.active = 0;
    for (size_t i = 0; i < std::size(kHandledSignals); ++i) {
        if (handled[i]) sigaction(kHandledSignals[i], &previous[i], nullptr);
    }
    signalState.wakeFd = -1;
    openTerminal = nullptr;
    sigprocmask(SIG_SETMASK, &old, nullptr);
    close(wakeRead);
    close(wakeWrite);
}

std::unique_ptr<Terminal> Terminal::open(bool mono, std::string& error) {
    if (signalState.active) {
        error = "the terminal is in use already";
        return nullptr;
    }
    const bool inTty = isatty(STDIN_FILENO) != 0, outTty = isatty(STDOUT_FILENO) != 0;
    if (!inTty || !outTty) {
        error = std::string(!inTty && !outTty ? "standard input and standard output are"
                            : !inTty          ? "standard input is"
                                              : "standard output is") +
                " not a terminal (a run without one takes its keys from --keys or --keys-file)";
        return nullptr;
    }
    const char* term = std::getenv("TERM");
    TermCaps caps;
    if (!loadTermCaps(term != nullptr ? term : "", caps, error)) return nullptr;
    const char* localeName = nullptr;
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') {
            localeName = value;
            break;
        }
    }
    const bool ascii = !localeIsUtf8(localeName);
    termios saved{};
    if (tcgetattr(STDIN_FILENO, &saved) != 0) {
        error = std::string("cannot read the terminal settings: ") + std::strerror(errno);
        return nullptr;
    }
    int pipeFds[2];
    if (pipe2(pipeFds, O_NONBLOCK | O_CLOEXEC) != 0) {
        error = std::string("cannot set up the terminal: ") + std::strerror(errno);
        return nullptr;
    }

    auto impl = std::make_unique<Impl>(caps, mono, ascii);
    impl->wakeRead = pipeFds[0];
    impl->wakeWrite = pipeFds[1];
    impl->escDelay = escDelayMs(std::getenv("ESCDELAY"));
    for (const auto& [bytes, key] : caps.keys)
        impl->decoder.addSequence(bytes, key);

    // Keys byte by byte without echo; Ctrl+C, Ctrl+Z and Ctrl+\ keep their signals.
    termios raw = saved;
    raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR | ISTRIP);
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
    raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;

    impl->restoreModes = (ascii ? caps.lineDrawOff : std::string()) + caps.attrsOff +
                         caps.cursorShow + caps.wrapOn + caps.keypadOff + caps.altScreenOff;
    // Automatic margins off: drawing the last cell must not scroll the terminal.
    std::string enter = caps.altScreenOn + caps.keypadOn + caps.wrapOff + caps.cursorHide +
                        (ascii ? caps.lineDrawEnable : std::string()) + caps.attrsOff + caps.clear;
    std::string restore = impl->restoreModes + (caps.altScreenOn.empty() ? "\r\n" : "");
    if (!copyInto(signalState.enter, signalState.enterLength, enter) ||
        !copyInto(signalState.restore, signalState.restoreLength, restore)) {
        close(pipeFds[0]);
        close(pipeFds[1]);
        error = "the terminal description has unusually long mode strings";
        return nullptr;
    }
    signalState.inFd = STDIN_FILENO;
    signalState.outFd = STDOUT_FILENO;
    signalState.wakeFd = pipeFds[1];
    signalState.saved = saved;
    signalState.raw = raw;
    signalState.endingSignal = 0;
    signalState.active = 1;

    for (size_t i = 0; i < std::size(kHandledSignals); ++i) {
        int sig = kHandledSignals[i];
        struct sigaction current {};
        sigaction(sig, nullptr, &current);
        // A signal the parent chose to ignore (nohup, background jobs) stays ignored.
        if (current.sa_handler == SIG_IGN && sig != SIGWINCH && sig != SIGCONT) continue;
        void (*handler)(int) = onFatalSignal;
        if (sig == SIGINT || sig == SIGTERM || sig == SIGHUP) handler = onEndingSignal;
        if (sig == SIGTSTP) handler = onStop;
        if (sig == SIGCONT) handler = onContinue;
        if (sig == SIGWINCH) handler = onResize;
        handleSignal(sig, handler, &impl->previous[i]);
        impl->handled[i] = true;
    }
    static bool exitHandlerInstalled = false; // once per process, like the handler itself
    if (!exitHandlerInstalled) exitHandlerInstalled = std::atexit(restoreAtExit) == 0;
    openTerminal = impl.get();

    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    impl->out = enter;
    impl->flush();
    terminalSize(STDOUT_FILENO, impl->columns, impl->rows);
    if (caps.resizable &&
        (impl->rows < TermRenderer::screenRows || impl->columns < TermRenderer::screenColumns))
        impl->askForFullSize();
    impl->renderer.setSize(impl->columns, impl->rows);
    return std::unique_ptr<Terminal>(new Terminal(std::move(impl)));
}

Terminal::Terminal(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Terminal::~Terminal() {
    impl_->finish();
}

void Terminal::render(const ScreenView& view) {
    Impl& t = *impl_;
    t.takeWake();
    std::memcpy(t.cells.data(), view.cells, t.cells.size());
    t.last = ScreenView{t.cells.data(), view.cursorColumn, view.cursorRow, view.cursorVisible};
    t.haveView = true;
    t.renderer.render(t.last, t.out);
    t.flush();
}

void Terminal::setStatusLine(const std::string& utf8) {
    Impl& t = *impl_;
    t.renderer.setStatusLine(utf8);
    if (!t.haveView) return;
    t.renderer.render(t.last, t.out);
    t.flush();
}

int Terminal::endingSignal() const {
    return signalState.endingSignal;
}

bool Terminal::inputClosed() const {
    return impl_->inputClosed;
}

uint16_t Terminal::waitKey(int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    using std::chrono::milliseconds;
    Impl& t = *impl_;
    const Clock::time_point deadline = Clock::now() + milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        t.takeWake();
        if (signalState.endingSignal != 0) return 0;
        uint16_t key = 0;
        if (t.decoder.next(key)) {
            // Keys typed while the screen cannot be seen would act blind: they are dropped, but
            // for Esc, which leaves as Ctrl-C does (the terminal restored, ended by SIGINT).
            if (t.renderer.tooSmall()) {
                if (key == kEscKey) ::raise(SIGINT);
                continue;
            }
            return key;
        }
        if (t.inputClosed) return 0;

        Clock::time_point now = Clock::now();
        auto msUntil = [now](Clock::time_point when) {
            auto ms = std::chrono::ceil<milliseconds>(when - now).count();
            return static_cast<int>(ms < 0 ? 0 : ms);
        };
        int wait = timeoutMs < 0 ? -1 : msUntil(deadline);
        bool escPending = t.decoder.waiting();
        if (escPending) {
            int escWait = msUntil(t.lastByte + milliseconds(t.escDelay));
            wait = wait < 0 ? escWait : std::min(wait, escWait);
        }

        pollfd fds[2] = {{t.inFd, POLLIN, 0}, {t.wakeRead, POLLIN, 0}};
        int ready = poll(fds, 2, wait);
        if (ready < 0) {
            if (errno == EINTR) continue;
            t.inputClosed = true;
            return 0;
        }
        if (fds[1].revents != 0) continue; // resized or resumed: drawn again at the top
        if (fds[0].revents != 0) {
            char buffer[256];
            ssize_t n = read(t.inFd, buffer, sizeof buffer);
            if (n > 0) {
                t.decoder.feed(std::string_view(buffer, static_cast<size_t>(n)));
                t.lastByte = Clock::now();
                continue;
            }
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            t.inputClosed = true; // the terminal has gone (hang-up): no key will come
            return 0;
        }
        now = Clock::now();
        if (escPending && now >= t.lastByte + milliseconds(t.escDelay)) {
            t.decoder.expire();
            continue;
        }
        if (timeoutMs >= 0 && now >= deadline) return 0;
    }
}

} // namespace kz
