// Positioned reads and writes on host descriptors that go on after EINTR and short transfers,
// and the test that a host file is still the version that was read.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace kz {

// Reads `count` bytes, fewer only at the end of the file; false with errno on a failure.
inline bool preadUpTo(int fd, void* buffer, size_t count, uint64_t offset, size_t& got) {
    auto* p = static_cast<uint8_t*>(buffer);
    got = 0;
    while (got < count) {
        ssize_t n = ::pread(fd, p + got, count - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    return true;
}

// Exactly `count` bytes; a file that ends before them is EIO.
inline bool preadAll(int fd, void* buffer, size_t count, uint64_t offset) {
    size_t got = 0;
    if (!preadUpTo(fd, buffer, count, offset, got)) return false;
    if (got < count) {
        errno = EIO;
        return false;
    }
    return true;
}

inline bool pwriteAll(int fd, const void* buffer, size_t count, uint64_t offset) {
    const auto* p = static_cast<const uint8_t*>(buffer);
    size_t done = 0;
    while (done < count) {
        ssize_t n = ::pwrite(fd, p + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) {
            errno = EIO;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// The change time too: a writer may set the modification time back, never the change time.
inline bool sameVersion(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

} // namespace kz
