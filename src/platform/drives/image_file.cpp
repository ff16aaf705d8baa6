#include "platform/drives/image_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <system_error>
#include <vector>

#include "platform/drives/host_io.h"

namespace kz {

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kSector = 512;

// The journal: a header, then records of original bytes, each checked by a CRC-32 seeded with
// the header's random salt, so that bytes a crash left from an older file never pass as a
// record. Records a crash cut off end the journal: they were never written in place.
constexpr char kMagic[8] = {'K', 'Z', 'J', 'R', 'N', 'L', '\0', '\1'};
constexpr size_t kHeaderBytes = 64;
// A record: offset (8), length (4), the CRC-32 of the bytes the run writes there (4), the
// record's CRC (4), then the original bytes. A sector written again in a later batch gets a note
// instead, a record of no bytes (its length with kNote set) that names the bytes written then:
// the playback undoes only an image whose journalled sectors each hold what they held or what
// the run wrote, so that another file copied over the image is never changed.
constexpr size_t kRecordHead = 20;
constexpr uint32_t kNote = 0x80000000;

std::string errnoText() {
    return std::strerror(errno);
}

void put64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint64_t get64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

uint32_t get32(const uint8_t* p) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

uint32_t crcOf(const uint8_t* bytes, size_t count, uint32_t crc = 0) {
    return static_cast<uint32_t>(::crc32(crc, bytes, static_cast<uInt>(count)));
}

// A record's CRC covers the salt, its offset and length, and its bytes.
uint32_t recordCrc(uint64_t salt, const uint8_t* head, const uint8_t* data, size_t length) {
    uint8_t s[8];
    put64(s, salt);
    uint32_t crc = crcOf(s, sizeof s);
    crc = crcOf(head, 16, crc);
    return crcOf(data, length, crc);
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// When the file was made, where the file system records it (zero where not): a file made
// later under a freed inode number has another.
void birthOf(int fd, uint64_t& seconds, uint32_t& nanoseconds) {
    struct statx st {};
    seconds = nanoseconds = 0;
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_BTIME, &st) == 0 && (st.stx_mask & STATX_BTIME)) {
        seconds = static_cast<uint64_t>(st.stx_btime.tv_sec);
        nanoseconds = st.stx_btime.tv_nsec;
    }
}

std::string journalName(ino_t inode) {
    char name[40];
    std::snprintf(name, sizeof name, ".kzsetup-journal-%016llx",
                  static_cast<unsigned long long>(inode));
    return name;
}

class ImageFileDevice : public BlockDevice {
  public:
    explicit ImageFileDevice(ImageFileOptions options) : options_(std::move(options)) {}

    ~ImageFileDevice() override {
        // Changes never committed are dropped: the image stays as it was.
        if (journal_ >= 0) rollBack();
        for (int fd : {journal_, image_, base_, dir_})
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
        size_ = fileSize_ = static_cast<uint64_t>(version_.st_size);
        // The journal lies beside the file itself, not beside a symbolic link naming it.
        std::error_code ec;
        fs::path target = fs::canonical(path, ec);
        if (!ec) dir_ = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir_ >= 0) {
            name_ = target.filename().string();
            journalName_ = journalName(version_.st_ino);
            struct stat named {};
            // The name found may since lead elsewhere: only this file's own journal counts.
            if (::fstatat(dir_, name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
                !sameFile(named, version_)) {
                ::close(dir_);
                dir_ = -1;
            } else if (!playBack(error)) {
                return false;
            }
        }
        if (!writable || dir_ < 0) return true;
        // Written in place, a file with a second name would change under that name too.
        if (version_.st_nlink > 1) {
            error = shown_ + ": the disk image has another name (a hard link), which kzsetup "
                             "would change too; give a copy, or open it read-only";
            return false;
        }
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
        auto* out = static_cast<uint8_t*>(buffer);
        // What the file holds; past its end the medium has grown in memory only, as zeros.
        size_t fromFile = offset >= fileSize_
                              ? 0
                              : static_cast<size_t>(std::min<uint64_t>(count, fileSize_ - offset));
        size_t got = 0;
        if (!preadUpTo(base_, out, fromFile, offset, got) || got < fromFile) {
            failure_ = got < fromFile ? "the image is shorter than it was" : errnoText();
            return dosReadFault;
        }
        std::memset(out + fromFile, 0, count - fromFile);
        // Sectors changed since the last commit, not yet written in place.
        uint64_t end = offset + count;
        for (auto it = dirty_.lower_bound(offset / kSector); it != dirty_.end(); ++it) {
            uint64_t start = it->first * kSector;
            if (start >= end) break;
            uint64_t from = std::max(start, offset), to = std::min(start + kSector, end);
            std::memcpy(out + (from - offset), it->second.data() + (from - start), to - from);
        }
        return dosOk;
    }

    uint16_t write(uint64_t offset, const void* buffer, size_t count) override {
        if (!writable_) return dosWriteProtected;
        if (failed_) return refused();
        if (count > UINT64_MAX - offset) return dosReadFault;
        if (!locked_)
            if (uint16_t err = lock()) return err;
        const auto* in = static_cast<const uint8_t*>(buffer);
        uint64_t end = offset + count;
        for (uint64_t sector = offset / kSector; sector * kSector < end; ++sector) {
            uint64_t start = sector * kSector;
            uint64_t from = std::max(start, offset), to = std::min(start + kSector, end);
            auto it = dirty_.find(sector);
            if (it == dirty_.end()) {
                // A sector partly written keeps the rest of what it held; one that the write
                // leaves as it was (most of a FAT written whole) is not touched at all.
                Sector held{};
                if (start < size_) {
                    size_t have = static_cast<size_t>(std::min<uint64_t>(kSector, size_ - start));
                    if (uint16_t err = read(start, held.data(), have)) return err;
                }
                if (std::memcmp(held.data() + (from - start), in + (from - offset), to - from) == 0)
                    continue;
                it = dirty_.emplace(sector, held).first;
            }
            std::memcpy(it->second.data() + (from - start), in + (from - offset), to - from);
        }
        size_ = std::max(size_, end);
        if (dirty_.size() * kSector > options_.bufferBytes && !writeInPlace()) {
            abandon(failure_);
            return dosAccessDenied;
        }
        return dosOk;
    }

    uint16_t beginChanges() override {
        if (!writable_) return dosWriteProtected;
        if (failed_) return refused();
        // Once this run has begun, another program's change is found at the commit.
        if (!locked_ && !unchanged()) {
            failure_ = kChangedSinceOpened;
            return dosAccessDenied;
        }
        return dosOk;
    }

    uint16_t flush() override {
        if (failed_) return refused();
        if (dirty_.empty() && journal_ < 0 && size_ == fileSize_) return dosOk;
        // Another program (an emulator) that wrote the image meanwhile keeps its version: the
        // changes of this run are dropped rather than put over it.
        if (!unchanged()) {
            abandon("the image was changed by another program while kzsetup worked on it; "
                    "its changes were not written");
            return dosAccessDenied;
        }
        if (!writeInPlace()) {
            abandon(failure_);
            return dosAccessDenied;
        }
        if (!step("image sync") || ::fsync(image_) != 0) {
            abandon("cannot make the image's changes durable: " + errnoText());
            return dosAccessDenied;
        }
        if (!journalInPlace()) {
            abandon("the journal " + journalName_ +
                    " beside the image was removed or replaced by another file; the image's "
                    "changes were not kept");
            return dosAccessDenied;
        }
        // The commit: without its journal, the image holds this run's changes for good.
        if (!step("journal remove") || ::unlinkat(dir_, journalName_.c_str(), 0) != 0) {
            abandon("cannot remove the journal " + journalName_ +
                    " beside the image: " + errnoText());
            return dosAccessDenied;
        }
        step("commit sync"); // a failure here only leaves the commit to the next run's undo
        ::fsync(dir_);
        ::close(journal_);
        journal_ = -1;
        journalNamed_ = inPlace_ = false;
        journalled_.clear();
        ::fstat(base_, &version_);
        unlock();
        return dosOk;
    }

    std::string takeFailure() override { return std::exchange(failure_, std::string{}); }

  private:
    using Sector = std::array<uint8_t, kSector>;

    bool step(const char* what) {
        if (!options_.beforeStep) return true;
        int err = options_.beforeStep(what);
        if (err == 0) return true;
        errno = err;
        return false;
    }

    // One run at a time changes an image: the lock is held from the first write until the
    // commit, or while a journal that could not be played back stands.
    uint16_t lock() {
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
        locked_ = true;
        return dosOk;
    }

    void unlock() {
        if (locked_) ::flock(base_, LOCK_UN);
        locked_ = false;
    }

    static constexpr const char* kChangedSinceOpened =
        "the image was changed by another program since kzsetup opened it";

    // The image file is still the version this device read from (or last wrote).
    bool unchanged() const {
        struct stat now {};
        return ::fstatat(dir_, name_.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
               sameVersion(now, version_);
    }

    // The image for writing, by its name in the folder held, checked to be the file read.
    bool openForWriting() {
        if (image_ >= 0) return true;
        int fd =
            ::openat(dir_, name_.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        struct stat st {};
        if (fd < 0 || ::fstat(fd, &st) != 0 || !sameFile(st, version_)) {
            failure_ = fd < 0 ? "cannot open the image for writing: " + errnoText()
                              : std::string(kChangedSinceOpened);
            if (fd >= 0) ::close(fd);
            return false;
        }
        image_ = fd;
        return true;
    }

    // Our journal still stands under its name: else a crash from now on could not be undone.
    bool journalInPlace() {
        struct stat named {
        }, held{};
        if (::fstatat(dir_, journalName_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            ::fstat(journal_, &held) == 0 && sameFile(named, held))
            return true;
        return false;
    }

    bool journalFailed(const char* action) {
        failure_ = std::string("cannot ") + action + " the journal " + journalName_ +
                   " beside the image: " + errnoText();
        return false;
    }

    // Made in an unnamed file, given its name only once its first records are durable, so
    // that no journal is ever seen half made; where the file system has no unnamed files it
    // is created under its name, exclusively.
    bool openJournal() {
        uint8_t header[kHeaderBytes] = {};
        std::memcpy(header, kMagic, sizeof kMagic);
        if (::getrandom(&salt_, sizeof salt_, 0) != static_cast<ssize_t>(sizeof salt_))
            salt_ = static_cast<uint64_t>(::getpid()) ^ static_cast<uint64_t>(::time(nullptr));
        journalSize_ = fileSize_;
        put64(header + 8, salt_);
        put64(header + 16, static_cast<uint64_t>(version_.st_dev));
        put64(header + 24, static_cast<uint64_t>(version_.st_ino));
        put64(header + 32, journalSize_);
        uint64_t born = 0;
        uint32_t bornNs = 0;
        birthOf(base_, born, bornNs);
        put64(header + 40, born);
        put32(header + 48, bornNs);
        put32(header + 60, crcOf(header, 60));
        if (!step("journal create")) return journalFailed("create");
        journalNamed_ = false;
        journal_ = ::openat(dir_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (journal_ < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
            journal_ = ::openat(dir_, journalName_.c_str(),
                                O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            journalNamed_ = true;
        }
        if (journal_ < 0) return journalFailed("create");
        journalEnd_ = kHeaderBytes;
        if (!step("journal write") || !pwriteAll(journal_, header, sizeof header, 0)) {
            journalFailed("write");
            dropJournal();
            return false;
        }
        return true;
    }

    bool nameJournal() {
        if (!journalNamed_) {
            // Through /proc, or where it is not mounted, by the descriptor (which root may).
            std::string self = "/proc/self/fd/" + std::to_string(journal_);
            bool linked = step("journal link") &&
                          (::linkat(AT_FDCWD, self.c_str(), dir_, journalName_.c_str(),
                                    AT_SYMLINK_FOLLOW) == 0 ||
                           (errno == ENOENT && ::linkat(journal_, "", dir_, journalName_.c_str(),
                                                        AT_EMPTY_PATH) == 0));
            if (!linked) {
                journalFailed("name");
                dropJournal();
                return false;
            }
            journalNamed_ = true;
        }
        if (!step("directory sync") || ::fsync(dir_) != 0) {
            journalFailed("make durable the name of");
            return false;
        }
        return true;
    }

    // A journal nothing was written in place under: closed, and removed if it has its name.
    void dropJournal() {
        if (journalNamed_ && journalInPlace()) ::unlinkat(dir_, journalName_.c_str(), 0);
        ::close(journal_);
        journal_ = -1;
        journalNamed_ = false;
    }

    // The buffered sectors go to the image, each one's original bytes journalled and made
    // durable first; false with failure_ set.
    bool writeInPlace() {
        if (dirty_.empty() && size_ == fileSize_) return true;
        if (!unchanged()) {
            failure_ = "the image was changed by another program while kzsetup worked on it; "
                       "its changes were not written";
            return false;
        }
        if (!openForWriting()) return false;
        const bool fresh = journal_ < 0;
        if (fresh && !openJournal()) return false;
        // Bytes past the size the journal keeps are cut off by the playback.
        std::vector<uint8_t> records;
        for (const auto& [sector, bytes] : dirty_) {
            uint64_t start = sector * kSector;
            if (start >= journalSize_) continue;
            size_t length = static_cast<size_t>(std::min<uint64_t>(kSector, journalSize_ - start));
            const bool note = journalled_.count(sector) != 0;
            size_t at = records.size();
            records.resize(at + kRecordHead + (note ? 0 : length));
            uint8_t* head = records.data() + at;
            put64(head, start);
            put32(head + 8, static_cast<uint32_t>(length) | (note ? kNote : 0));
            put32(head + 12, crcOf(bytes.data(), length));
            size_t got = 0;
            if (!note &&
                (!preadUpTo(base_, head + kRecordHead, length, start, got) || got < length)) {
                failure_ = "cannot read the image: " +
                           (got < length ? std::string("it is shorter than it was") : errnoText());
                return false;
            }
            put32(head + 16, recordCrc(salt_, head, head + kRecordHead, note ? 0 : length));
        }
        if (!records.empty()) {
            if (!step("journal write") ||
                !pwriteAll(journal_, records.data(), records.size(), journalEnd_))
                return journalFailed("write");
            journalEnd_ += records.size();
        }
        if (!records.empty() || fresh) {
            if (!step("journal sync") || ::fdatasync(journal_) != 0)
                return journalFailed("make durable");
            for (const auto& [sector, bytes] : dirty_)
                if (sector * kSector < journalSize_) journalled_.insert(sector);
        }
        if (fresh && !nameJournal()) return false;
        if (!journalInPlace()) {
            failure_ = "the journal " + journalName_ +
                       " beside the image was removed or replaced by another file; the image's "
                       "changes were not kept";
            return false;
        }
        inPlace_ = true;
        for (const auto& [sector, bytes] : dirty_) {
            uint64_t start = sector * kSector;
            size_t length = static_cast<size_t>(std::min<uint64_t>(kSector, size_ - start));
            if (!step("image write") || !pwriteAll(image_, bytes.data(), length, start)) {
                failure_ = "cannot write the image: " + errnoText();
                return false;
            }
        }
        // A write past the end that left a gap: the gap reads as zeros.
        if (size_ > fileSize_ &&
            (!step("image write") || ::ftruncate(image_, static_cast<off_t>(size_)) != 0)) {
            failure_ = "cannot write the image: " + errnoText();
            return false;
        }
        dirty_.clear();
        fileSize_ = size_;
        ::fstat(image_, &version_);
        return true;
    }

    // Plays `fd`'s records back onto `image` and cuts it to the journal's size; false with
    // errno when the image cannot take them. Stops at the first record that does not check
    // out: a crash cut it short before any of it was written in place.
    // Calls `each(offset, length, written, original)` for every record that checks out, in
    // order (`original` null for a note); false with errno when the journal cannot be read.
    template <typename Each>
    static bool forEachRecord(int fd, uint64_t salt, uint64_t originalSize, Each each) {
        std::vector<uint8_t> record(kRecordHead + kSector);
        for (uint64_t at = kHeaderBytes;;) {
            size_t got = 0;
            if (!preadUpTo(fd, record.data(), kRecordHead, at, got)) return false;
            if (got < kRecordHead) return true;
            uint64_t offset = get64(record.data());
            uint32_t field = get32(record.data() + 8), length = field & ~kNote;
            size_t stored = field & kNote ? 0 : length;
            if (length == 0 || length > kSector || offset > originalSize ||
                length > originalSize - offset)
                return true;
            if (!preadUpTo(fd, record.data() + kRecordHead, stored, at + kRecordHead, got))
                return false;
            if (got < stored || recordCrc(salt, record.data(), record.data() + kRecordHead,
                                          stored) != get32(record.data() + 16))
                return true;
            if (!each(offset, length, get32(record.data() + 12),
                      stored ? record.data() + kRecordHead : nullptr))
                return false;
            at += kRecordHead + stored;
        }
    }

    // Each journalled sector of `image` holds what it held before the run or what the run
    // wrote there; false (errno 0) when one holds something else.
    static bool holdsTheRun(int fd, int image, uint64_t salt, uint64_t originalSize) {
        struct Held {
            uint32_t length, original;
            std::set<uint32_t> written;
        };
        std::map<uint64_t, Held> sectors;
        if (!forEachRecord(
                fd, salt, originalSize,
                [&](uint64_t offset, uint32_t length, uint32_t written, const uint8_t* original) {
                    if (original) sectors[offset] = {length, crcOf(original, length), {}};
                    auto it = sectors.find(offset);
                    if (it != sectors.end()) it->second.written.insert(written);
                    return true;
                }))
            return false;
        uint8_t now[kSector];
        for (const auto& [offset, held] : sectors) {
            size_t got = 0;
            if (!preadUpTo(image, now, held.length, offset, got)) return false;
            uint32_t crc = crcOf(now, got);
            if (got < held.length || (crc != held.original && !held.written.count(crc))) {
                errno = 0;
                return false;
            }
        }
        return true;
    }

    bool applyJournal(int fd, int image, uint64_t salt, uint64_t originalSize) {
        if (!forEachRecord(
                fd, salt, originalSize,
                [&](uint64_t offset, uint32_t length, uint32_t, const uint8_t* original) {
                    return !original ||
                           (step("playback write") && pwriteAll(image, original, length, offset));
                }))
            return false;
        struct stat st {};
        if (::fstat(image, &st) != 0) return false;
        if (static_cast<uint64_t>(st.st_size) != originalSize &&
            (!step("playback write") || ::ftruncate(image, static_cast<off_t>(originalSize)) != 0))
            return false;
        return step("playback sync") && ::fsync(image) == 0;
    }

    // Undoes what this device wrote in place since the last commit; a journal that cannot be
    // played back now stays for the next run.
    bool rollBack() {
        dirty_.clear();
        size_ = fileSize_;
        if (journal_ < 0) {
            unlock();
            return true;
        }
        // Nothing in place yet: the image holds its own bytes, and is left untouched.
        bool undone = !inPlace_ || applyJournal(journal_, image_, salt_, journalSize_);
        if (undone) {
            if (journalNamed_ && journalInPlace())
                ::unlinkat(dir_, journalName_.c_str(), 0);
            else
                ::ftruncate(journal_, 0); // wherever it went, it undoes nothing more
            ::fsync(dir_);
            size_ = fileSize_ = journalSize_;
            if (image_ >= 0) ::fstat(image_, &version_);
        }
        ::close(journal_);
        journal_ = -1;
        journalNamed_ = inPlace_ = false;
        journalled_.clear();
        // A journal still hot keeps other runs off until the next run plays it back.
        if (undone) unlock();
        return undone;
    }

    void abandon(std::string why) {
        failed_ = true;
        abandoned_ = std::move(why);
        if (!rollBack())
            abandoned_ += "; the next run that opens the image undoes the changes written so far";
        failure_ = abandoned_;
    }

    // Every change after the run's changes were dropped fails for the same cause.
    uint16_t refused() {
        failure_ = abandoned_;
        return dosAccessDenied;
    }

    // A journal that an interrupted run left: checked to be this image's own, played back,
    // removed. False with `error` when it cannot be trusted or played back.
    bool playBack(std::string& error) {
        struct stat named {};
        if (::fstatat(dir_, journalName_.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) return true;
        auto refuse = [&](const std::string& why) {
            error = shown_ + ": " + journalName_ + " beside the disk image " + why +
                    "; it was not played back (remove it once the image is checked)";
            return false;
        };
        // A run that holds the lock is at work on it: the journal is its own, live.
        if (::flock(base_, LOCK_EX | LOCK_NB) != 0) return true;
        struct Unlock {
            int fd;
            ~Unlock() { ::flock(fd, LOCK_UN); }
        } unlock{base_};
        if (::fstatat(dir_, journalName_.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) return true;
        if (!S_ISREG(named.st_mode)) return refuse("is not a regular file");
        int fd = ::openat(dir_, journalName_.c_str(),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) return refuse("cannot be read (" + errnoText() + ")");
        struct Closer {
            int fd;
            ~Closer() { ::close(fd); }
        } closer{fd};
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !sameFile(st, named) || !S_ISREG(st.st_mode))
            return refuse("changed while it was looked at");
        if (st.st_nlink != 1) return refuse("has another name (a hard link)");
        // Only its writer may have made it: this user, the image's owner, or root.
        if (st.st_uid != ::geteuid() && st.st_uid != version_.st_uid && st.st_uid != 0)
            return refuse("belongs to another user (uid " + std::to_string(st.st_uid) + ")");
        if ((st.st_mode & 022) != 0) return refuse("may be written by other users");
        uint8_t header[kHeaderBytes];
        size_t got = 0;
        if (!preadUpTo(fd, header, sizeof header, 0, got))
            return refuse("cannot be read (" + errnoText() + ")");
        // Cut short as it was made (where it was made under its name): nothing was written in
        // place before its header was durable.
        if (std::all_of(header, header + got, [](uint8_t b) { return b == 0; }) ||
            (got < sizeof header && std::memcmp(header, kMagic, std::min(got, sizeof kMagic)) == 0))
            return removeJournal(error);
        if (got < sizeof header || std::memcmp(header, kMagic, sizeof kMagic) != 0 ||
            crcOf(header, 60) != get32(header + 60))
            return refuse("is not a kzsetup journal, or is damaged");
        if (get64(header + 16) != static_cast<uint64_t>(version_.st_dev) ||
            get64(header + 24) != static_cast<uint64_t>(version_.st_ino))
            return refuse("is the journal of another file");
        // The inode number freed and given to a file made since: that file is not the one the
        // journal's run changed.
        uint64_t born = 0;
        uint32_t bornNs = 0;
        birthOf(base_, born, bornNs);
        if ((get64(header + 40) != 0 || get32(header + 48) != 0) &&
            (get64(header + 40) != born || get32(header + 48) != bornNs))
            return refuse("is the journal of an earlier file of the same inode number");
        int image =
            ::openat(dir_, name_.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        struct stat imageSt {};
        if (image < 0 || ::fstat(image, &imageSt) != 0 || !sameFile(imageSt, version_)) {
            std::string why = image < 0 ? errnoText() : "it was replaced";
            if (image >= 0) ::close(image);
            error = shown_ +
                    ": the disk image holds the unfinished changes of an interrupted "
                    "kzsetup run, which cannot be undone: " +
                    why;
            return false;
        }
        // Another file copied over the image since (in place, so the same inode): not undone.
        if (!holdsTheRun(fd, image, get64(header + 8), get64(header + 32))) {
            std::string why = errno ? errnoText() : std::string();
            ::close(image);
            return refuse(why.empty() ? "does not match the image: a sector holds neither what it "
                                        "held before the interrupted run nor what that run wrote "
                                        "(another file put in its place?)"
                                      : "cannot be checked against the image (" + why + ")");
        }
        bool applied = applyJournal(fd, image, get64(header + 8), get64(header + 32));
        std::string why = errnoText();
        ::close(image);
        if (!applied) {
            error = shown_ +
                    ": cannot undo the unfinished changes of an interrupted kzsetup run "
                    "(journal " +
                    journalName_ + "): " + why;
            return false;
        }
        if (!removeJournal(error)) return false;
        ::fstat(base_, &version_);
        size_ = fileSize_ = static_cast<uint64_t>(version_.st_size);
        return true;
    }

    bool removeJournal(std::string& error) {
        if (!step("journal remove") || ::unlinkat(dir_, journalName_.c_str(), 0) != 0) {
            error = shown_ + ": cannot remove the journal " + journalName_ +
                    " beside the disk image: " + errnoText();
            return false;
        }
        ::fsync(dir_);
        return true;
    }

    ImageFileOptions options_;
    std::string shown_, identity_, name_, journalName_, failure_, abandoned_;
    // base_ reads; image_ writes (opened at the first write in place); journal_ while a
    // journal stands.
    int base_ = -1, image_ = -1, dir_ = -1, journal_ = -1;
    struct stat version_ {};
    uint64_t size_ = 0;        // the medium's size, with writes not yet in place
    uint64_t fileSize_ = 0;    // what the file measures
    uint64_t journalSize_ = 0; // the size the journal restores
    uint64_t journalEnd_ = 0, salt_ = 0;
    std::map<uint64_t, Sector> dirty_; // by sector number
    std::set<uint64_t> journalled_;    // sectors whose original bytes the journal holds
    bool writable_ = false, locked_ = false;
    bool journalNamed_ = false, inPlace_ = false; // of the journal standing

    bool failed_ = false; // changes were dropped; nothing more reaches the image
};

} // namespace

fs::path imageJournal(const fs::path& image) {
    struct stat st {};
    if (::stat(image.c_str(), &st) != 0) return {};
    std::error_code ec;
    fs::path target = fs::canonical(image, ec);
    if (ec) return {};
    return target.parent_path() / journalName(st.st_ino);
}

std::shared_ptr<BlockDevice> openImageFile(const fs::path& path, bool writable, std::string& error,
                                           ImageFileOptions options) {
    auto device = std::make_shared<ImageFileDevice>(std::move(options));
    if (!device->open(path, writable, error)) return nullptr;
    return device;
}

} // namespace kz
