#include "platform/drives/host_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace kz {

namespace fs = std::filesystem;

namespace {

char upperAscii(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

// The DOS spelling of a host entry name, for matching regardless of case.
std::string upperName(const std::string& host) {
    std::string s = host;
    for (char& c : s)
        c = upperAscii(c);
    return s;
}

uint16_t errnoToDos(int err, uint16_t notFound) {
    switch (err) {
    case ENOENT: return notFound;
    case ENOTDIR: return dosPathNotFound;
    case EMFILE:
    case ENFILE: return dosTooManyOpenFiles;
    case EXDEV: return dosNotSameDevice;
    default: return dosAccessDenied;
    }
}

// Lookups of missing names are ordinary; only other failures are worth telling the user.
bool worthReporting(int err) {
    return err != ENOENT && err != ENOTDIR && err != EEXIST;
}

class HostFile : public DriveFile {
  public:
    explicit HostFile(int fd) : fd_(fd) {}
    ~HostFile() override {
        if (fd_ >= 0) ::close(fd_);
    }
    uint64_t size() const override {
        struct stat st {};
        return ::fstat(fd_, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
    }
    uint16_t read(uint64_t offset, void* buffer, uint32_t count, uint32_t& got) override {
        got = 0;
        auto* p = static_cast<uint8_t*>(buffer);
        while (got < count) {
            ssize_t n = ::pread(fd_, p + got, count - got, static_cast<off_t>(offset + got));
            if (n < 0) {
                if (errno == EINTR) continue;
                return dosAccessDenied;
            }
            if (n == 0) break;
            got += static_cast<uint32_t>(n);
        }
        return dosOk;
    }
    uint16_t write(uint64_t offset, const void* buffer, uint32_t count,
                   uint32_t& written) override {
        written = 0;
        const auto* p = static_cast<const uint8_t*>(buffer);
        while (written < count) {
            ssize_t n =
                ::pwrite(fd_, p + written, count - written, static_cast<off_t>(offset + written));
            if (n < 0) {
                if (errno == EINTR) continue;
                if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG)
                    break; // a full disk: short write
                return dosAccessDenied;
            }
            written += static_cast<uint32_t>(n);
        }
        return dosOk;
    }
    uint16_t close() override {
        int rc = ::close(fd_);
        fd_ = -1;
        return rc == 0 ? dosOk : dosAccessDenied;
    }

  private:
    int fd_;
};

} // namespace

bool hostReadOnly(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    return (st.st_mode & S_IWUSR) == 0;
}

std::shared_ptr<HostFolderDrive> HostFolderDrive::open(const fs::path& root, std::string& error) {
    std::error_code ec;
    fs::path canonical = fs::canonical(root, ec);
    if (ec || !fs::is_directory(canonical, ec)) {
        error = "folder not found: " + root.string();
        return nullptr;
    }
    return std::shared_ptr<HostFolderDrive>(new HostFolderDrive(canonical));
}

uint16_t HostFolderDrive::fail(const fs::path& host, int err, uint16_t notFound) {
    if (worthReporting(err)) noteProblem(host.string(), std::strerror(err));
    return errnoToDos(err, notFound);
}

uint16_t HostFolderDrive::hostName(const DosPath& path, fs::path& host, DriveNode& node) {
    host = root_;
    node = DriveNode{};
    node.exists = true;
    node.directory = true;
    for (size_t i = 0; i < path.size(); ++i) {
        bool last = i + 1 == path.size();
        std::error_code ec;
        std::string match;
        bool matchIsDir = false;
        for (fs::directory_iterator it(host, ec), end; !ec && it != end; it.increment(ec)) {
            // A link could lead outside the drive's directory: links do not exist for DOS.
            if (it->is_symlink(ec)) continue;
            std::string entry = it->path().filename().string();
            if (upperName(entry) == path[i]) {
                match = entry;
                matchIsDir = it->is_directory(ec);
                break;
            }
        }
        if (match.empty()) {
            if (!last) return dosPathNotFound;
            host /= path[i];
            node = DriveNode{};
            return dosOk;
        }
        host /= match;
        if (!last && !matchIsDir) return dosPathNotFound;
        node.directory = matchIsDir;
    }
    if (!node.directory) {
        struct stat st {};
        if (::stat(host.c_str(), &st) == 0) {
            node.size = static_cast<uint64_t>(st.st_size);
            node.readOnly = (st.st_mode & S_IWUSR) == 0;
        }
    }
    return dosOk;
}

uint16_t HostFolderDrive::lookup(const DosPath& path, DriveNode& node) {
    fs::path host;
    return hostName(path, host, node);
}

uint16_t HostFolderDrive::open(const DosPath& path, OpenMode mode,
                               std::unique_ptr<DriveFile>& out) {
    fs::path host;
    DriveNode node;
    if (uint16_t err = hostName(path, host, node)) return err;
    if (!node.exists) return dosFileNotFound;
    if (node.directory) return dosAccessDenied;
    if (mode != OpenMode::read && node.readOnly) return dosAccessDenied;
    int flags = O_CLOEXEC | (mode == OpenMode::read    ? O_RDONLY
                             : mode == OpenMode::write ? O_WRONLY
                                                       : O_RDWR);
    int fd = ::open(host.c_str(), flags);
    if (fd < 0) return fail(host, errno, dosFileNotFound);
    out = std::make_unique<HostFile>(fd);
    return dosOk;
}

uint16_t HostFolderDrive::create(const DosPath& path, std::unique_ptr<DriveFile>& out) {
    fs::path host;
    DriveNode node;
    if (uint16_t err = hostName(path, host, node)) return err;
    if (path.empty() || node.directory) return dosAccessDenied;
    if (node.exists && node.readOnly) return dosAccessDenied;
    int fd = ::open(host.c_str(), O_CLOEXEC | O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return fail(host, errno, dosPathNotFound);
    out = std::make_unique<HostFile>(fd);
    return dosOk;
}

uint16_t HostFolderDrive::erase(const DosPath& path) {
    fs::path host;
    DriveNode node;
    if (uint16_t err = hostName(path, host, node)) return err;
    if (!node.exists) return dosFileNotFound;
    if (node.directory || node.readOnly) return dosAccessDenied;
    if (::unlink(host.c_str()) != 0) return fail(host, errno, dosFileNotFound);
    return dosOk;
}

uint16_t HostFolderDrive::rename(const DosPath& from, const DosPath& to) {
    fs::path a, b;
    DriveNode na, nb;
    if (uint16_t err = hostName(from, a, na)) return err;
    if (!na.exists) return dosFileNotFound;
    if (uint16_t err = hostName(to, b, nb)) return err;
    if (nb.exists) return dosAccessDenied;
    if (::rename(a.c_str(), b.c_str()) != 0) return fail(a, errno, dosFileNotFound);
    return dosOk;
}

uint16_t HostFolderDrive::makeDirectory(const DosPath& path) {
    fs::path host;
    DriveNode node;
    if (uint16_t err = hostName(path, host, node)) return err;
    if (path.empty() || node.exists) return dosAccessDenied;
    if (::mkdir(host.c_str(), 0755) != 0) return fail(host, errno, dosPathNotFound);
    return dosOk;
}

uint16_t HostFolderDrive::removeDirectory(const DosPath& path) {
    fs::path host;
    DriveNode node;
    if (uint16_t err = hostName(path, host, node)) return err;
    if (!node.exists) return dosPathNotFound;
    if (path.empty() || !node.directory) return dosAccessDenied;
    if (::rmdir(host.c_str()) != 0) return fail(host, errno, dosPathNotFound);
    return dosOk;
}

uint16_t HostFolderDrive::list(const DosPath& directory, std::vector<DriveEntry>& entries) {
    entries.clear();
    fs::path host;
    DriveNode node;
    if (uint16_t err = hostName(directory, host, node)) return err;
    if (!node.exists || !node.directory) return dosPathNotFound;
    std::error_code ec;
    for (fs::directory_iterator it(host, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_symlink(ec)) continue;
        DriveEntry e;
        e.name = upperName(it->path().filename().string());
        e.directory = it->is_directory(ec);
        if (!e.directory) {
            struct stat st {};
            if (::stat(it->path().c_str(), &st) != 0) continue;
            e.size = static_cast<uint64_t>(st.st_size);
            e.readOnly = (st.st_mode & S_IWUSR) == 0;
        }
        entries.push_back(std::move(e));
    }
    return dosOk;
}

std::string HostFolderDrive::fileIdentity(const DosPath& path) {
    fs::path host;
    DriveNode node;
    if (hostName(path, host, node) || !node.exists) return {};
    struct stat st {};
    if (::stat(host.c_str(), &st) != 0) return {};
    return "host:" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

fs::path HostFolderDrive::hostPathOf(const DosPath& path) {
    fs::path host;
    DriveNode node;
    if (hostName(path, host, node)) return {};
    return host;
}

} // namespace kz
