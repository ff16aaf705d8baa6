#include "platform/drives/container.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>

#include "platform/drives/imd_image.h"

namespace kz {

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool dosNameChar(char c) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x21 || u >= 0x7F) return false;
    return std::strchr("\"*+,/:;<=>?[\\]|.", c) == nullptr;
}

// The DOS form of a member's name component, empty when it does not fit 8.3 as it is.
std::string dosForm(const std::string& name) {
    size_t dot = name.find('.');
    std::string base = name.substr(0, dot);
    std::string ext = dot == std::string::npos ? std::string{} : name.substr(dot + 1);
    if (base.empty() || base.size() > 8 || ext.size() > 3) return {};
    if (dot != std::string::npos && ext.empty()) return {};
    std::string out;
    for (char c : base) {
        if (!dosNameChar(c)) return {};
        out += upperAscii(c);
    }
    if (!ext.empty()) {
        out += '.';
        for (char c : ext) {
            if (!dosNameChar(c)) return {};
            out += upperAscii(c);
        }
    }
    return out;
}

std::string joined(const std::vector<std::string>& parts, size_t from = 0) {
    std::string s;
    for (size_t i = from; i < parts.size(); ++i)
        s += (s.empty() ? "" : "/") + parts[i];
    return s;
}

bool hasImageExtension(const std::string& name) {
    size_t dot = name.rfind('.');
    if (dot == std::string::npos) return false;
    std::string ext;
    for (char c : name.substr(dot + 1))
        ext += upperAscii(c);
    static const char* const kinds[] = {"IMG", "IMA", "IMD", "DSK", "VFD", "FLP"};
    return std::any_of(std::begin(kinds), std::end(kinds), [&](const char* k) { return ext == k; });
}

bool diskImageSignature(const uint8_t* first, size_t n) {
    return n >= 512 && first[510] == 0x55 && first[511] == 0xAA;
}

// The sizes of the diskette formats DOS knew, up to 2.88 MB (with DMF's 1.68 MB).
bool disketteSize(uint64_t size) {
    static const uint64_t kilobytes[] = {160, 180, 320, 360, 720, 1200, 1440, 1680, 2880};
    return std::any_of(std::begin(kilobytes), std::end(kilobytes),
                       [&](uint64_t k) { return size == k * 1024; });
}

} // namespace

bool naturalLess(const std::string& a, const std::string& b) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            size_t ie = i, je = j;
            while (ie < a.size() && isDigit(a[ie]))
                ++ie;
            while (je < b.size() && isDigit(b[je]))
                ++je;
            // Compare the numbers without their leading zeros: longer is larger.
            size_t is = i, js = j;
            while (is + 1 < ie && a[is] == '0')
                ++is;
            while (js + 1 < je && b[js] == '0')
                ++js;
            if (ie - is != je - js) return ie - is < je - js;
            int c = a.compare(is, ie - is, b, js, je - js);
            if (c != 0) return c < 0;
            i = ie;
            j = je;
            continue;
        }
        char x = upperAscii(a[i]), y = upperAscii(b[j]);
        if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
        ++i;
        ++j;
    }
    if ((a.size() - i) != (b.size() - j)) return a.size() - i < b.size() - j;
    return a < b;
}

bool memberComponents(const std::string& name, std::vector<std::string>& parts) {
    parts.clear();
    if (name.empty() || name[0] == '/' || name[0] == '\\') return false;
    std::string part;
    auto push = [&]() {
        if (part == "..") return false;
        if (!part.empty() && part != ".") parts.push_back(part);
        part.clear();
        return true;
    };
    for (char c : name) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
        if (c == '/' || c == '\\') {
            if (!push()) return false;
        } else {
            part += c;
        }
    }
    return push() && !parts.empty();
}

// One pass over the container's members.
class Container::Reader {
  public:
    explicit Reader(const Container& c) : c_(c) {}
    ~Reader() {
        if (a_) archive_read_free(a_);
        if (fd_ >= 0) ::close(fd_);
    }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    bool open(std::string& error) {
        a_ = archive_read_new();
        if (!a_) return failWith(error, "out of memory");
        // Only decoders built into the library: none that would start another program.
        archive_read_support_format_7zip(a_);
        archive_read_support_format_zip(a_);
        archive_read_support_format_tar(a_);
        archive_read_support_filter_gzip(a_);
        archive_read_support_filter_bzip2(a_);
        archive_read_support_filter_xz(a_);
        int r;
        if (c_.inMemory_) {
            r = archive_read_open_memory(a_, c_.memory_.data(), c_.memory_.size());
        } else {
            // A pipe or device put in the file's place must not block or be read.
            fd_ = ::open(c_.file_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
            if (fd_ < 0)
                return failWith(error, std::string("cannot open: ") + std::strerror(errno));
            struct stat st {};
            if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode))
                return failWith(error, "not a regular file");
            r = archive_read_open_fd(a_, fd_, 64 * 1024);
        }
        if (r != ARCHIVE_OK) return failWith(error, "not an archive of a known kind");
        return true;
    }

    // The next member; false at the end or on damage (`error` tells which).
    bool next(archive_entry*& entry, std::string& error) {
        if (started_) {
            if (archive_format(a_) == ARCHIVE_FORMAT_7ZIP) {
                // The library's 7z reader can lose its place when it skips members of a solid
                // block (the data read after it is "truncated"); reading them through keeps it
                // right.
                uint8_t chunk[64 * 1024];
                for (;;) {
                    la_ssize_t n = archive_read_data(a_, chunk, sizeof chunk);
                    if (n < 0) return failWith(error, damage());
                    if (n == 0) break;
                    if (!count(static_cast<uint64_t>(n), error)) return false;
                }
            } else if (archive_filter_count(a_) > 1 && currentSize_ > currentRead_) {
                // Skipping the rest of a member in a compressed stream decompresses it.
                if (!count(currentSize_ - currentRead_, error)) return false;
            }
        }
        started_ = true;
        currentSize_ = currentRead_ = 0;
        if (++seen_ > c_.limits_.entries)
            return failWith(error, "more than " + std::to_string(c_.limits_.entries) + " members");
        int r = archive_read_next_header(a_, &entry);
        if (r == ARCHIVE_EOF) return false;
        if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return failWith(error, damage());
        if (archive_entry_size_is_set(entry))
            currentSize_ =
                static_cast<uint64_t>(std::max<la_int64_t>(0, archive_entry_size(entry)));
        return true;
    }

    // A regular file member with a name that stays inside the container.
    static bool plainFile(archive_entry* e, std::vector<std::string>& parts) {
        const char* name = archive_entry_pathname(e);
        if (!name || !memberComponents(name, parts)) return false;
        return archive_entry_filetype(e) == AE_IFREG && archive_entry_hardlink(e) == nullptr &&
               archive_entry_symlink(e) == nullptr;
    }

    // Up to `limit` bytes of the current member; false when it holds more or is damaged.
    bool data(uint64_t limit, std::vector<uint8_t>& out, bool& tooLarge, std::string& error) {
        out.clear();
        tooLarge = false;
        uint8_t chunk[64 * 1024];
        for (;;) {
            la_ssize_t n = archive_read_data(a_, chunk, sizeof chunk);
            if (n == 0) return true;
            if (n < 0) return failWith(error, damage());
            if (!count(static_cast<uint64_t>(n), error)) return false;
            if (static_cast<uint64_t>(n) > limit - out.size()) {
                tooLarge = true;
                return false;
            }
            out.insert(out.end(), chunk, chunk + n);
        }
    }

    // The first bytes of the current member, as far as it has them.
    size_t head(uint8_t* buffer, size_t count) {
        size_t got = 0;
        while (got < count) {
            la_ssize_t n = archive_read_data(a_, buffer + got, count - got);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
            currentRead_ += static_cast<uint64_t>(n);
            decompressed_ += static_cast<uint64_t>(n);
        }
        return got;
    }

    archive* handle() { return a_; }

  private:
    // Counts bytes decompressed or read; false past the limit.
    bool count(uint64_t n, std::string& error) {
        currentRead_ += n;
        decompressed_ += n;
        if (decompressed_ <= c_.limits_.decompressedBytes) return true;
        return failWith(error, "reading it takes decompressing more than " +
                                   std::to_string(c_.limits_.decompressedBytes >> 20) +
                                   " MB, far more than diskettes need");
    }
    bool failWith(std::string& error, const std::string& why) {
        error = c_.describe_ + ": " + why;
        return false;
    }
    std::string damage() const {
        const char* why = archive_error_string(a_);
        return std::string("damaged archive") + (why ? std::string(": ") + why : std::string{});
    }

    const Container& c_;
    archive* a_ = nullptr;
    int fd_ = -1;
    uint64_t seen_ = 0;
    uint64_t decompressed_ = 0;
    uint64_t currentSize_ = 0; // of the current member, as recorded
    uint64_t currentRead_ = 0; // of it, read so far
    bool started_ = false;
};

std::unique_ptr<Container> Container::fromFile(const std::filesystem::path& file) {
    std::unique_ptr<Container> c(new Container());
    c->describe_ = file.string();
    c->file_ = file;
    return c;
}

std::unique_ptr<Container> Container::fromMemory(std::string describe, std::vector<uint8_t> bytes) {
    std::unique_ptr<Container> c(new Container());
    c->describe_ = std::move(describe);
    c->memory_ = std::move(bytes);
    c->inMemory_ = true;
    return c;
}

Container::~Container() = default;

void Container::setLimits(const ContainerLimits& limits) {
    limits_ = limits;
    scanned_ = false;
    members_.clear();
}

uint64_t Container::keepLimit() const {
    return std::max(
        {limits_.disketteImage, limits_.imdFile, limits_.hardDiskImage, limits_.folderBytes});
}

bool Container::scan(std::string& error) {
    if (!scanned_) {
        scanned_ = true;
        scanError_.clear();
        scanOk_ = scanOnce(scanError_);
        if (!scanOk_) members_.clear();
    }
    error = scanError_;
    return scanOk_;
}

bool Container::scanOnce(std::string& error) {
    members_.clear();
    recognized_ = false;
    Reader r(*this);
    if (!r.open(error)) return false;
    const uint64_t keep = keepLimit();
    archive_entry* e = nullptr;
    std::vector<std::string> parts;
    while (r.next(e, error)) {
        recognized_ = true;
        if (!Reader::plainFile(e, parts)) continue;
        Member m;
        m.parts = parts;
        m.readOnly = (archive_entry_perm(e) & 0200) == 0;
        bool sized = archive_entry_size_is_set(e);
        uint64_t size =
            sized ? static_cast<uint64_t>(std::max<la_int64_t>(0, archive_entry_size(e))) : 0;
        uint8_t first[512];
        size_t got = 0;
        if (sized && size > keep) {
            got = r.head(first, sizeof first);
            m.size = size;
        } else {
            auto bytes = std::make_shared<std::vector<uint8_t>>();
            bool tooLarge = false;
            if (r.data(keep, *bytes, tooLarge, error)) {
                m.size = bytes->size();
                m.bytes = bytes;
            } else if (tooLarge) {
                m.size = keep + 1;
            } else {
                return false;
            }
            got = std::min(bytes->size(), sizeof first);
            std::copy_n(bytes->begin(), got, first);
            if (!m.bytes) bytes.reset();
        }
        // A product's own file may carry an image's extension (a picture as .IMG): a raw
        // image is known by its boot sector, or by that extension with a diskette's size.
        m.image = looksLikeImd(first, got) ||
                  (m.size <= limits_.disketteImage &&
                   (diskImageSignature(first, got) ||
                    (hasImageExtension(parts.back()) && disketteSize(m.size))));
        members_.push_back(std::move(m));
    }
    if (!error.empty()) return false;
    if (!recognized_) {
        error = describe_ + ": not an archive of a known kind";
        return false;
    }
    return true;
}

bool Container::startsAsArchive() {
    if (scanned_) return recognized_;
    Reader r(*this);
    std::string error;
    archive_entry* e = nullptr;
    return r.open(error) && r.next(e, error);
}

bool Container::probe(std::string& error) {
    return scan(error);
}

bool Container::diskettes(std::vector<std::string>& members, std::string& error) {
    members.clear();
    if (!scan(error)) return false;
    std::vector<std::string> images;
    std::vector<std::vector<std::string>> files;
    for (const Member& m : members_) {
        if (m.image)
            images.push_back(joined(m.parts));
        else
            files.push_back(m.parts);
    }

    if (!images.empty()) {
        members = std::move(images);
    } else {
        // Look through a folder that everything lies in when it holds only folders.
        size_t depth = 0;
        for (;;) {
            bool deeper = !files.empty();
            for (const auto& f : files)
                deeper = deeper && f.size() > depth + 2 && f[depth] == files.front()[depth];
            if (!deeper) break;
            ++depth;
        }
        std::vector<std::string> prefix;
        if (!files.empty()) prefix.assign(files.front().begin(), files.front().begin() + depth);
        std::set<std::string> folders;
        bool loose = false;
        for (const auto& f : files) {
            if (f.size() > depth + 1)
                folders.insert(joined(prefix) + (depth ? "/" : "") + f[depth] + "/");
            else
                loose = true;
        }
        members.assign(folders.begin(), folders.end());
        if (members.empty() && loose) members.push_back(depth ? joined(prefix) + "/" : "/");
    }
    if (members.empty()) {
        error = describe_ + ": holds no diskette image and no files";
        return false;
    }
    std::sort(members.begin(), members.end(), naturalLess);
    return true;
}

bool Container::readMember(const std::string& member, uint64_t limit, std::vector<uint8_t>& bytes,
                           bool& missing, std::string& error) {
    bytes.clear();
    missing = false;
    std::vector<std::string> wanted;
    if (!memberComponents(member, wanted)) {
        missing = true;
        error = describe_ + ": no member " + member;
        return false;
    }
    if (!scan(error)) return false;
    for (const Member& m : members_) {
        if (m.parts != wanted) continue;
        if (!m.bytes || m.size > limit) {
            error = describe_ + ": " + member + " is larger than " + std::to_string(limit) +
                    " bytes, more than the drive can hold";
            return false;
        }
        bytes = *m.bytes;
        return true;
    }
    missing = true;
    error = describe_ + ": no member " + member;
    return false;
}

bool Container::readFolder(const std::string& folder, std::vector<MemoryFile>& files,
                           std::string& error, bool* missing) {
    files.clear();
    if (missing) *missing = false;
    auto none = [&]() {
        if (missing) *missing = true;
        error = describe_ + ": no folder " + folder;
        return false;
    };
    std::vector<std::string> prefix;
    if (folder != "/" && !memberComponents(folder, prefix)) return none();
    if (!scan(error)) return false;
    uint64_t total = 0;
    bool found = false;
    for (const Member& m : members_) {
        const auto& parts = m.parts;
        if (parts.size() <= prefix.size() ||
            !std::equal(prefix.begin(), prefix.end(), parts.begin()))
            continue;
        found = true;
        MemoryFile f;
        for (size_t i = prefix.size(); i < parts.size(); ++i) {
            std::string d = dosForm(parts[i]);
            if (d.empty()) break;
            f.path.push_back(d);
        }
        if (f.path.size() != parts.size() - prefix.size()) continue; // not reachable from DOS
        if (files.size() >= limits_.folderFiles) {
            files.clear();
            error = describe_ + ": " + folder + " holds more than " +
                    std::to_string(limits_.folderFiles) + " files";
            return false;
        }
        if (!m.bytes || m.size > limits_.folderBytes - total) {
            files.clear();
            error = describe_ + ": the files of " + folder + " are larger than " +
                    std::to_string(limits_.folderBytes) + " bytes";
            return false;
        }
        total += m.size;
        f.bytes = m.bytes;
        f.readOnly = m.readOnly;
        files.push_back(std::move(f));
    }
    if (!found) return none();
    return true;
}

} // namespace kz
