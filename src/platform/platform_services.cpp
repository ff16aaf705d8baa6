#include "platform/platform_services.h"

#include <signal.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "platform/text_escape.h"

namespace kz {

PlatformServices::PlatformServices(DosServices d, const MachineProfile& profile)
    : dos(std::move(d)), bios(profile) {}

PlatformServices::~PlatformServices() = default;

void PlatformServices::setKeySource(std::unique_ptr<KeySource> source) {
    keys_ = std::move(source);
}

void PlatformServices::setScreenLog(std::unique_ptr<ScreenObserver> log) {
    log_ = std::move(log);
}

void PlatformServices::setScreenPictures(std::unique_ptr<ScreenObserver> pictures) {
    pictures_ = std::move(pictures);
}

void PlatformServices::observe(const std::string& moment) {
    if (log_) log_->record(screen, moment);
    if (pictures_) pictures_->record(screen, moment);
}

KeyCode PlatformServices::readKey() {
    dos.settleFiles(); // the program may be ended at a key, and files looked at
    if (!keys_) keysExhausted();
    keys_->present(screen);
    std::string name;
    KeyCode key = keys_->readKey(name);
    observe("before " + name);
    return key;
}

bool PlatformServices::keyWaiting() {
    dos.settleFiles();
    if (!keys_) return false;
    keys_->present(screen);
    return keys_->keyWaiting();
}

std::vector<std::string> hostFailureLines(const std::vector<HostFailure>& failures, size_t limit) {
    // Names come from whoever made the diskettes: no control byte reaches the terminal.
    const auto printable = escapedText;
    std::vector<std::string> lines;
    std::set<std::string> seen;
    size_t more = 0;
    for (const HostFailure& f : failures) {
        std::string line =
            "kzsetup: " + printable(f.dosName) + ": " + printable(f.hostPath) + ": " +
            printable(f.reason) +
            (f.error == dosDiskFull ? std::string(" (the disk is full)")
                                    : " (DOS error " + std::to_string(f.error) + ")");
        if (!seen.insert(line).second) continue;
        if (lines.size() < limit)
            lines.push_back(std::move(line));
        else
            ++more;
    }
    if (more > 0)
        lines.push_back("kzsetup: and " + std::to_string(more) + " more host failure" +
                        (more == 1 ? "" : "s"));
    return lines;
}

void PlatformServices::endBySignal(int signal) {
    endSignal_ = signal;
    endProgram(128 + signal);
}

void PlatformServices::endProgram(int code) {
    // Half a file is no file: it goes before anything is made durable.
    std::string erased;
    if (unfinished_.open) {
        dos.close(unfinished_.handle);
        if (dos.erase(unfinished_.dosName) == dosOk) erased = unfinished_.dosName;
        unfinished_ = {};
    }
    // Drives that hold changes in memory (disk images) make them durable before the exit.
    dos.commitAll();
    observe("at exit");
    if (!exitHook_) {
        // The end is under way: a hang-up as the terminal closes, or another signal, must not cut
        // off the lines below once the terminal has its own handling back.
        sigset_t ending;
        sigemptyset(&ending);
        for (int sig : {SIGINT, SIGTERM, SIGHUP})
            sigaddset(&ending, sig);
        sigprocmask(SIG_BLOCK, &ending, nullptr);
    }
    if (keys_) keys_->shutdown(screen); // the terminal is itself again before anything is said
    std::fflush(stdout);
    if (exitHook_) exitHook_(code);
    for (const std::string& line : afterRun_)
        std::fprintf(stderr, "kzsetup: %s\n", line.c_str());
    for (const std::string& line : hostFailureLines(dos.hostFailures()))
        std::fprintf(stderr, "%s\n", line.c_str());
    if (!erased.empty())
        std::fprintf(stderr, "kzsetup: %s: erased, the run ended before it was whole\n",
                     escapedText(erased).c_str());
    const std::string outputs[] = {log_ ? log_->failure() : std::string(),
                                   pictures_ ? pictures_->failure() : std::string(),
                                   keys_ ? keys_->outputFailure() : std::string()};
    for (const std::string& failure : outputs) {
        if (failure.empty()) continue;
        std::fprintf(stderr, "kzsetup: %s\n", escapedText(failure).c_str());
        if (code == 0) code = static_cast<int>(ExitCode::hostFailure);
    }
    if (endSignal_ != 0) {
        // Ended by the signal, as the shell expects of a program it interrupted.
        std::fflush(stderr);
        std::signal(endSignal_, SIG_DFL);
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, endSignal_);
        sigprocmask(SIG_UNBLOCK, &set, nullptr);
        std::raise(endSignal_);
    }
    std::exit(code);
}

void PlatformServices::keysExhausted() {
    if (!exitHook_) {
        if (!log_) std::fputs(screenText(screen, false).c_str(), stderr);
        std::fputs("kzsetup: the key script has no more keys, but the program waits for one\n",
                   stderr);
    }
    endProgram(static_cast<int>(ExitCode::keysExhausted));
}

} // namespace kz
