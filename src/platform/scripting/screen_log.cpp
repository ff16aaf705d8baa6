/*
 * Appends a numbered text dump of the screen to one open file at each call. The first write error
 * is kept as a message and ends writing for good.
 */
#include "platform/scripting/screen_log.h"

#include <cerrno>
#include <cstring>

namespace kz {

std::unique_ptr<ScreenLog> ScreenLog::open(const std::string& path, bool attributes,
                                           std::string& error) {
    std::FILE* f = std::fopen(path.c_str(), "a");
    if (!f) {
        error = "cannot open screen log " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    return std::unique_ptr<ScreenLog>(new ScreenLog(f, path, attributes));
}

ScreenLog::~ScreenLog() {
    if (file_) std::fclose(file_);
}

void ScreenLog::record(const TextScreen& screen, const std::string& when) {
    std::string text = "--- screen " + std::to_string(++count_) + " " + when + "\n" +
                       screenText(screen, attributes_);
    if (!failure_.empty()) return;
    // A short write may leave errno unset; clearing it first keeps a stale error out of the
    // message, and EIO then stands in. Flushing each screen makes a full disk show here.
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), file_) != text.size() || std::fflush(file_) != 0)
        failure_ = "the screen log " + path_ + " stops at screen " + std::to_string(count_) + ": " +
                   std::strerror(errno ? errno : EIO);
}

} // namespace kz
