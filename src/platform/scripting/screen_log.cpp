#include "platform/scripting/screen_log.h"

#include <cerrno>
#include <cstring>

#include "platform/cp437.h"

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

std::string ScreenLog::render(const TextScreen& screen, bool attributes) {
    std::string out = "cursor " + std::to_string(screen.cursorColumn()) + "," +
                      std::to_string(screen.cursorRow()) +
                      (screen.cursorVisible() ? " visible\n" : " hidden\n");
    for (int r = 1; r <= TextScreen::rows; ++r) {
        std::string row = screen.rowText(r);
        size_t end = row.find_last_not_of(' ');
        row.resize(end == std::string::npos ? 0 : end + 1);
        out += cp437ToUtf8(row);
        out += '\n';
    }
    if (attributes) {
        static const char hex[] = "0123456789ABCDEF";
        for (int r = 1; r <= TextScreen::rows; ++r) {
            for (int c = 1; c <= TextScreen::columns; ++c) {
                uint8_t a = screen.attrAt(c, r);
                out += hex[a >> 4];
                out += hex[a & 15];
            }
            out += '\n';
        }
    }
    return out;
}

void ScreenLog::record(const TextScreen& screen, const std::string& when) {
    std::string text =
        "--- screen " + std::to_string(++count_) + " " + when + "\n" + render(screen, attributes_);
    if (!failure_.empty()) return;
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), file_) != text.size() || std::fflush(file_) != 0)
        failure_ = "the screen log " + path_ + " stops at screen " + std::to_string(count_) + ": " +
                   std::strerror(errno ? errno : EIO);
}

} // namespace kz
