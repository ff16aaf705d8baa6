#include "platform/platform_services.h"

#include <cstdio>
#include <cstdlib>

#include "platform/scripting/screen_log.h"
#include "platform/scripting/screen_picture.h"

namespace kz {

PlatformServices::PlatformServices(DosServices d, const MachineProfile& profile)
    : dos(std::move(d)), bios(profile) {}

PlatformServices::~PlatformServices() = default;

void PlatformServices::setKeySource(std::unique_ptr<KeySource> source) {
    keys_ = std::move(source);
}

void PlatformServices::setScreenLog(std::unique_ptr<ScreenLog> log) {
    log_ = std::move(log);
}

void PlatformServices::setScreenPictures(std::unique_ptr<ScreenPictures> pictures) {
    pictures_ = std::move(pictures);
}

KeyCode PlatformServices::readKey() {
    dos.settleFiles(); // the program may be ended at a key, and files looked at
    if (!keys_) keysExhausted();
    keys_->present(screen);
    std::string name;
    KeyCode key = keys_->readKey(name);
    if (log_) log_->record(screen, "before " + name);
    if (pictures_) pictures_->record(screen);
    return key;
}

bool PlatformServices::keyWaiting() {
    dos.settleFiles();
    if (!keys_) return false;
    keys_->present(screen);
    return keys_->keyWaiting();
}

void PlatformServices::endProgram(int code) {
    // Drives that hold changes in memory (disk images) make them durable before the exit.
    dos.commitAll();
    if (log_) log_->record(screen, "at exit");
    if (pictures_) pictures_->record(screen);
    if (keys_) keys_->shutdown(screen);
    std::fflush(stdout);
    if (exitHook_) exitHook_(code);
    std::exit(code);
}

void PlatformServices::keysExhausted() {
    if (!exitHook_) {
        if (!log_) std::fputs(ScreenLog::render(screen, false).c_str(), stderr);
        std::fputs("kzsetup: the key script has no more keys, but the program waits for one\n",
                   stderr);
    }
    endProgram(3);
}

} // namespace kz
