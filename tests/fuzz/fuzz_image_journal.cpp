// A journal an interrupted run left beside a disk image, then changed byte by byte: whatever it
// holds, the next open ends, plays back no more than the image's old bytes (the image is cut
// back to its old size, the journal gone) or refuses the image with a reason. The input's
// first bytes choose the run's writes (some past the end, growing the file); the rest are
// (position, value) pairs laid over the journal the run left.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/drives/image_file.h"

namespace fs = std::filesystem;

namespace {

// A folder of this process's own, removed at exit (kept alive past the statics for that).
const fs::path& scratch() {
    static const fs::path* dir = [] {
        fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
        auto* d = new fs::path(base / ("kz-fuzz-journal-" + std::to_string(::getpid())));
        fs::create_directories(*d);
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(scratch(), ec);
        });
        return d;
    }();
    return *dir;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr size_t imageBytes = 8192;
    const fs::path& dir = scratch();
    const fs::path img = dir / "disk.img";
    for (const auto& e : fs::directory_iterator(dir))
        fs::remove_all(e.path());
    {
        std::string bytes(imageBytes, '\0');
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<char>(i * 7 + 3);
        int fd = ::open(img.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
            __builtin_trap();
        ::close(fd);
    }
    // Up to four writes, each of up to 1 KB anywhere in the first 12 KB, then a commit that
    // fails before the journal's removal and whose undo fails too: the journal stays hot.
    size_t at = 0;
    std::string error;
    {
        bool stuck = false;
        auto device = kz::openImageFile(img, true, error,
                                        {.bufferBytes = 0, .beforeStep = [&](const char* step) {
                                             if (std::strcmp(step, "journal remove") == 0)
                                                 stuck = true;
                                             return stuck ? EIO : 0;
                                         }});
        if (!device) __builtin_trap();
        int writes = at < size ? data[at++] % 5 : 0;
        for (int w = 0; w < writes && at + 3 <= size; ++w, at += 3) {
            uint64_t offset = (static_cast<uint64_t>(data[at]) << 8 | data[at + 1]) % 12288;
            std::vector<uint8_t> bytes(1 + data[at + 2] * 4u, static_cast<uint8_t>(w + 1));
            device->write(offset, bytes.data(), bytes.size());
        }
        device->flush();
    }
    const fs::path journal = kz::imageJournal(img);
    if (fs::exists(journal)) {
        int fd = ::open(journal.c_str(), O_RDWR);
        struct stat st {};
        if (fd < 0 || ::fstat(fd, &st) != 0) __builtin_trap();
        for (; at + 3 <= size && st.st_size > 0; at += 3) {
            off_t where = static_cast<off_t>((data[at] << 8 | data[at + 1]) % (st.st_size + 16));
            if (::pwrite(fd, &data[at + 2], 1, where) != 1) __builtin_trap();
        }
        ::close(fd);
    }
    error.clear();
    auto device = kz::openImageFile(img, false, error);
    if (!device) {
        if (error.empty()) __builtin_trap();
        return 0;
    }
    // Played back, or there was nothing to play back: the old size, no journal.
    if (fs::exists(journal) || fs::file_size(img) != imageBytes || device->size() != imageBytes)
        __builtin_trap();
    return 0;
}
