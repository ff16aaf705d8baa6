#include "platform/drives/image_file.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

namespace kz {

namespace fs = std::filesystem;

namespace {

std::string errnoText() {
    return std::strerror(errno);
}

// The change time too: a writer may set the modification time back, never the change time.
bool sameVersion(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

bool preadAll(int fd, void* buffer, size_t count, uint64_t offset) {
    auto* p = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < count) {
        ssize_t n = ::pread(fd, p + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool pwriteAll(int fd, const void* buffer, size_t count, uint64_t offset) {
    const auto* p = static_cast<const uint8_t*>(buffer);
    size_t done = 0;
    while (done < count) {
        ssize_t n = ::pwrite(fd, p + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Copies [from, to) of `in` to the same place in `out`, in the kernel where it can.
bool copyRange(int in, int out, uint64_t from, uint64_t to) {
    while (from < to) {
        auto inOff = static_cast<off_t>(from), outOff = static_cast<off_t>(from);
        ssize_t n = ::copy_file_range(in, &inOff, out, &outOff, static_cast<size_t>(to - from), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        from += static_cast<uint64_t>(n);
    }
    std::vector<uint8_t> buffer;
    while (from < to) {
        buffer.resize(static_cast<size_t>(std::min<uint64_t>(to - from, 1 << 20)));
        if (!preadAll(in, buffer.data(), buffer.size(), from) ||
            !pwriteAll(out, buffer.data(), buffer.size(), from))
            return false;
        from += buffer.size();
    }
    return true;
}

class ImageFileDevice : public BlockDevice {
  public:
    ~ImageFileDevice() override {
        // Changes never committed are dropped: the image stays as it was.
        if (work_ >= 0 && !failed_) ::unlinkat(dir_, copyName_.c_str(), 0);
        for (int fd : {work_, base_, dir_})
            if (fd >= 0) ::close(fd);
    }

    bool open(const fs::path& path, bool writable, std::string& error) {
        shown_ = path.string();
        // Never blocks on a device or pipe given in its place; only a regular file is an image.
        base_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        if (base_ < 0) {
            error = shown_ + ": cannot open the disk image: " + errnoText();
            return false;
        }
        if (::fstat(base_, &version_) != 0 || !S_ISREG(version_.st_mode)) {
            error = shown_ + ": not a disk image file";
            return false;
        }
        identity_ =
            "file:" + std::to_string(version_.st_dev) + ":" + std::to_string(version_.st_ino);
        size_ = static_cast<uint64_t>(version_.st_size);
        if (!writable) return true;
        // The copy replaces the file itself, not a symbolic link naming it.
        std::error_code ec;
        fs::path target = fs::canonical(path, ec);
        if (ec) return true;
        dir_ = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir_ < 0) return true;
        name_ = target.filename().string();
        copyName_ = imageWorkingCopy(target).filename().string();
        // A file the user may not write stays write-protected, as on the host; so does one
        // without its owner-write bit even for root, as a read-only file in a folder does.
        writable_ = (version_.st_mode & S_IWUSR) != 0 &&
                    ::faccessat(dir_, name_.c_str(), W_OK, AT_EACCESS) == 0;
        return true;
    }

    std::string describe() const override { return shown_; }
    std::string identity() const override { return identity_; }
    uint64_t size() const override { return size_; }
    bool writable() const override { return writable_; }

    uint16_t read(uint64_t offset, void* buffer, size_t count) override {
        if (offset > size_ || count > size_ - offset) return dosReadFault;
        if (!preadAll(work_ >= 0 ? work_ : base_, buffer, count, offset)) {
            failure_ = errno ? errnoText() : "the image is shorter than it was";
            return dosReadFault;
        }
        return dosOk;
    }

    uint16_t write(uint64_t offset, const void* buffer, size_t count) override {
        if (!writable_) return dosWriteProtected;
        if (offset > size_ || count > size_ - offset) return dosReadFault;
        if (work_ < 0)
            if (uint16_t err = startCopy()) return err;
        if (!pwriteAll(work_, buffer, count, offset)) {
            failure_ = "cannot write the working copy of the image: " + errnoText();
            return dosAccessDenied;
        }
        return dosOk;
    }

    uint16_t beginChanges() override {
        if (!writable_) return dosWriteProtected;
        if (work_ >= 0) return dosOk; // the private copy holds this run's version
        if (!unchanged()) {
            failure_ = kChangedSinceOpened;
            return dosAccessDenied;
        }
        return dosOk;
    }

    uint16_t flush() override {
        if (work_ < 0) return dosOk;
        if (failed_) return dosAccessDenied;
        if (::fsync(work_) != 0) {
            failure_ = "cannot make the image's changes durable: " + errnoText();
            return dosAccessDenied;
        }
        // Another program (an emulator) that wrote the image meanwhile keeps its version: the
        // changes of this run are dropped rather than put over it.
        if (!unchanged()) {
            abandon("the image was changed by another program while kzsetup worked on it; "
                    "its changes were not written");
            return dosAccessDenied;
        }
        if (::renameat(dir_, copyName_.c_str(), dir_, name_.c_str()) != 0) {
            abandon("cannot replace the image with its changed copy: " + errnoText());
            return dosAccessDenied;
        }
        ::fsync(dir_);
        ::close(base_); // also releases the lock
        base_ = work_;
        work_ = -1;
        ::fstat(base_, &version_);
        return dosOk;
    }

    std::string takeFailure() override { return std::exchange(failure_, std::string{}); }
    void setUnusedRanges(UnusedRanges ranges) override { unused_ = std::move(ranges); }

  private:
    uint16_t startCopy() {
        // One run at a time works on an image; the holder of the lock may remove a copy a
        // killed run left behind.
        if (::flock(base_, LOCK_EX | LOCK_NB) != 0) {
            failure_ = errno == EWOULDBLOCK ? "the image is being changed by another kzsetup run"
                                            : "cannot lock the image: " + errnoText();
            return dosAccessDenied;
        }
        if (!unchanged()) {
            ::flock(base_, LOCK_UN);
            failure_ = kChangedSinceOpened;
            return dosAccessDenied;
        }
        if (::unlinkat(dir_, copyName_.c_str(), 0) != 0 && errno != ENOENT) {
            failure_ = "cannot remove the old working copy " + copyName_ + ": " + errnoText();
            ::flock(base_, LOCK_UN);
            return dosAccessDenied;
        }
        int fd = ::openat(dir_, copyName_.c_str(),
                          O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            failure_ = "cannot make a working copy beside the image: " + errnoText();
            ::flock(base_, LOCK_UN);
            return dosAccessDenied;
        }
        bool copied = ::ftruncate(fd, static_cast<off_t>(size_)) == 0;
        if (copied && ::ioctl(fd, FICLONE, base_) != 0) copied = copyUsed(fd);
        if (!copied) {
            failure_ = "cannot make a working copy beside the image: " + errnoText();
            ::close(fd);
            ::unlinkat(dir_, copyName_.c_str(), 0);
            ::flock(base_, LOCK_UN);
            return dosAccessDenied;
        }
        // The image keeps its owner and mode when the copy takes its place; a user who may
        // not give the file away keeps it as the owner's copy.
        if (::fchown(fd, version_.st_uid, version_.st_gid) != 0) {
            // Only root may give a file away; anyone may keep their own group.
        }
        ::fchmod(fd, version_.st_mode & 07777);
        work_ = fd;
        return dosOk;
    }

    static constexpr const char* kChangedSinceOpened =
        "the image was changed by another program since kzsetup opened it";

    // The image file is still the version this device read from.
    bool unchanged() const {
        struct stat now {};
        return ::fstatat(dir_, name_.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
               sameVersion(now, version_);
    }

    // Copies what the file system uses: its free clusters, like the image's holes, stay holes
    // in the copy (they read as zeros), so the copy and its flush cost what the volume holds,
    // not what the image measures.
    bool copyUsed(int fd) {
        uint64_t at = 0;
        if (unused_)
            for (const auto& [from, to] : unused_()) {
                if (from < at || to > size_ || from >= to) continue;
                if (!copyData(fd, at, from)) return false;
                at = to;
            }
        return copyData(fd, at, size_);
    }

    // Copies [at, end) of the image, leaving its holes as holes.
    bool copyData(int fd, uint64_t at, uint64_t end) {
        while (at < end) {
            off_t data = ::lseek(base_, static_cast<off_t>(at), SEEK_DATA);
            if (data < 0) {
                if (errno == ENXIO) return true; // only a hole remains
                return copyRange(base_, fd, at, end);
            }
            if (static_cast<uint64_t>(data) >= end) return true;
            off_t hole = ::lseek(base_, data, SEEK_HOLE);
            uint64_t stop = hole < 0 ? end : std::min<uint64_t>(static_cast<uint64_t>(hole), end);
            if (!copyRange(base_, fd, static_cast<uint64_t>(data), stop)) return false;
            at = stop;
        }
        return true;
    }

    void abandon(std::string why) {
        failure_ = std::move(why);
        failed_ = true;
        ::unlinkat(dir_, copyName_.c_str(), 0);
    }

    std::string shown_, identity_, name_, copyName_, failure_;
    UnusedRanges unused_;
    int base_ = -1, work_ = -1, dir_ = -1;
    struct stat version_ {};
    uint64_t size_ = 0;
    bool writable_ = false;
    bool failed_ = false; // the copy was dropped; nothing this device holds reaches the image
};

} // namespace

fs::path imageWorkingCopy(const fs::path& image) {
    return image.parent_path() / ("." + image.filename().string() + ".kzsetup-new");
}

std::shared_ptr<BlockDevice> openImageFile(const fs::path& path, bool writable,
                                           std::string& error) {
    auto device = std::make_shared<ImageFileDevice>();
    if (!device->open(path, writable, error)) return nullptr;
    return device;
}

} // namespace kz
