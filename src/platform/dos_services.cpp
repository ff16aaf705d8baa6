#include "platform/dos_services.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace kz {

namespace fs = std::filesystem;

namespace {

// DOS allows twenty handles per program, five of which the standard devices hold.
constexpr uint16_t kFirstHandle = 5;
constexpr uint16_t kHandleLimit = 20;
// "X:" plus the path from the root must fit the 80 characters DOS keeps for a full name.
constexpr size_t kMaxDosPath = 78;

char upperAscii(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

bool isSeparator(char c) {
    return c == '\\' || c == '/';
}

bool validNameChar(char c) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x21) return false;
    switch (c) {
    case '"':
    case '*':
    case '+':
    case ',':
    case '/':
    case ':':
    case ';':
    case '<':
    case '=':
    case '>':
    case '?':
    case '[':
    case '\\':
    case ']':
    case '|': return false;
    default: return true;
    }
}

// One path component in DOS form: upper-cased, name cut to 8 and extension to 3 characters
// as DOS does; false for characters DOS rejects, a second dot or an empty name.
bool dosComponent(std::string_view part, std::string& out) {
    size_t dot = part.find('.');
    std::string_view base = part.substr(0, dot);
    std::string_view ext =
        dot == std::string_view::npos ? std::string_view{} : part.substr(dot + 1);
    if (base.empty() || ext.find('.') != std::string_view::npos) return false;
    for (char c : part)
        if (c != '.' && !validNameChar(c)) return false;
    out.clear();
    for (char c : base.substr(0, 8))
        out += upperAscii(c);
    if (dot != std::string_view::npos) {
        out += '.';
        for (char c : ext.substr(0, 3))
            out += upperAscii(c);
        if (ext.empty()) out.pop_back();
    }
    return true;
}

// The DOS spelling of a host entry name, for matching regardless of case.
std::string upperName(const std::string& host) {
    std::string s = host;
    for (char& c : s)
        c = upperAscii(c);
    return s;
}

uint16_t errnoToDos(int err, uint16_t notFound = dosFileNotFound) {
    switch (err) {
    case ENOENT: return notFound;
    case ENOTDIR: return dosPathNotFound;
    case EMFILE:
    case ENFILE: return dosTooManyOpenFiles;
    case EEXIST:
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ENOTEMPTY: return dosAccessDenied;
    case EXDEV: return dosNotSameDevice;
    default: return dosAccessDenied;
    }
}

uint64_t hostSize(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size)
                                                              : 0;
}

} // namespace

bool hostReadOnly(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    return (st.st_mode & S_IWUSR) == 0;
}

DosServices::DosServices() : files_(kHandleLimit) {}

DosServices::~DosServices() {
    for (OpenFile& f : files_)
        if (f.used && f.fd >= 0) ::close(f.fd);
}

DosServices::Drive* DosServices::driveFor(char letter) {
    letter = upperAscii(letter);
    if (letter < 'A' || letter > 'Z') return nullptr;
    return &drives_[letter - 'A'];
}

const DosServices::Drive* DosServices::driveFor(char letter) const {
    return const_cast<DosServices*>(this)->driveFor(letter);
}

uint16_t DosServices::mapDrive(char letter, const fs::path& hostDir) {
    Drive* d = driveFor(letter);
    if (!d) return dosInvalidDrive;
    std::error_code ec;
    fs::path root = fs::canonical(hostDir, ec);
    if (ec) return dosPathNotFound;
    std::shared_ptr<const FatImage> image;
    if (fs::is_regular_file(root, ec)) {
        std::string why;
        image = FatImage::open(root, why);
        if (!image) return dosPathNotFound;
    } else if (!fs::is_directory(root, ec)) {
        return dosPathNotFound;
    }
    d->mapped = true;
    d->root = root;
    d->cwd.assign(1, '\\');
    d->image = std::move(image);
    return dosOk;
}

bool DosServices::driveMapped(char letter) const {
    const Drive* d = driveFor(letter);
    return d && d->mapped;
}

fs::path DosServices::driveRoot(char letter) const {
    const Drive* d = driveFor(letter);
    return d && d->mapped ? d->root : fs::path{};
}

uint16_t DosServices::setDisketteSet(char letter, std::vector<fs::path> dirs) {
    Drive* d = driveFor(letter);
    if (!d || dirs.empty()) return dosInvalidDrive;
    uint16_t err = mapDrive(letter, dirs.front());
    if (err) return err;
    d->diskettes = std::move(dirs);
    d->diskette = 0;
    return dosOk;
}

void DosServices::insertNextDiskette(char letter) {
    Drive* d = driveFor(letter);
    if (!d || d->diskettes.empty()) return;
    d->diskette = (d->diskette + 1) % d->diskettes.size();
    mapDrive(letter, d->diskettes[d->diskette]);
}

bool DosServices::hasDisketteSet(char letter) const {
    const Drive* d = driveFor(letter);
    return d != nullptr && !d->diskettes.empty();
}

std::string DosServices::disketteStatus() const {
    std::string s;
    for (int i = 0; i < 26; ++i) {
        const Drive& d = drives_[i];
        if (d.diskettes.empty()) continue;
        if (!s.empty()) s += "   ";
        s += static_cast<char>('A' + i);
        s += ": ";
        s += d.diskettes[d.diskette].filename().string();
        s += " (" + std::to_string(d.diskette + 1) + "/" + std::to_string(d.diskettes.size()) + ")";
    }
    return s;
}

void DosServices::setFreeSpace(char letter, uint64_t bytes) {
    if (Drive* d = driveFor(letter)) d->freeBytes = bytes;
}

uint16_t DosServices::resolve(std::string_view name, ResolvedName& out) const {
    out = ResolvedName{};
    return resolveImpl(name, out);
}

uint16_t DosServices::resolveImpl(std::string_view name, ResolvedName& out) const {
    char letter = static_cast<char>('A' + current_);
    std::string_view rest = name;
    if (name.size() >= 2 && name[1] == ':') {
        letter = upperAscii(name[0]);
        if (letter < 'A' || letter > 'Z') return dosPathNotFound;
        rest = name.substr(2);
    }
    const Drive* d = driveFor(letter);
    if (!d || !d->mapped) return dosPathNotFound;

    std::vector<std::string> parts;
    auto pushPath = [&](std::string_view path) -> bool {
        size_t i = 0;
        while (i <= path.size()) {
            size_t j = i;
            while (j < path.size() && !isSeparator(path[j]))
                ++j;
            std::string_view part = path.substr(i, j - i);
            i = j + 1;
            if (part.empty() || part == ".") continue;
            if (part == "..") {
                if (!parts.empty()) parts.pop_back(); // ".." at the root stays at the root
                continue;
            }
            std::string comp;
            if (!dosComponent(part, comp)) return false;
            parts.push_back(std::move(comp));
        }
        return true;
    };
    if (rest.empty() || !isSeparator(rest.front())) pushPath(d->cwd);
    if (!pushPath(rest)) return dosPathNotFound;

    std::string dosPath;
    for (const auto& p : parts)
        dosPath.append("\\").append(p);
    if (dosPath.empty()) dosPath.assign(1, '\\');
    if (dosPath.size() > kMaxDosPath) return dosPathNotFound;

    out.drive = letter;
    out.dosPath = dosPath;
    if (d->image) {
        out.onImage = true;
        if (uint16_t err = d->image->lookup(parts, out.imageEntry, out.exists)) return err;
        out.isDirectory = out.exists && out.imageEntry.isDirectory();
        return dosOk;
    }
    fs::path host = d->root;
    out.exists = true;
    out.isDirectory = true;
    for (size_t i = 0; i < parts.size(); ++i) {
        bool last = i + 1 == parts.size();
        std::error_code ec;
        std::string match;
        bool matchIsDir = false;
        for (fs::directory_iterator it(host, ec), end; !ec && it != end; it.increment(ec)) {
            // A link could lead outside the drive's directory: links do not exist for DOS.
            if (it->is_symlink(ec)) continue;
            std::string entry = it->path().filename().string();
            if (upperName(entry) == parts[i]) {
                match = entry;
                matchIsDir = it->is_directory(ec);
                break;
            }
        }
        if (match.empty()) {
            if (!last) return dosPathNotFound;
            host /= parts[i];
            out.exists = false;
            out.isDirectory = false;
            break;
        }
        host /= match;
        if (!last && !matchIsDir) return dosPathNotFound;
        out.isDirectory = matchIsDir;
    }
    out.host = host;
    return dosOk;
}

DosServices::OpenFile* DosServices::fileFor(uint16_t handle) {
    if (handle < kFirstHandle || handle >= kHandleLimit) return nullptr;
    OpenFile& f = files_[handle];
    return f.used ? &f : nullptr;
}

const DosServices::OpenFile* DosServices::fileFor(uint16_t handle) const {
    return const_cast<DosServices*>(this)->fileFor(handle);
}

uint16_t DosServices::allocateHandle(int fd, char drive, OpenMode mode, uint16_t& handle) {
    for (uint16_t h = kFirstHandle; h < kHandleLimit; ++h) {
        if (!files_[h].used) {
            files_[h] = OpenFile{};
            files_[h].used = true;
            files_[h].fd = fd;
            files_[h].drive = drive;
            files_[h].mode = mode;
            handle = h;
            return dosOk;
        }
    }
    if (fd >= 0) ::close(fd);
    return dosTooManyOpenFiles;
}

uint16_t DosServices::open(std::string_view name, OpenMode mode, uint16_t& handle) {
    ResolvedName r;
    if (uint16_t err = resolve(name, r)) return err;
    if (!r.exists) return dosFileNotFound;
    if (r.isDirectory) return dosAccessDenied;
    if (r.onImage) return openOnImage(r, mode, handle);
    if (mode != OpenMode::read && hostReadOnly(r.host)) return dosAccessDenied;
    int flags = O_CLOEXEC | (mode == OpenMode::read    ? O_RDONLY
                             : mode == OpenMode::write ? O_WRONLY
                                                       : O_RDWR);
    int fd = ::open(r.host.c_str(), flags);
    if (fd < 0) return errnoToDos(errno);
    return allocateHandle(fd, r.drive, mode, handle);
}

// As on DOS with a write-protected diskette, opening a file on an image for reading and
// writing works (nothing is written by an open); each write through it then fails. A file
// opened for writing only could serve nothing but writes, so that open fails at once.
uint16_t DosServices::openOnImage(const ResolvedName& r, OpenMode mode, uint16_t& handle) {
    if (mode != OpenMode::read && r.imageEntry.readOnly()) return dosAccessDenied;
    if (mode == OpenMode::write) return dosWriteProtected;
    if (uint16_t err = allocateHandle(-1, r.drive, mode, handle)) return err;
    OpenFile& f = files_[handle];
    f.image = driveFor(r.drive)->image;
    f.chain = f.image->chainOf(r.imageEntry);
    return dosOk;
}

uint16_t DosServices::create(std::string_view name, uint16_t& handle) {
    ResolvedName r;
    if (uint16_t err = resolve(name, r)) return err;
    if (r.dosPath == "\\" || r.isDirectory) return dosAccessDenied;
    if (r.onImage) return r.exists && r.imageEntry.readOnly() ? dosAccessDenied : dosWriteProtected;
    if (r.exists && hostReadOnly(r.host)) return dosAccessDenied;
    Drive* d = driveFor(r.drive);
    uint64_t oldSize = r.exists ? hostSize(r.host) : 0;
    int fd = ::open(r.host.c_str(), O_CLOEXEC | O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return errnoToDos(errno, dosPathNotFound);
    if (d->freeBytes) *d->freeBytes += oldSize;
    return allocateHandle(fd, r.drive, OpenMode::readWrite, handle);
}

uint16_t DosServices::read(uint16_t handle, void* buffer, uint32_t count, uint32_t& got) {
    got = 0;
    OpenFile* f = fileFor(handle);
    if (!f) return dosInvalidHandle;
    if (f->mode == OpenMode::write) return dosAccessDenied;
    if (f->image) {
        uint16_t err = f->image->read(f->chain, f->position, buffer, count, got);
        f->position += got;
        return err;
    }
    auto* p = static_cast<uint8_t*>(buffer);
    while (got < count) {
        ssize_t n = ::read(f->fd, p + got, count - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return dosAccessDenied;
        }
        if (n == 0) break;
        got += static_cast<uint32_t>(n);
    }
    return dosOk;
}

uint16_t DosServices::write(uint16_t handle, const void* buffer, uint32_t count,
                            uint32_t& written) {
    written = 0;
    OpenFile* f = fileFor(handle);
    if (!f) return dosInvalidHandle;
    if (f->mode == OpenMode::read) return dosAccessDenied;
    if (f->image) return dosWriteProtected;
    Drive* d = driveFor(f->drive);
    struct stat st {};
    if (::fstat(f->fd, &st) != 0) return dosAccessDenied;
    off_t pos = ::lseek(f->fd, 0, SEEK_CUR);
    uint64_t end = static_cast<uint64_t>(pos) + count;
    uint64_t size = static_cast<uint64_t>(st.st_size);
    uint32_t allowed = count;
    if (d->freeBytes && end > size) {
        uint64_t growth = end - size;
        if (growth > *d->freeBytes)
            allowed = static_cast<uint32_t>(count - (growth - *d->freeBytes));
    }
    const auto* p = static_cast<const uint8_t*>(buffer);
    while (written < allowed) {
        ssize_t n = ::write(f->fd, p + written, allowed - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG)
                break; // a full disk: short write
            return dosAccessDenied;
        }
        written += static_cast<uint32_t>(n);
    }
    uint64_t newEnd = static_cast<uint64_t>(pos) + written;
    if (d->freeBytes && newEnd > size) *d->freeBytes -= newEnd - size;
    return dosOk;
}

uint16_t DosServices::seek(uint16_t handle, uint32_t position) {
    OpenFile* f = fileFor(handle);
    if (!f) return dosInvalidHandle;
    if (f->image) {
        f->position = position;
        return dosOk;
    }
    if (::lseek(f->fd, static_cast<off_t>(position), SEEK_SET) < 0) return dosAccessDenied;
    return dosOk;
}

uint16_t DosServices::tell(uint16_t handle, uint32_t& position) const {
    const OpenFile* f = fileFor(handle);
    if (!f) return dosInvalidHandle;
    if (f->image) {
        position = f->position;
        return dosOk;
    }
    off_t pos = ::lseek(f->fd, 0, SEEK_CUR);
    position = static_cast<uint32_t>(pos);
    return dosOk;
}

uint16_t DosServices::fileSize(uint16_t handle, uint32_t& size) const {
    const OpenFile* f = fileFor(handle);
    if (!f) return dosInvalidHandle;
    if (f->image) {
        size = f->chain.size;
        return dosOk;
    }
    struct stat st {};
    if (::fstat(f->fd, &st) != 0) return dosAccessDenied;
    size = static_cast<uint32_t>(std::min<uint64_t>(static_cast<uint64_t>(st.st_size), UINT32_MAX));
    return dosOk;
}

bool DosServices::atEnd(uint16_t handle) const {
    const OpenFile* f = fileFor(handle);
    if (!f) return true;
    if (f->image) return f->position >= f->chain.size;
    struct stat st {};
    if (::fstat(f->fd, &st) != 0) return true;
    return ::lseek(f->fd, 0, SEEK_CUR) >= st.st_size;
}

uint16_t DosServices::close(uint16_t handle) {
    OpenFile* f = fileFor(handle);
    if (!f) return dosInvalidHandle;
    int rc = f->fd >= 0 ? ::close(f->fd) : 0;
    *f = OpenFile{};
    return rc == 0 ? dosOk : dosAccessDenied;
}

uint16_t DosServices::erase(std::string_view name) {
    ResolvedName r;
    if (uint16_t err = resolve(name, r)) return err;
    if (!r.exists) return dosFileNotFound;
    if (r.onImage)
        return r.isDirectory || r.imageEntry.readOnly() ? dosAccessDenied : dosWriteProtected;
    if (r.isDirectory || hostReadOnly(r.host)) return dosAccessDenied;
    uint64_t size = hostSize(r.host);
    if (::unlink(r.host.c_str()) != 0) return errnoToDos(errno);
    if (Drive* d = driveFor(r.drive); d->freeBytes) *d->freeBytes += size;
    return dosOk;
}

uint16_t DosServices::rename(std::string_view from, std::string_view to) {
    ResolvedName a, b;
    if (uint16_t err = resolve(from, a)) return err;
    if (!a.exists) return dosFileNotFound;
    if (uint16_t err = resolve(to, b)) return err;
    if (a.drive != b.drive) return dosNotSameDevice;
    if (b.exists) return dosAccessDenied;
    if (a.onImage) return dosWriteProtected;
    if (::rename(a.host.c_str(), b.host.c_str()) != 0) return errnoToDos(errno);
    return dosOk;
}

bool DosServices::sameFile(std::string_view a, std::string_view b) const {
    ResolvedName ra, rb;
    if (resolve(a, ra) || resolve(b, rb) || !ra.exists || !rb.exists) return false;
    if (ra.onImage || rb.onImage) {
        // The same entry of the same image file, whichever drive shows it.
        const FatImage* ia = driveFor(ra.drive)->image.get();
        const FatImage* ib = driveFor(rb.drive)->image.get();
        return ia && ib && ia->device() == ib->device() && ia->inode() == ib->inode() &&
               ra.dosPath == rb.dosPath;
    }
    struct stat sa {
    }, sb{};
    if (::stat(ra.host.c_str(), &sa) != 0 || ::stat(rb.host.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

uint16_t DosServices::makeDirectory(std::string_view name) {
    ResolvedName r;
    if (uint16_t err = resolve(name, r)) return err;
    if (r.exists || r.dosPath == "\\") return dosAccessDenied;
    if (r.onImage) return dosWriteProtected;
    if (::mkdir(r.host.c_str(), 0755) != 0) return errnoToDos(errno, dosPathNotFound);
    return dosOk;
}

uint16_t DosServices::setCurrentDrive(uint8_t drive) {
    if (drive >= 26 || !drives_[drive].mapped) return dosInvalidDrive;
    current_ = drive;
    return dosOk;
}

uint16_t DosServices::changeDirectory(std::string_view name) {
    std::string_view rest = name;
    if (name.size() >= 2 && name[1] == ':') {
        char letter = upperAscii(name[0]);
        if (letter < 'A' || letter > 'Z') return dosInvalidDrive;
        if (uint16_t err = setCurrentDrive(static_cast<uint8_t>(letter - 'A'))) return err;
        rest = name.substr(2);
        if (rest.empty()) return dosOk;
    }
    if (rest.empty()) return dosPathNotFound;
    ResolvedName r;
    if (uint16_t err = resolve(name, r)) return err;
    if (!r.exists || !r.isDirectory) return dosPathNotFound;
    drives_[r.drive - 'A'].cwd = r.dosPath;
    return dosOk;
}

uint8_t DosServices::currentDrive() const {
    return current_;
}

std::string DosServices::currentDirectory(uint8_t drive) const {
    uint8_t index = drive == 0 ? current_ : static_cast<uint8_t>(drive - 1);
    if (index >= 26) index = current_;
    std::string s(1, static_cast<char>('A' + index));
    s += ':';
    s += drives_[index].cwd;
    return s;
}

std::string DosServices::paramStr(int n) const {
    if (n == 0) return programPath_;
    if (n < 0 || n > paramCount()) return {};
    return params_[static_cast<size_t>(n - 1)];
}

std::optional<std::string> DosServices::dosFormOf(const fs::path& hostDir) const {
    std::error_code ec;
    fs::path dir = fs::canonical(hostDir, ec);
    if (ec) return std::nullopt;
    for (int i = 0; i < 26; ++i) {
        const Drive& d = drives_[i];
        if (!d.mapped || d.image) continue;
        fs::path rel = dir.lexically_relative(d.root);
        if (rel.empty() || *rel.begin() == "..") continue;
        std::string dos(1, static_cast<char>('A' + i));
        dos += ":";
        for (const auto& part : rel) {
            if (part == ".") continue;
            std::string comp;
            if (!dosComponent(part.string(), comp) || comp != upperName(part.string()))
                return std::nullopt;
            dos.append("\\").append(comp);
        }
        if (dos.size() == 2) dos += "\\";
        ResolvedName r;
        if (resolve(dos, r) || !r.exists || fs::canonical(r.host, ec) != dir) return std::nullopt;
        return dos;
    }
    return std::nullopt;
}

} // namespace kz
