#include "archive_writer.h"

#include <dirent.h>
#include <fcntl.h>
#include <libdeflate.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <random>

#include "archive/archive_format.h"
#include "pklib.h"

namespace kz {
namespace {

void putLittleEndian32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

bool dosNameChar(unsigned char c) {
    if (c >= 0x80 || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::strchr("!#$%&'()-@^_`{}~", c) != nullptr && c != 0;
}

std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

char lastSeriesChar(char series) {
    return series == '1' ? '9' : 'Z';
}

} // namespace

bool isDosFileName(const std::string& name) {
    const std::string n = upper(name);
    const size_t dot = n.find('.');
    const std::string base = n.substr(0, dot);
    const std::string ext = dot == std::string::npos ? "" : n.substr(dot + 1);
    if (base.empty() || base.size() > 8 || ext.size() > 3) return false;
    if (dot != std::string::npos && ext.empty()) return false;
    for (char c : base + ext)
        if (!dosNameChar(static_cast<unsigned char>(c))) return false;
    return true;
}

namespace {

bool optionsUsable(size_t memberCount, const ArchiveOptions& options, std::string& error) {
    if (memberCount == 0) {
        error = "an archive needs at least one member";
        return false;
    }
    if (options.dictionarySize != 1024 && options.dictionarySize != 2048 &&
        options.dictionarySize != 4096) {
        error = "the dictionary size must be 1024, 2048 or 4096";
        return false;
    }
    return true;
}

// Where the archive stream goes: appended piece by piece, with the headers filled in once
// what they describe is known.
class StreamSink {
  public:
    virtual bool append(const uint8_t* data, size_t size) = 0;
    virtual bool patch(uint64_t at, const uint8_t* data, size_t size) = 0;
    virtual uint64_t size() const = 0;

  protected:
    ~StreamSink() = default;
};

class MemorySink final : public StreamSink {
  public:
    explicit MemorySink(std::vector<uint8_t>& stream) : stream_(stream) {}
    bool append(const uint8_t* data, size_t size) override {
        stream_.insert(stream_.end(), data, data + size);
        return true;
    }
    bool patch(uint64_t at, const uint8_t* data, size_t size) override {
        std::memcpy(stream_.data() + at, data, size);
        return true;
    }
    uint64_t size() const override { return stream_.size(); }

  private:
    std::vector<uint8_t>& stream_;
};

// Fills `buffer` with the member's next bytes: how many, 0 at its end, -1 on a failure
// (errno set).
using MemberRead = std::function<ssize_t(uint8_t* buffer, size_t size)>;

struct Packing {
    const MemberRead& read;
    StreamSink& sink;
    uint64_t expanded = 0;
    uint64_t packed = 0;
    uint32_t crc = 0;
    int readErrno = 0;
    bool tooLarge = false;
    bool sinkFailed = false;
    bool streamTooLarge = false;
};

size_t packingRead(uint8_t* buffer, size_t size, void* context) {
    auto& p = *static_cast<Packing*>(context);
    size_t got = 0;
    while (got < size && p.readErrno == 0 && !p.tooLarge) {
        const ssize_t n = p.read(buffer + got, size - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            p.readErrno = errno;
            break;
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    p.crc = libdeflate_crc32(p.crc, buffer, got);
    p.expanded += got;
    if (p.expanded > integrityMaxSize) p.tooLarge = true;
    // A failure ends the input; the member is dropped afterwards.
    return p.readErrno != 0 || p.tooLarge ? 0 : got;
}

void packingWrite(const uint8_t* data, size_t size, void* context) {
    auto& p = *static_cast<Packing*>(context);
    if (p.sinkFailed || p.streamTooLarge) return;
    if (p.sink.size() + size > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
        p.streamTooLarge = true;
        return;
    }
    p.packed += size;
    if (!p.sink.append(data, size)) p.sinkFailed = true;
}

// Appends one member: its header, then its packed data, the header's sizes and CRC-32 filled
// in afterwards. False with `error` set; `sinkFailed` tells that the sink did (its own error
// says why).
bool packMember(const std::string& name, const std::string& shown, const MemberRead& read,
                const ArchiveOptions& options, StreamSink& sink, std::string& error,
                bool& sinkFailed) {
    sinkFailed = false;
    if (!isDosFileName(name)) {
        error = "'" + name + "' is not a DOS file name (up to 8 characters, a dot, 3 more)";
        return false;
    }
    const uint64_t headerAt = sink.size();
    MemberHeader h{};
    if (!sink.append(reinterpret_cast<const uint8_t*>(&h), memberHeaderSize)) {
        sinkFailed = true;
        return false;
    }
    Packing p{read, sink};
    const unsigned result = storm::implodeStream(packingRead, packingWrite, &p,
                                                 options.codedLiterals, options.dictionarySize);
    if (p.readErrno != 0) {
        error = "cannot read " + shown + ": " + std::strerror(p.readErrno);
        return false;
    }
    if (p.tooLarge) {
        error = shown + " is too large for an archive member (at most 2 GiB)";
        return false;
    }
    if (p.sinkFailed) {
        sinkFailed = true;
        return false;
    }
    if (result != 0) {
        error = storm::loadError().empty() ? "StormLib could not pack " + name : storm::loadError();
        return false;
    }
    // An empty file packs into 4 bytes, but explode refuses a first read of fewer than
    // 5: pad, the bytes after the end code come in that same read and are ignored.
    static constexpr uint8_t padding[5] = {};
    if (p.packed < 5) packingWrite(padding, static_cast<size_t>(5 - p.packed), &p);
    if (p.streamTooLarge) {
        error = "the archive would pass 2 GB";
        return false;
    }
    if (p.sinkFailed) {
        sinkFailed = true;
        return false;
    }
    const std::string upperName = upper(name);
    std::memcpy(h.name, upperName.data(), upperName.size());
    writeIntegrity(h, static_cast<uint32_t>(p.expanded), p.crc);
    putLittleEndian32(h.packedSize, static_cast<uint32_t>(p.packed));
    if (!sink.patch(headerAt, reinterpret_cast<const uint8_t*>(&h), memberHeaderSize)) {
        sinkFailed = true;
        return false;
    }
    return true;
}

bool appendStreamHeader(StreamSink& sink) {
    static constexpr uint8_t zeros[archiveHeaderSize] = {};
    return sink.append(zeros, archiveHeaderSize);
}

bool patchStreamHeader(StreamSink& sink) {
    uint8_t header[archiveHeaderSize];
    putLittleEndian32(header, static_cast<uint32_t>(sink.size()));
    return sink.patch(0, header, archiveHeaderSize);
}

} // namespace

bool buildArchiveStream(const std::vector<ArchiveMember>& members, const ArchiveOptions& options,
                        std::vector<uint8_t>& stream, std::string& error) {
    if (!optionsUsable(members.size(), options, error)) return false;
    stream.assign(archiveHeaderSize, 0); // the total length, filled in at the end
    MemorySink sink(stream);
    for (size_t i = 0; i < members.size(); ++i) {
        const ArchiveMember& m = members[i];
        if (options.progress) options.progress(i, m.name);
        if (m.data.size() > integrityMaxSize) {
            error = m.name + " is too large for an archive member";
            return false;
        }
        size_t at = 0;
        const MemberRead read = [&](uint8_t* buffer, size_t size) -> ssize_t {
            const size_t n = std::min(size, m.data.size() - at);
            if (n != 0) std::memcpy(buffer, m.data.data() + at, n);
            at += n;
            return static_cast<ssize_t>(n);
        };
        bool sinkFailed = false;
        if (!packMember(m.name, m.name, read, options, sink, error, sinkFailed)) return false;
    }
    patchStreamHeader(sink);
    return true;
}

namespace {

// An open directory, closed when it goes.
struct DirFd {
    int fd = -1;
    ~DirFd() {
        if (fd >= 0) ::close(fd);
    }
};

std::string reason(int err) {
    return std::strerror(err);
}

// A name that does not exist in the directory yet, beginning with a dot so that neither a
// listing nor the reader takes it for a volume.
std::string freshName(int dirFd, const std::string& name, const char* what) {
    std::random_device random;
    static constexpr char digits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    struct stat st;
    for (;;) {
        std::string candidate = "." + name + what;
        for (int i = 0; i < 8; ++i)
            candidate += digits[random() % (sizeof digits - 1)];
        if (::fstatat(dirFd, candidate.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT)
            return candidate;
    }
}

bool writeAll(int fd, const uint8_t* data, uint64_t size) {
    while (size > 0) {
        const size_t chunk = static_cast<size_t>(std::min<uint64_t>(size, 1u << 20));
        const ssize_t n = ::write(fd, data, chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<uint64_t>(n);
    }
    return true;
}

// SIGINT, SIGTERM, SIGHUP and SIGQUIT wait while volumes are written and put in place, so that
// an interruption cannot leave half an archive: one that comes meanwhile is seen between two
// volumes, the work is undone, and the signal takes effect when the hold ends.
class HeldSignals {
  public:
    HeldSignals() {
        sigemptyset(&set_);
        for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
            sigaddset(&set_, s);
        pthread_sigmask(SIG_BLOCK, &set_, &before_);
    }
    ~HeldSignals() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
    HeldSignals(const HeldSignals&) = delete;
    HeldSignals& operator=(const HeldSignals&) = delete;

    bool arrived() const {
        sigset_t pending;
        sigpending(&pending);
        for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
            if (sigismember(&pending, s) == 1) return true;
        return false;
    }

  private:
    sigset_t set_;
    sigset_t before_;
};

// The record of a create's renames, made before the first and removed after the last, so
// that a run killed between them can be finished by the next one (settleInterruptedCreate).
constexpr const char* createRecord = ".kzarc-create";

// One file the renames move, known by its inode so that nothing else under its names is
// ever touched: a new volume (from `hidden` to `shown`) or an older one (from `shown` aside
// to `hidden`).
struct Moved {
    bool isNew;
    std::string shown, hidden;
    ino_t ino;
};

// Whether `name` in the folder is the regular file `ino`, not followed through a link.
bool isFile(int dirFd, const std::string& name, ino_t ino) {
    struct stat st;
    return ::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
           st.st_ino == ino;
}

// The new archive where every new volume is in place, else the older one back; then the
// record goes. Repeating it after an interruption anywhere comes to the same end.
bool settle(int dirFd, const std::vector<Moved>& moved, bool& forward) {
    forward = !moved.empty() && std::all_of(moved.begin(), moved.end(), [&](const Moved& m) {
        return !m.isNew || isFile(dirFd, m.shown, m.ino);
    });
    bool ok = true;
    for (const Moved& m : moved) {
        if (forward) {
            if (!m.isNew && isFile(dirFd, m.hidden, m.ino))
                ok = ::unlinkat(dirFd, m.hidden.c_str(), 0) == 0 && ok;
        } else if (m.isNew) {
            if (isFile(dirFd, m.shown, m.ino))
                ok = ::unlinkat(dirFd, m.shown.c_str(), 0) == 0 && ok;
            if (isFile(dirFd, m.hidden, m.ino))
                ok = ::unlinkat(dirFd, m.hidden.c_str(), 0) == 0 && ok;
        }
    }
    if (!forward)
        for (const Moved& m : moved)
            if (!m.isNew && isFile(dirFd, m.hidden, m.ino))
                ok = ::renameat2(dirFd, m.hidden.c_str(), dirFd, m.shown.c_str(),
                                 RENAME_NOREPLACE) == 0 &&
                     ok;
    if (!ok) return false;
    ::fsync(dirFd);
    if (::unlinkat(dirFd, createRecord, 0) != 0 && errno != ENOENT) return false;
    ::fsync(dirFd);
    return true;
}

bool plainName(const std::string& n) {
    return !n.empty() && n.size() < 256 && n != "." && n != ".." &&
           n.find_first_of(std::string("/\0", 2)) == std::string::npos;
}

// The record as written by writeRecord(); false for anything else.
bool readRecord(int dirFd, std::vector<Moved>& moved) {
    const int fd = ::openat(dirFd, createRecord, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    std::string text;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size < 65536) {
        text.resize(static_cast<size_t>(st.st_size));
        if (::pread(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()))
            text.clear();
    }
    ::close(fd);
    static const std::string head = "kzarc create 1\n", tail = "end\n";
    if (text.size() < head.size() + tail.size() || text.compare(0, head.size(), head) != 0 ||
        text.compare(text.size() - tail.size(), tail.size(), tail) != 0)
        return false;
    size_t at = head.size();
    while (at < text.size() - tail.size()) {
        const size_t end = text.find('\n', at);
        std::vector<std::string> f;
        for (size_t i = at; i <= end;) {
            const size_t tab = std::min(text.find('\t', i), end);
            f.push_back(text.substr(i, tab - i));
            i = tab + 1;
        }
        at = end + 1;
        if (f.size() != 4 || (f[0] != "new" && f[0] != "old") || !isVolumeName(f[1]) ||
            !plainName(f[2]) || f[2][0] != '.' || f[3].empty() ||
            f[3].find_first_not_of("0123456789") != std::string::npos || f[3].size() > 19)
            return false;
        moved.push_back({f[0] == "new", f[1], f[2], static_cast<ino_t>(std::stoull(f[3]))});
    }
    return !moved.empty();
}

bool writeRecord(int dirFd, const std::vector<Moved>& moved, int& err) {
    std::string text = "kzarc create 1\n";
    for (const Moved& m : moved)
        text += std::string(m.isNew ? "new" : "old") + "\t" + m.shown + "\t" + m.hidden + "\t" +
                std::to_string(m.ino) + "\n";
    text += "end\n";
    const int fd =
        ::openat(dirFd, createRecord, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        err = errno;
        return false;
    }
    bool ok = writeAll(fd, reinterpret_cast<const uint8_t*>(text.data()), text.size()) &&
              ::fsync(fd) == 0;
    err = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && ::fsync(dirFd) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) ::unlinkat(dirFd, createRecord, 0);
    return ok;
}

// Volume files of either series in `dirFd`, by their host names; a directory under such a
// name is an error, since it cannot be cleared away.
bool volumesIn(int dirFd, const std::filesystem::path& dir, std::vector<std::string>& names,
               std::string& error) {
    const int copy = ::dup(dirFd);
    DIR* d = copy < 0 ? nullptr : ::fdopendir(copy);
    if (!d) {
        if (copy >= 0) ::close(copy);
        error = "cannot read " + dir.string() + ": " + reason(errno);
        return false;
    }
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (!isVolumeName(name)) continue;
        struct stat st;
        if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            error = (dir / name).string() +
                    " is a directory where a volume of the archive would go; remove it first";
            ::closedir(d);
            return false;
        }
        names.push_back(name);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    return true;
}

} // namespace

CreateRecord settleInterruptedCreate(const std::filesystem::path& dir, std::string& message) {
    DirFd d;
    d.fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat st;
    if (d.fd < 0 || ::fstatat(d.fd, createRecord, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return CreateRecord::none;
    const std::string record = (dir / createRecord).string();
    std::vector<Moved> moved;
    if (!readRecord(d.fd, moved)) {
        message = record + " is not a record of an interrupted create; left alone";
        return CreateRecord::refused;
    }
    bool forward = false;
    if (!settle(d.fd, moved, forward)) {
        message =
            "cannot finish the interrupted create recorded in " + record + ": " + reason(errno);
        return CreateRecord::refused;
    }
    message = forward ? "an interrupted create was finished: its new archive is in place"
                      : "an interrupted create was undone: the older archive is back";
    return CreateRecord::settled;
}

bool isVolumeName(const std::string& hostName) {
    const std::string n = upper(hostName);
    if (n.size() != 7 || n.compare(0, 2, "KZ") != 0 || n.compare(3, 4, ".PRG") != 0) return false;
    const char c = n[2];
    return (c >= '1' && c <= '9') || (c >= 'A' && c <= 'Z');
}

namespace {

// The volumes of a new archive, written as the stream comes under temporary names (beginning
// with a dot, so that neither a listing nor the reader takes them for volumes) and put in
// place by commit() only once every one is complete; until then, and whenever it fails, the
// folder is as it was. The volumes of an older archive there, of either series, go at
// commit(). Fails with `error` set.
class VolumeSet final : public StreamSink {
  public:
    VolumeSet(const std::filesystem::path& dir, char series, std::vector<uint64_t> leadingSizes,
              uint64_t volumeSize)
        : dir_(dir), series_(series), leading_(std::move(leadingSizes)), volumeSize_(volumeSize) {}
    VolumeSet(const VolumeSet&) = delete;
    VolumeSet& operator=(const VolumeSet&) = delete;
    ~VolumeSet() {
        for (const Volume& v : volumes_) {
            if (v.fd >= 0) ::close(v.fd);
            if (!committed_) ::unlinkat(d_.fd, v.temp.c_str(), 0);
        }
    }

    std::string error;

    bool open() {
        if (series_ != '1' && series_ != 'A') {
            error = "the series starts with '1' or 'A'";
            return false;
        }
        d_.fd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (d_.fd < 0) {
            error = "cannot open " + dir_.string() + ": " + reason(errno);
            return false;
        }
        return volumesIn(d_.fd, dir_, older_, error);
    }

    bool append(const uint8_t* data, size_t size) override {
        while (size > 0) {
            if (volumes_.empty() || volumes_.back().size == capacity(volumes_.size() - 1))
                if (!startVolume()) return false;
            Volume& v = volumes_.back();
            const size_t n = static_cast<size_t>(
                std::min<uint64_t>(size, capacity(volumes_.size() - 1) - v.size));
            if (!writeAll(v.fd, data, n)) return failed(v, errno);
            v.size += n;
            total_ += n;
            data += n;
            size -= n;
        }
        return true;
    }

    bool patch(uint64_t at, const uint8_t* data, size_t size) override {
        for (Volume& v : volumes_) {
            if (size == 0) break;
            if (at >= v.start + v.size) continue;
            const size_t n = static_cast<size_t>(std::min<uint64_t>(size, v.start + v.size - at));
            for (size_t done = 0; done < n;) {
                const ssize_t k =
                    ::pwrite(v.fd, data + done, n - done, static_cast<off_t>(at - v.start + done));
                if (k < 0 && errno == EINTR) continue;
                if (k <= 0) return failed(v, k < 0 ? errno : EIO);
                done += static_cast<size_t>(k);
            }
            at += n;
            data += n;
            size -= n;
        }
        return true;
    }

    uint64_t size() const override { return total_; }

    // Every volume made safe on disk, then the older volumes step aside, the new ones take
    // their names, and only then are the older ones removed; a failure on the way puts
    // everything back.
    bool commit(std::vector<std::filesystem::path>& written, std::vector<std::string>* removed) {
        while (volumes_.size() < leading_.size())
            if (!startVolume()) return false; // the empty volumes asked for
        if (held_.arrived()) {
            error = "interrupted";
            return false;
        }
        for (Volume& v : volumes_) {
            int err = ::fsync(v.fd) != 0 ? errno : 0;
            if (::close(v.fd) != 0 && err == 0) err = errno;
            v.fd = -1;
            if (err != 0) return failed(v, err);
        }
        std::vector<Moved> moved;
        struct stat st;
        for (const Volume& v : volumes_) {
            if (::fstatat(d_.fd, v.temp.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                return failed(v, errno);
            moved.push_back({true, v.final, v.temp, st.st_ino});
        }
        for (const std::string& name : older_) {
            if (::fstatat(d_.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                error = "cannot move " + (dir_ / name).string() + " aside: " + reason(errno);
                return false;
            }
            moved.push_back({false, name, freshName(d_.fd, name, ".old-"), st.st_ino});
        }
        int err = 0;
        if (!writeRecord(d_.fd, moved, err)) {
            error = "cannot write " + (dir_ / createRecord).string() + ": " + reason(err);
            return false;
        }
        auto rollBack = [&](const std::string& what, int e) {
            error = what + ": " + reason(e);
            bool forward = false;
            if (!settle(d_.fd, moved, forward))
                error += "; " + (dir_ / createRecord).string() +
                         " is left for the next run to put the older archive back";
            return false;
        };
        for (const Moved& m : moved)
            if (!m.isNew) {
                if (::renameat(d_.fd, m.shown.c_str(), d_.fd, m.hidden.c_str()) != 0)
                    return rollBack("cannot move " + (dir_ / m.shown).string() + " aside", errno);
            }
        for (const Moved& m : moved)
            if (m.isNew) {
                if (::renameat(d_.fd, m.hidden.c_str(), d_.fd, m.shown.c_str()) != 0)
                    return rollBack("cannot write " + (dir_ / m.shown).string(), errno);
            }
        committed_ = true;
        ::fsync(d_.fd);
        bool forward = true;
        settle(d_.fd, moved, forward); // a backup left behind: the next run removes it
        for (const Moved& m : moved)
            if (!m.isNew && removed &&
                std::none_of(volumes_.begin(), volumes_.end(),
                             [&wanted = m.shown](const Volume& v) { return v.final == wanted; }))
                removed->push_back(m.shown);
        for (const Volume& v : volumes_)
            written.push_back(dir_ / v.final);
        return true;
    }

  private:
    struct Volume {
        std::string final, temp;
        int fd = -1;
        uint64_t start = 0, size = 0;
    };

    // Volume `v` takes the leading size given for it, else the volume size; 0 there: all.
    uint64_t capacity(size_t v) const {
        if (v < leading_.size()) return leading_[v];
        return volumeSize_ == 0 ? std::numeric_limits<uint64_t>::max() : volumeSize_;
    }

    bool startVolume() {
        // One that comes while volumes are written undoes the work.
        if (held_.arrived()) {
            error = "interrupted";
            return false;
        }
        const size_t v = volumes_.size();
        if (series_ + static_cast<int>(v) > lastSeriesChar(series_)) {
            error = "the archive needs more volumes than the series has names (" +
                    std::string(series_ == '1' ? "9" : "26") + "); use larger volumes";
            return false;
        }
        Volume next;
        next.final = std::string("KZ") + static_cast<char>(series_ + static_cast<int>(v)) + ".PRG";
        next.temp = freshName(d_.fd, next.final, ".kzarc-");
        next.start = total_;
        next.fd = ::openat(d_.fd, next.temp.c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (next.fd < 0) {
            error = "cannot write " + (dir_ / next.final).string() + ": " + reason(errno);
            return false;
        }
        volumes_.push_back(std::move(next));
        return true;
    }

    bool failed(const Volume& v, int err) {
        error = "cannot write " + (dir_ / v.final).string() + ": " + reason(err);
        return false;
    }

    std::filesystem::path dir_;
    char series_;
    std::vector<uint64_t> leading_;
    uint64_t volumeSize_;
    DirFd d_;
    std::vector<std::string> older_;
    std::vector<Volume> volumes_;
    uint64_t total_ = 0;
    bool committed_ = false;
    const HeldSignals held_;
};

// The folders `dir` needs made, deepest first, for removal when the archive cannot be written.
bool makeFolder(const std::filesystem::path& dir, std::vector<std::filesystem::path>& made,
                std::string& error) {
    std::error_code ec;
    std::filesystem::path p = std::filesystem::absolute(dir, ec).lexically_normal();
    if (p.filename().empty()) p = p.parent_path(); // a trailing slash
    while (!ec && p != p.root_path() &&
           !std::filesystem::exists(std::filesystem::symlink_status(p, ec))) {
        made.push_back(p);
        p = p.parent_path();
    }
    ec.clear();
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        error = "cannot create " + dir.string() + ": " + ec.message();
        return false;
    }
    return true;
}

void removeFolders(const std::vector<std::filesystem::path>& made) {
    std::error_code ec;
    for (const auto& p : made)
        std::filesystem::remove(p, ec);
}

} // namespace

bool writeVolumes(const std::filesystem::path& dir, const std::vector<uint8_t>& stream, char series,
                  const std::vector<uint64_t>& leadingSizes, uint64_t volumeSize,
                  std::vector<std::filesystem::path>& written, std::string& error,
                  std::vector<std::string>* removed) {
    VolumeSet volumes(dir, series, leadingSizes, volumeSize);
    const bool ok = volumes.open() && volumes.append(stream.data(), stream.size()) &&
                    volumes.commit(written, removed);
    if (!ok) error = volumes.error;
    return ok;
}

bool writeArchive(const std::filesystem::path& dir, const std::vector<ArchiveSource>& sources,
                  const ArchiveOptions& options, std::vector<std::filesystem::path>& written,
                  std::string& error, std::vector<std::string>* removed) {
    if (!optionsUsable(sources.size(), options, error)) return false;
    const HeldSignals held; // until a folder made here is gone again
    std::vector<std::filesystem::path> made;
    if (!makeFolder(dir, made, error)) return false;
    bool ok = false;
    {
        VolumeSet volumes(dir, options.series, {}, options.volumeSize);
        ok = volumes.open() && appendStreamHeader(volumes);
        for (size_t i = 0; ok && i < sources.size(); ++i) {
            const ArchiveSource& source = sources[i];
            if (options.progress) options.progress(i, source.name);
            const int fd = source.open(error);
            if (fd < 0) {
                ok = false;
                break;
            }
            const MemberRead read = [fd](uint8_t* buffer, size_t size) {
                return ::read(fd, buffer, size);
            };
            bool sinkFailed = false;
            ok = packMember(source.name, source.shown, read, options, volumes, error, sinkFailed);
            ::close(fd);
            if (sinkFailed) error = volumes.error;
        }
        if (ok && !(patchStreamHeader(volumes) && volumes.commit(written, removed))) {
            error = volumes.error;
            ok = false;
        }
        if (!ok && error.empty()) error = volumes.error;
    }
    if (!ok) removeFolders(made);
    return ok;
}

} // namespace kz
