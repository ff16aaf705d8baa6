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

bool buildArchiveStream(const std::vector<ArchiveMember>& members, const ArchiveOptions& options,
                        std::vector<uint8_t>& stream, std::string& error) {
    if (members.empty()) {
        error = "an archive needs at least one member";
        return false;
    }
    if (options.dictionarySize != 1024 && options.dictionarySize != 2048 &&
        options.dictionarySize != 4096) {
        error = "the dictionary size must be 1024, 2048 or 4096";
        return false;
    }
    stream.assign(archiveHeaderSize, 0);
    std::vector<uint8_t> packed;
    for (size_t i = 0; i < members.size(); ++i) {
        const ArchiveMember& m = members[i];
        if (options.progress) options.progress(i, m);
        if (!isDosFileName(m.name)) {
            error = "'" + m.name + "' is not a DOS file name (up to 8 characters, a dot, 3 more)";
            return false;
        }
        if (m.data.size() > integrityMaxSize) {
            error = m.name + " is too large for an archive member";
            return false;
        }
        if (storm::implodeBuffer(m.data.data(), m.data.size(), options.codedLiterals,
                                 options.dictionarySize, packed) != 0) {
            error = "StormLib could not pack " + m.name;
            return false;
        }
        // An empty file packs into 4 bytes, but explode refuses a first read of fewer than
        // 5: pad, the bytes after the end code come in that same read and are ignored.
        if (packed.size() < 5) packed.resize(5, 0);

        MemberHeader h{};
        const std::string name = upper(m.name);
        std::memcpy(h.name, name.data(), name.size());
        writeIntegrity(h, static_cast<uint32_t>(m.data.size()),
                       libdeflate_crc32(0, m.data.data(), m.data.size()));
        putLittleEndian32(h.packedSize, static_cast<uint32_t>(packed.size()));
        const auto* hb = reinterpret_cast<const uint8_t*>(&h);
        stream.insert(stream.end(), hb, hb + memberHeaderSize);
        stream.insert(stream.end(), packed.begin(), packed.end());
        if (stream.size() > std::numeric_limits<int32_t>::max()) {
            error = "the archive would pass 2 GB";
            return false;
        }
    }
    putLittleEndian32(stream.data(), static_cast<uint32_t>(stream.size()));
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

bool isVolumeName(const std::string& hostName) {
    const std::string n = upper(hostName);
    if (n.size() != 7 || n.compare(0, 2, "KZ") != 0 || n.compare(3, 4, ".PRG") != 0) return false;
    const char c = n[2];
    return (c >= '1' && c <= '9') || (c >= 'A' && c <= 'Z');
}

bool writeVolumes(const std::filesystem::path& dir, const std::vector<uint8_t>& stream, char series,
                  const std::vector<uint64_t>& leadingSizes, uint64_t volumeSize,
                  std::vector<std::filesystem::path>& written, std::string& error,
                  std::vector<std::string>* removed) {
    if (series != '1' && series != 'A') {
        error = "the series starts with '1' or 'A'";
        return false;
    }
    // The plan first: an archive that does not fit the series' names writes nothing.
    std::vector<uint64_t> sizes;
    uint64_t pos = 0;
    for (size_t v = 0; pos < stream.size() || v < leadingSizes.size(); ++v) {
        if (series + static_cast<int>(v) > lastSeriesChar(series)) {
            error = "the archive needs more volumes than the series has names (" +
                    std::string(series == '1' ? "9" : "26") + "); use larger volumes";
            return false;
        }
        const uint64_t left = stream.size() - pos;
        uint64_t size = v < leadingSizes.size() ? leadingSizes[v]
                        : volumeSize == 0       ? left
                                                : volumeSize;
        if (size > left) size = left;
        sizes.push_back(size);
        pos += size;
    }

    DirFd d;
    d.fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d.fd < 0) {
        error = "cannot open " + dir.string() + ": " + reason(errno);
        return false;
    }
    std::vector<std::string> older;
    if (!volumesIn(d.fd, dir, older, error)) return false;

    // Every volume under a temporary name; only a complete set is put in place.
    const HeldSignals held;
    std::vector<std::string> finals, temps;
    auto dropTemps = [&](size_t from) {
        for (size_t i = from; i < temps.size(); ++i)
            ::unlinkat(d.fd, temps[i].c_str(), 0);
    };
    pos = 0;
    for (size_t v = 0; v <= sizes.size(); ++v) {
        if (held.arrived()) {
            error = "interrupted";
            dropTemps(0);
            return false;
        }
        if (v == sizes.size()) break;
        finals.push_back(std::string("KZ") + static_cast<char>(series + static_cast<int>(v)) +
                         ".PRG");
        const std::string temp = freshName(d.fd, finals.back(), ".kzarc-");
        const int fd = ::openat(d.fd, temp.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) {
            error = "cannot write " + (dir / finals.back()).string() + ": " + reason(errno);
            dropTemps(0);
            return false;
        }
        temps.push_back(temp);
        int err = 0;
        if (!writeAll(fd, stream.data() + pos, sizes[v]))
            err = errno;
        else if (::fsync(fd) != 0)
            err = errno;
        if (::close(fd) != 0 && err == 0) err = errno;
        if (err != 0) {
            error = "cannot write " + (dir / finals.back()).string() + ": " + reason(err);
            dropTemps(0);
            return false;
        }
        pos += sizes[v];
    }

    // The older volumes step aside, the new ones take their names, and only then are the
    // older ones removed; a failure on the way puts everything back.
    std::vector<std::pair<std::string, std::string>> aside; // (name, where it went)
    size_t placed = 0;
    auto rollBack = [&](const std::string& what, int err) {
        error = what + ": " + reason(err);
        for (size_t i = 0; i < placed; ++i)
            ::unlinkat(d.fd, finals[i].c_str(), 0);
        dropTemps(placed);
        for (auto it = aside.rbegin(); it != aside.rend(); ++it)
            ::renameat(d.fd, it->second.c_str(), d.fd, it->first.c_str());
        return false;
    };
    for (const std::string& name : older) {
        const std::string backup = freshName(d.fd, name, ".old-");
        if (::renameat(d.fd, name.c_str(), d.fd, backup.c_str()) != 0)
            return rollBack("cannot move " + (dir / name).string() + " aside", errno);
        aside.emplace_back(name, backup);
    }
    for (; placed < finals.size(); ++placed)
        if (::renameat(d.fd, temps[placed].c_str(), d.fd, finals[placed].c_str()) != 0)
            return rollBack("cannot write " + (dir / finals[placed]).string(), errno);
    ::fsync(d.fd);
    for (const auto& [name, backup] : aside) {
        ::unlinkat(d.fd, backup.c_str(), 0);
        if (removed && std::find(finals.begin(), finals.end(), name) == finals.end())
            removed->push_back(name);
    }
    for (const std::string& name : finals)
        written.push_back(dir / name);
    return true;
}

bool writeArchive(const std::filesystem::path& dir, const std::vector<ArchiveMember>& members,
                  const ArchiveOptions& options, std::vector<std::filesystem::path>& written,
                  std::string& error, std::vector<std::string>* removed) {
    std::vector<uint8_t> stream;
    if (!buildArchiveStream(members, options, stream, error)) return false;
    const HeldSignals held; // until a folder made here is gone again
    // The folders this makes, deepest first, go again when the archive cannot be written.
    std::vector<std::filesystem::path> made;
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
    if (writeVolumes(dir, stream, options.series, {}, options.volumeSize, written, error, removed))
        return true;
    for (const auto& p : made)
        std::filesystem::remove(p, ec);
    return false;
}

} // namespace kz
