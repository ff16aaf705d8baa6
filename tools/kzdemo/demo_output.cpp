/*
 * Builds output in a temporary folder and renames it into its final place. A caller runs open(),
 * writes its files into staging() with writeHostFile(), then hands their names to putInPlace().
 * The destructor settles the rest from shared members: the staging folder goes whatever happened,
 * the folders in made_ only while placed_ is still false.
 */
#include "demo_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "platform/text_escape.h"

namespace kzdemo {

namespace fs = std::filesystem;

namespace {

std::string shown(const fs::path& p) {
    return kz::escapedText(p.string());
}

} // namespace

StagedOutput::~StagedOutput() {
    std::error_code ec;
    if (!staging_.empty()) fs::remove_all(staging_, ec);
    if (!placed_ && !made_.empty()) fs::remove_all(made_, ec);
}

bool StagedOutput::open(const fs::path& dir, std::string& error) {
    dir_ = dir;
    std::error_code ec;
    // The outermost folder that is missing: a failed output takes it away again.
    fs::path missing;
    std::error_code unknown;
    // Climbs towards the root until a path exists, so missing ends as the topmost absent folder:
    // for /a/b/c with only /a there, /a/b. A dangling link counts as existing, since
    // symlink_status does not follow it.
    for (fs::path p = fs::absolute(dir, ec); !ec && !p.empty(); p = p.parent_path()) {
        if (fs::exists(fs::symlink_status(p, unknown))) break;
        missing = p;
        if (p == p.parent_path()) break;
    }
    ec.clear();
    fs::create_directories(dir, ec);
    if (ec) {
        error = "cannot create " + shown(dir) + ": " + ec.message();
        return false;
    }
    if (!fs::is_directory(dir, ec)) {
        error = "cannot write into " + shown(dir) + ": " + std::strerror(ENOTDIR);
        return false;
    }
    made_ = missing;
    // Staging inside dir keeps the later renames on one file system. mkdtemp writes the chosen
    // name over the six X's.
    std::string pattern = (dir / ".kzdemo-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        error = "cannot write into " + shown(dir) + ": " + std::strerror(errno);
        return false;
    }
    staging_ = pattern;
    return true;
}

bool StagedOutput::putInPlace(const std::vector<std::string>& names, std::string& error) {
    for (const std::string& name : names) {
        std::error_code ec, unknown;
        const fs::path target = dir_ / name;
        // A folder is replaced whole; a file by the rename itself.
        if (fs::is_directory(fs::symlink_status(target, unknown))) fs::remove_all(target, ec);
        // A failed removal leaves ec set, which skips the rename.
        if (!ec) fs::rename(staging_ / name, target, ec);
        if (ec) {
            error = "cannot put " + shown(target) + " in place: " + ec.message();
            return false;
        }
        placed_ = true;
    }
    return true;
}

bool writeHostFile(const fs::path& path, const std::string& bytes, std::string& error) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    int err = fd < 0 ? errno : 0;
    // write may take only part of the bytes, so done advances by what it took. EINTR leaves err at
    // 0 and the loop tries again.
    for (size_t done = 0; err == 0 && done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0)
            done += static_cast<size_t>(n);
        else if (n == 0)
            err = ENOSPC;
        else if (errno != EINTR)
            err = errno;
    }
    // A full disk may show only as the file is closed.
    if (fd >= 0 && ::close(fd) != 0 && err == 0) err = errno;
    if (err != 0) {
        error = "cannot write " + shown(path) + ": " + std::strerror(err);
        return false;
    }
    return true;
}

} // namespace kzdemo
