// A host folder as a DOS drive. Existing host names are matched regardless of case; new ones
// are created in DOS form (upper case). The host's owner-write bit is the DOS read-only
// attribute.
//
// Whoever made the folder controls every name in it and can change it while the program runs,
// so every host access goes one way: from a descriptor of the folder opened once, one name at a
// time, each step refusing symbolic links (openat2 confined beneath the folder where the kernel
// has it, openat with O_NOFOLLOW where not). A link met on the way or at the end, a FIFO, a
// device or a socket is DOS error 5; nothing is opened, created or truncated through a link.
// A regular file with more than one host name is never changed in place: one of its other names
// may lie outside the folder.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <unordered_map>
#include <utility>

#include "platform/drives/drive.h"

namespace kz {

struct HostFolderOptions {
    // The drive is a diskette drive: a host file or folder the user cannot write is then a
    // write-protected diskette's (error 19; a read-write open still succeeds).
    bool diskette = false;
    // openat2 where the kernel has it; false keeps to the walk (tests take both ways).
    bool kernelConfinement = true;
};

// The DOS error for a host failure `err` (an errno value); `notFound` for a missing name (2 or
// 3, as the operation tells it).
uint16_t errnoToDos(int err, uint16_t notFound);

class HostFolderDrive : public Drive {
  public:
    // `root` must be an existing directory; it is taken in canonical form and opened once.
    static std::shared_ptr<HostFolderDrive>
    open(const std::filesystem::path& root, std::string& error, HostFolderOptions options = {});
    ~HostFolderDrive() override;
    HostFolderDrive(const HostFolderDrive&) = delete;
    HostFolderDrive& operator=(const HostFolderDrive&) = delete;

    std::string describe() const override { return root_.string(); }
    std::optional<std::filesystem::path> hostFolder() const override { return root_; }

    uint16_t lookup(const DosPath& path, DriveNode& node) override;
    uint16_t open(const DosPath& path, OpenMode mode, std::unique_ptr<DriveFile>& out) override;
    uint16_t create(const DosPath& path, std::unique_ptr<DriveFile>& out) override;
    uint16_t erase(const DosPath& path) override;
    uint16_t rename(const DosPath& from, const DosPath& to) override;
    uint16_t makeDirectory(const DosPath& path) override;
    uint16_t removeDirectory(const DosPath& path) override;
    uint16_t list(const DosPath& directory, std::vector<DriveEntry>& entries) override;
    std::string fileIdentity(const DosPath& path) override;
    std::filesystem::path hostPathOf(const DosPath& path) override;

    // Whether names are opened with openat2 (the kernel has it) rather than by the walk.
    bool confinedByKernel() const { return openat2_; }

  private:
    class File;

    // An owned descriptor.
    class Fd {
      public:
        Fd() = default;
        explicit Fd(int fd) : fd_(fd) {}
        ~Fd();
        Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
        Fd& operator=(Fd&& o) noexcept;
        int get() const { return fd_; }
        int release() { return std::exchange(fd_, -1); }
        explicit operator bool() const { return fd_ >= 0; }

      private:
        int fd_ = -1;
    };

    // Where the last component of a DOS path lies: the directory holding it (held open) and
    // its host name (the DOS form when it does not exist).
    struct Place {
        Fd held;             // the directory, unless it is the root
        int dir = -1;        // held or the root descriptor
        std::string name;    // host name of the last component
        bool listed = false; // the name exists in the directory's listing
        std::string hostRel; // host path of the directory from the root ("" for the root)
        struct stat seen {}; // what the walk saw at the name, when `statted`
        bool statted = false;
        // The host path of the name from the root.
        std::string rel() const { return hostRel.empty() ? name : hostRel + "/" + name; }
    };

    // The host names of one directory by their upper-case form, with the directory's state
    // when it was read (times, size, links): it is read again when that state changes. It
    // only spells names: whatever it says, a name is still opened from its directory, never
    // through a link.
    struct DirKey {
        dev_t dev;
        ino_t ino;
        bool operator==(const DirKey&) const = default;
    };
    struct DirKeyHash {
        size_t operator()(const DirKey& k) const {
            return std::hash<uint64_t>()(static_cast<uint64_t>(k.ino) * 31 +
                                         static_cast<uint64_t>(k.dev));
        }
    };
    struct DirIndex {
        timespec mtime{};
        timespec ctime{};
        off_t size = 0;
        nlink_t links = 0;
        std::unordered_map<std::string, std::string> names;
    };

    HostFolderDrive(std::filesystem::path root, int rootFd, bool diskette, bool openat2)
        : root_(std::move(root)), rootFd_(rootFd), diskette_(diskette), openat2_(openat2) {}

    // One name in directory `dir`, never through a link: openat2 beneath `dir` or openat.
    int openBeneath(int dir, const std::string& name, int flags, mode_t mode = 0) const;
    // The host name of DOS name `dosName` in `dir` (`found` false: none, `host` = `dosName`);
    // `seen` receives what the name is, and `statted` is set, when the name in DOS form was
    // looked at.
    uint16_t findName(int dir, const std::string& hostRel, const std::string& dosName,
                      std::string& host, bool& found, struct stat* seen = nullptr,
                      bool* statted = nullptr);
    // Walks to the directory holding the last component of `path` (not empty).
    uint16_t locate(const DosPath& path, Place& place);
    // The directory `path` itself, opened for listing.
    uint16_t openListing(const DosPath& path, Fd& dir, std::string& hostRel);
    // What the place holds: `exists` false when nothing; 5 for a link, FIFO, device or socket.
    uint16_t examine(const Place& place, struct stat& st, bool& exists);
    // `locate` and `examine` of `path` (not empty): the walk each operation starts with.
    uint16_t reach(const DosPath& path, Place& place, struct stat& st, bool& exists);
    // Refuses a descriptor that is not a regular file (the name changed since it was
    // examined); 0 when it is one.
    uint16_t checkRegular(int fd, const Place& place, struct stat& st);
    // The program's own change to a directory's names, kept in its index.
    void indexed(int dir, const std::string& dosName, const std::string* host);
    // A change refused by the host or by the read-only attribute: a write-protected diskette's
    // 19 on a diskette drive, else 5.
    uint16_t protectedError() const { return diskette_ ? dosWriteProtected : dosAccessDenied; }
    // The same, with why for the diagnostics after the run: the error alone would not tell a
    // read-only file from a missing one.
    uint16_t protectedBy(const std::string& hostRel, const char* why);
    // On a diskette drive, names in a folder without its owner-write bit do not change (root
    // could change them on the host).
    bool folderProtected(int dir) const;
    uint16_t fail(const std::string& hostRel, int err, uint16_t notFound);
    // A change that failed with `err`: refused by the host (permissions, a read-only file
    // system) it is protectedError(), else `fail`'s number with `otherwise` for a missing name.
    uint16_t changeFailed(const std::string& hostRel, int err, uint16_t otherwise);
    uint16_t refuse(const std::string& hostRel, const char* reason);
    std::string hostPath(const std::string& hostRel) const;

    std::filesystem::path root_;
    int rootFd_;
    bool diskette_;
    bool openat2_;
    std::unordered_map<DirKey, DirIndex, DirKeyHash> index_;
};

} // namespace kz
