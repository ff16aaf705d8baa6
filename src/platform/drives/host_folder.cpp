/*
 * Serves a host directory as a DOS drive, turning DOS paths into host system calls and host errors
 * into DOS error codes. A path is walked one component at a time from the root descriptor:
 * locate() uses findName() and openBeneath() for the folders on the way and leaves a Place, the
 * last folder's descriptor with the host name in it, and examine() accepts only regular files and
 * directories there. The operations that change the folder act on that descriptor and name, then
 * tell the cached name index through indexed(). Open files own their descriptor and report trouble
 * through the drive.
 */
#include "platform/drives/host_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "platform/dos_name.h"
#include "platform/drives/buffered_file.h"

namespace kz {

namespace fs = std::filesystem;

// ENOENT may mean a missing file or a missing folder, so the caller says which DOS code fits.
// Errors without a case of their own, such as EACCES, EEXIST or ENOTEMPTY, become access denied.
uint16_t errnoToDos(int err, uint16_t notFound) {
    switch (err) {
    case ENOENT: return notFound;
    case ENOTDIR: return dosPathNotFound;
    case EMFILE:
    case ENFILE: return dosTooManyOpenFiles;
    case EXDEV: return dosNotSameDevice;
    case EROFS: return dosWriteProtected;
    case EIO: return dosReadFault;
    default: return dosAccessDenied;
    }
}

namespace {

// Lookups of missing names are ordinary; only other failures are worth telling the user.
bool worthReporting(int err) {
    return err != ENOENT && err != ENOTDIR && err != EEXIST;
}

// Why a change is refused, for the diagnostics after the run.
constexpr const char* kOwnerWriteClear = "the owner-write bit is clear";
constexpr const char* kOtherName = "it has another name (a hard link) and is not changed in place";
constexpr const char* kFolderOwnerWriteClear =
    "write-protected: the folder's owner-write bit is clear";

// The host refuses a change: its permissions or a read-only file system.
bool refusedByHost(int err) {
    return err == EACCES || err == EPERM || err == EROFS;
}

// Nanoseconds count too, so that two changes within one second can be told apart.
bool sameTime(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// A difference in one of the four values makes findName() list the directory again. Adding or
// removing a name moves the directory's modification time.
template <class Index> bool unchanged(const Index& index, const struct stat& dir) {
    return sameTime(index.mtime, dir.st_mtim) && sameTime(index.ctime, dir.st_ctim) &&
           index.size == dir.st_size && index.links == dir.st_nlink;
}

// The stat passed in decides what counts as current: findName() gives the one taken before its
// listing, indexed() the one taken after the drive's own change.
template <class Index> void keepState(Index& index, const struct stat& dir) {
    index.mtime = dir.st_mtim;
    index.ctime = dir.st_ctim;
    index.size = dir.st_size;
    index.links = dir.st_nlink;
}

// Two names of one host file tell the same identity.
std::string identityOf(const struct stat& st) {
    // Device 2049 with inode 77 gives "host:2049:77".
    return "host:" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

// Returns a new descriptor, or -1 with errno set, like the C library's open calls.
long openat2Call(int dir, const char* name, int flags, mode_t mode) {
    open_how how{};
    how.flags = static_cast<uint64_t>(flags);
    // The kernel rejects a mode given without a flag that creates a file, so it is passed on only
    // with O_CREAT.
    how.mode = (flags & O_CREAT) ? mode : 0;
    // The kernel itself fails a lookup that would leave `dir` or pass through a symbolic link,
    // including the magic links of /proc.
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    return ::syscall(SYS_openat2, dir, name, &how, sizeof how);
}

} // namespace

// ---------------------------------------------------------------------------------------------

HostFolderDrive::Fd::~Fd() {
    if (fd_ >= 0) ::close(fd_);
}

// The descriptor held before is closed first, and the source is left at -1, so one owner closes
// each descriptor. locate() relies on this when it steps from folder to folder.
HostFolderDrive::Fd& HostFolderDrive::Fd::operator=(Fd&& o) noexcept {
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
}

// One open handle on a host file, owning its descriptor. Reads and writes carry their own offset,
// so no file position has to be kept. The identity is fixed at opening and stays the same if the
// name is later renamed or removed.
class HostFolderDrive::File : public DriveFile {
  public:
    // `protectedWhy`: why each write fails with 19 (a write-protected diskette's file), or
    // empty when the file takes writes.
    File(HostFolderDrive& drive, int fd, const struct stat& st, std::string hostRel,
         std::string protectedWhy)
        : drive_(drive), fd_(fd), identity_(identityOf(st)), hostRel_(std::move(hostRel)),
          protectedWhy_(std::move(protectedWhy)) {}
    ~File() override {
        if (fd_ >= 0) ::close(fd_);
    }
    // Asked of the host on each call, so growth through another handle is seen. A failed fstat
    // counts as size 0.
    uint64_t size() const override {
        struct stat st {};
        return ::fstat(fd_, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
    }
    uint16_t read(uint64_t offset, void* buffer, uint32_t count, uint32_t& got) override {
        got = 0;
        auto* p = static_cast<uint8_t*>(buffer);
        while (got < count) {
            // pread may return less than asked, so the loop goes on until the buffer is full or
            // the file ends. Asking for 1000 bytes of a 600-byte file gets 600, then 0, and
            // returns dosOk with `got` at 600.
            ssize_t n = ::pread(fd_, p + got, count - got, static_cast<off_t>(offset + got));
            if (n < 0) {
                if (errno == EINTR) continue;
                // `got` still holds the bytes read before the failure.
                return drive_.fail(hostRel_, errno, dosReadFault);
            }
            if (n == 0) break;
            got += static_cast<uint32_t>(n);
        }
        return dosOk;
    }
    uint16_t write(uint64_t offset, const void* buffer, uint32_t count,
                   uint32_t& written) override {
        written = 0;
        // Checked before the loop, so even a write of zero bytes to a protected file is refused.
        if (!protectedWhy_.empty()) {
            drive_.noteProblem(drive_.hostPath(hostRel_), "write-protected: " + protectedWhy_);
            return dosWriteProtected;
        }
        const auto* p = static_cast<const uint8_t*>(buffer);
        while (written < count) {
            ssize_t n =
                ::pwrite(fd_, p + written, count - written, static_cast<off_t>(offset + written));
            if (n < 0) {
                if (errno == EINTR) continue;
                // These three leave the loop and return dosOk with `written` below `count`; the
                // caller has to compare the two to notice a full disk. Other errors return a DOS
                // code.
                if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG) {
                    // A full disk: a short write, and the system's words for why.
                    drive_.noteProblem(drive_.hostPath(hostRel_), std::strerror(errno));
                    break;
                }
                return drive_.fail(hostRel_, errno, dosAccessDenied);
            }
            written += static_cast<uint32_t>(n);
        }
        return dosOk;
    }
    // A protected file is opened read-only, so no room is asked of the host for it.
    Room reserve(uint64_t offset, uint64_t length) override {
        return !protectedWhy_.empty() ? Room::unsupported : reserveHostRoom(fd_, offset, length);
    }
    void releaseRoom(uint64_t end) override { releaseHostRoom(fd_, end); }
    std::string identity() const override { return identity_; }
    uint16_t close() override {
        // Linux gives the descriptor up even when close reports an error. Setting fd_ to -1 in
        // both cases keeps the destructor from closing a number that may already belong to another
        // file.
        int rc = ::close(fd_);
        fd_ = -1;
        return rc == 0 ? uint16_t{dosOk} : drive_.fail(hostRel_, errno, dosAccessDenied);
    }

  private:
    HostFolderDrive& drive_; // outlives the file: the DOS services hold both
    int fd_;
    std::string identity_;
    std::string hostRel_;
    std::string protectedWhy_;
};

// ---------------------------------------------------------------------------------------------

std::shared_ptr<HostFolderDrive> HostFolderDrive::open(const fs::path& root, std::string& error,
                                                       HostFolderOptions options) {
    // Links in the root's own path are resolved here, once; below the root they are refused. The
    // error_code overloads report failure without throwing.
    std::error_code ec;
    fs::path canonical = fs::canonical(root, ec);
    if (ec || !fs::is_directory(canonical, ec)) {
        error = "folder not found: " + root.string();
        return nullptr;
    }
    // An O_PATH descriptor serves as the starting point for the *at calls and for fstat but cannot
    // be read, which is why listings open "." anew.
    int fd = ::open(canonical.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open folder " + root.string() + ": " + std::strerror(errno);
        return nullptr;
    }
    // openat2 where the kernel has it; ENOSYS (or a filter refusing it) leaves the walk.
    bool openat2 = false;
    // Tried on the root itself. With kernelConfinement off the call is skipped and -1 selects the
    // plain openat way.
    long probe =
        options.kernelConfinement ? openat2Call(fd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC, 0) : -1;
    if (probe >= 0) {
        ::close(static_cast<int>(probe));
        openat2 = true;
    }
    // The drive takes over `fd` and closes it in its destructor.
    return std::shared_ptr<HostFolderDrive>(
        new HostFolderDrive(canonical, fd, options.diskette, openat2));
}

HostFolderDrive::~HostFolderDrive() {
    ::close(rootFd_);
}

// Opens one name directly inside `dir`. The caller owns the returned descriptor; on failure it
// gets -1 with errno set, also for a name refused here, so that one error path serves both.
int HostFolderDrive::openBeneath(int dir, const std::string& name, int flags, mode_t mode) const {
    // One component, never a way up or across.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
        errno = EINVAL;
        return -1;
    }
    // With O_NOFOLLOW a symbolic link as the last component makes the open fail, which the callers
    // report as a link not followed.
    flags |= O_NOFOLLOW | O_CLOEXEC;
    if (openat2_) {
        // openat2 answers EAGAIN when a rename or mount running at the same time kept it from
        // confirming the path; the call is simply repeated. Other errors stand and do not fall
        // back to openat.
        for (;;) {
            long fd = openat2Call(dir, name.c_str(), flags, mode);
            if (fd >= 0 || errno != EAGAIN) return static_cast<int>(fd);
        }
    }
    // Without openat2, the one-component check above and O_NOFOLLOW keep the lookup inside `dir`.
    return ::openat(dir, name.c_str(), flags, mode);
}

std::string HostFolderDrive::hostPath(const std::string& hostRel) const {
    // Joining an empty relative path would leave a slash at the end of the root.
    return hostRel.empty() ? root_.string() : (root_ / hostRel).string();
}

// Takes the error number by value, so noting the problem, which may itself change errno, cannot
// alter the code returned.
uint16_t HostFolderDrive::fail(const std::string& hostRel, int err, uint16_t notFound) {
    if (worthReporting(err)) noteProblem(hostPath(hostRel), std::strerror(err));
    return errnoToDos(err, notFound);
}

// For refusals decided by the drive itself, where no errno exists to be translated.
uint16_t HostFolderDrive::refuse(const std::string& hostRel, const char* reason) {
    noteProblem(hostPath(hostRel), reason);
    return dosAccessDenied;
}

// For failed changes to the folder. `otherwise` is the code for ENOENT, as in fail().
uint16_t HostFolderDrive::changeFailed(const std::string& hostRel, int err, uint16_t otherwise) {
    if (!refusedByHost(err)) return fail(hostRel, err, otherwise);
    // Called only to record the system's words; its code is dropped in favour of protectedError().
    fail(hostRel, err, dosAccessDenied);
    return protectedError();
}

// dosOk with `exists` false means the folders on the way are there but the last name is not; the
// callers turn that into their own error or go on. The path must not be empty, since locate()
// reads its last component.
uint16_t HostFolderDrive::reach(const DosPath& path, Place& place, struct stat& st, bool& exists) {
    exists = false;
    if (uint16_t err = locate(path, place)) return err;
    return examine(place, st, exists);
}

uint16_t HostFolderDrive::protectedBy(const std::string& hostRel, const char* why) {
    noteProblem(hostPath(hostRel), why);
    return protectedError();
}

// False for a drive that is not a diskette, whatever the folder's bits. If fstat fails the folder
// counts as unprotected and the operation itself meets the host's answer.
bool HostFolderDrive::folderProtected(int dir) const {
    struct stat st {};
    return diskette_ && ::fstat(dir, &st) == 0 && (st.st_mode & S_IWUSR) == 0;
}

// Finds the host spelling of one DOS name, first by that exact name, then in an upper-case index
// of the folder. With "Readme.txt" on the host, "README.TXT" misses the direct lookup and the
// index yields "Readme.txt". A missing name is dosOk with `found` false. `seen` is filled only by
// a direct hit, which `statted` tells.
uint16_t HostFolderDrive::findName(int dir, const std::string& hostRel, const std::string& dosName,
                                   std::string& host, bool& found, struct stat* seen,
                                   bool* statted) {
    // Kept when nothing is found, so that create(), rename() and makeDirectory() make the new name
    // in its DOS spelling.
    host = dosName;
    found = false;
    if (statted) *statted = false;
    if (dosName.find('/') != std::string::npos) return dosPathNotFound;
    // Names the program made itself are in DOS form: found without the listing.
    struct stat st {};
    if (::fstatat(dir, dosName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        found = true;
        if (seen) *seen = st;
        if (statted) *statted = true;
        return dosOk;
    }
    // Only a name that is not there leads on to the index; other failures end the search.
    if (errno != ENOENT) return fail(hostRel, errno, dosPathNotFound);

    struct stat ds {};
    if (::fstat(dir, &ds) != 0) return fail(hostRel, errno, dosPathNotFound);
    DirKey key{ds.st_dev, ds.st_ino};
    auto it = index_.find(key);
    if (it == index_.end() || !unchanged(it->second, ds)) {
        // Read again. The state is taken before the listing, so that a change while it is read
        // leaves it out of date.
        DirIndex fresh;
        keepState(fresh, ds);
        // `dir` may be an O_PATH descriptor, which cannot be listed, and the stream needs a
        // descriptor of its own to close.
        int lfd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (lfd < 0) return fail(hostRel, errno, dosPathNotFound);
        // On success the stream owns `lfd` and closedir() closes it; on failure it must be closed
        // here.
        DIR* d = ::fdopendir(lfd);
        if (!d) {
            int err = errno;
            ::close(lfd);
            return fail(hostRel, err, dosPathNotFound);
        }
        while (dirent* e = ::readdir(d)) {
            std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            std::string upper = upperAscii(name);
            // With "readme.txt" and "Readme.txt" the second wins in either reading order, as 'R'
            // sorts before 'r'. If "README.TXT" is read as well it replaces them, and nothing
            // replaces it afterwards.
            auto [slot, added] = fresh.names.emplace(upper, name);
            // Two host names of one DOS name: the DOS spelling, else the first in byte order.
            if (!added && slot->second != upper && (name == upper || name < slot->second))
                slot->second = name;
        }
        ::closedir(d);
        it = index_.insert_or_assign(key, std::move(fresh)).first;
    }
    // The keys are upper case, so a name with lower-case letters finds nothing here.
    auto n = it->second.names.find(dosName);
    if (n != it->second.names.end()) {
        host = n->second;
        found = true;
    }
    return dosOk;
}

// Enters the drive's own change in the folder's index: `host` is the new spelling, or null for a
// name removed. Call it after the change, because it stores the state the change left; without
// that, the next name missed by the direct lookup would cause a full listing.
void HostFolderDrive::indexed(int dir, const std::string& dosName, const std::string* host) {
    struct stat ds {};
    if (::fstat(dir, &ds) != 0) return;
    auto it = index_.find(DirKey{ds.st_dev, ds.st_ino});
    // A folder not indexed yet needs nothing; findName() reads it when an index is first wanted.
    if (it == index_.end()) return;
    if (host)
        it->second.names[dosName] = *host;
    else
        it->second.names.erase(dosName);
    keepState(it->second, ds);
}

// Opens the folders on the way and looks up the last name without opening it. `place.dir` is
// either the drive's root descriptor or the one `place.held` owns, so it is valid only as long as
// the Place.
uint16_t HostFolderDrive::locate(const DosPath& path, Place& place) {
    place = Place{};
    place.dir = rootFd_;
    // For A, B, C.TXT the loop opens A and then B; C.TXT is left to the lookup at the end. A path
    // of one component stays in the root.
    for (size_t i = 0; i + 1 < path.size(); ++i) {
        std::string host;
        bool found = false;
        if (uint16_t err = findName(place.dir, place.hostRel, path[i], host, found)) return err;
        if (!found) return dosPathNotFound;
        std::string rel = place.hostRel.empty() ? host : place.hostRel + "/" + host;
        Fd next(openBeneath(place.dir, host, O_PATH | O_DIRECTORY));
        if (!next) {
            int err = errno;
            struct stat st {};
            // A link opened with O_NOFOLLOW and O_DIRECTORY may fail with ENOTDIR, as a plain file
            // does. The extra fstatat tells them apart, so that only the link is reported as one.
            if (err == ELOOP ||
                (err == ENOTDIR &&
                 ::fstatat(place.dir, host.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                 S_ISLNK(st.st_mode)))
                return refuse(rel, "a symbolic link, not followed");
            return fail(rel, err, dosPathNotFound);
        }
        // The move closes the previous folder, which is possible only now that the next one has
        // been opened from it. `place.dir` has to be set again right after.
        place.held = std::move(next);
        place.dir = place.held.get();
        place.hostRel = std::move(rel);
    }
    return findName(place.dir, place.hostRel, path.back(), place.name, place.listed, &place.seen,
                    &place.statted);
}

uint16_t HostFolderDrive::examine(const Place& place, struct stat& st, bool& exists) {
    exists = false;
    // A missing name is no error here, and neither is an indexed name that has vanished since:
    // both return dosOk with `exists` false.
    if (!place.listed) return dosOk;
    const std::string rel = place.rel();
    // The walk has just looked at a name in DOS form; a name spelled otherwise is looked at now.
    if (place.statted)
        st = place.seen;
    else if (::fstatat(place.dir, place.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? uint16_t{dosOk} : fail(rel, errno, dosFileNotFound);
    if (S_ISLNK(st.st_mode)) return refuse(rel, "a symbolic link, not followed");
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
        return refuse(rel, "not a regular file or directory");
    exists = true;
    return dosOk;
}

// The name may have come to mean something else between examine() and the open, so the opened
// descriptor itself is checked. `st` then describes the file actually held.
uint16_t HostFolderDrive::checkRegular(int fd, const Place& place, struct stat& st) {
    const std::string rel = place.rel();
    if (::fstat(fd, &st) != 0) return fail(rel, errno, dosAccessDenied);
    if (!S_ISREG(st.st_mode)) return refuse(rel, "not a regular file");
    // Opened without waiting; a regular file then reads and writes as usual.
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return dosOk;
}

// The root has no entry of its own and is answered without asking the host. A missing name returns
// dosOk with `node.exists` false.
uint16_t HostFolderDrive::lookup(const DosPath& path, DriveNode& node) {
    node = DriveNode{};
    if (path.empty()) {
        node.exists = node.directory = true;
        return dosOk;
    }
    Place p;
    struct stat st {};
    bool exists = false;
    if (uint16_t err = reach(path, p, st, exists)) return err;
    if (!exists) return dosOk;
    node.exists = true;
    node.directory = S_ISDIR(st.st_mode);
    if (!node.directory) {
        node.size = static_cast<uint64_t>(st.st_size);
        // Taken from the owner-write bit alone, not from whether the current user could write the
        // file.
        node.readOnly = (st.st_mode & S_IWUSR) == 0;
    }
    return dosOk;
}

uint16_t HostFolderDrive::open(const DosPath& path, OpenMode mode,
                               std::unique_ptr<DriveFile>& out) {
    if (path.empty()) return dosAccessDenied;
    Place p;
    struct stat st {};
    bool exists = false;
    if (uint16_t err = reach(path, p, st, exists)) return err;
    if (!exists) return dosFileNotFound;
    if (S_ISDIR(st.st_mode)) return dosAccessDenied;
    const std::string rel = p.rel();

    // A file the program may not change in place: read-only, or with another name elsewhere.
    const bool writing = mode != OpenMode::read;
    bool writeProtected = false;
    std::string protectedWhy;
    // On a diskette, a file of mode 0444 opened for reading and writing gets a read-only
    // descriptor and each write fails later; opened for writing only, it is refused at once. On
    // other drives both are refused here.
    if (writing && ((st.st_mode & S_IWUSR) == 0 || st.st_nlink > 1)) {
        protectedWhy = (st.st_mode & S_IWUSR) == 0 ? kOwnerWriteClear : kOtherName;
        if (!diskette_ || mode == OpenMode::write) return protectedBy(rel, protectedWhy.c_str());
        writeProtected = true;
    }
    int access = !writing || writeProtected ? O_RDONLY
                 : mode == OpenMode::write  ? O_WRONLY
                                            : O_RDWR;
    // O_NONBLOCK keeps the open from hanging if a FIFO has taken the name meanwhile, and O_NOCTTY
    // keeps a terminal from becoming the controlling one. checkRegular() clears the first again.
    const int how = O_NONBLOCK | O_NOCTTY;
    Fd fd(openBeneath(p.dir, p.name, access | how));
    if (!fd && access == O_RDWR && diskette_ && refusedByHost(errno)) {
        // The user cannot write it: a write-protected diskette's file still opens.
        writeProtected = true;
        // Taken before the second open, which may change errno.
        protectedWhy = std::strerror(errno);
        fd = Fd(openBeneath(p.dir, p.name, O_RDONLY | how));
    }
    if (!fd) {
        int err = errno;
        if (err == ELOOP) return refuse(rel, "a symbolic link, not followed");
        // EROFS goes on to fail(), which maps it to dosWriteProtected.
        if (writing && refusedByHost(err) && err != EROFS) {
            fail(rel, err, dosAccessDenied);
            return protectedError();
        }
        return fail(rel, err, dosFileNotFound);
    }
    struct stat now {};
    if (uint16_t err = checkRegular(fd.get(), p, now)) return err;
    // A second name may have been added since the first check, so the link count is taken again
    // from the open file. A protected handle cannot write and needs no such check.
    if (writing && !writeProtected && now.st_nlink > 1) return protectedBy(rel, kOtherName);
    out = std::make_unique<File>(*this, fd.release(), now, rel,
                                 writeProtected ? protectedWhy : std::string());
    return dosOk;
}

// Works in three ways: an existing file with one name is emptied in place, one with several names
// loses this name and gets a new file under it, and a missing name is made new.
uint16_t HostFolderDrive::create(const DosPath& path, std::unique_ptr<DriveFile>& out) {
    if (path.empty()) return dosAccessDenied;
    Place p;
    struct stat st {};
    bool exists = false;
    if (uint16_t err = reach(path, p, st, exists)) return err;
    const std::string rel = p.rel();
    if (exists && S_ISDIR(st.st_mode)) return dosAccessDenied;
    if (exists && (st.st_mode & S_IWUSR) == 0) return protectedBy(rel, kOwnerWriteClear);
    // On a write-protected diskette folder this refuses even the emptying of an existing file,
    // which the host itself might allow.
    if (folderProtected(p.dir)) return protectedBy(p.hostRel, kFolderOwnerWriteClear);

    if (exists && st.st_nlink == 1) {
        // Truncated in place, only a regular file already inside: never created by this open.
        Fd fd(openBeneath(p.dir, p.name, O_RDWR | O_NONBLOCK | O_NOCTTY));
        if (fd) {
            struct stat now {};
            if (uint16_t err = checkRegular(fd.get(), p, now)) return err;
            if (now.st_nlink > 1) return protectedBy(rel, kOtherName);
            // Emptied only after the checks on the open descriptor; O_TRUNC in the open would have
            // cleared the file before its type and link count were known.
            if (::ftruncate(fd.get(), 0) != 0) return fail(rel, errno, dosAccessDenied);
            out = std::make_unique<File>(*this, fd.release(), now, rel, std::string());
            return dosOk;
        }
        int err = errno;
        if (err == ELOOP) return refuse(rel, "a symbolic link, not followed");
        // ENOENT alone falls through to the creation below.
        if (err != ENOENT) return changeFailed(rel, err, dosAccessDenied);
        // Gone meanwhile: made anew below.
    } else if (exists) {
        // Another name of this file may lie outside: this name gets a new file instead, and
        // the other names keep their bytes.
        if (::unlinkat(p.dir, p.name.c_str(), 0) != 0 && errno != ENOENT) {
            return changeFailed(rel, errno, dosAccessDenied);
        }
        // The old name leaves the index now, so it is right even if the creation below fails.
        indexed(p.dir, path.back(), nullptr);
    }
    // A new name, never through what appears under it meanwhile (a link, a file).
    Fd fd(openBeneath(p.dir, p.name, O_RDWR | O_CREAT | O_EXCL, 0644));
    if (!fd) {
        int err = errno;
        // O_EXCL reports a name that has turned up since the lookup, a link included, instead of
        // opening it.
        if (err == EEXIST) return refuse(rel, "appeared while being created");
        return changeFailed(rel, err, dosPathNotFound);
    }
    // `p.name` is the host's earlier spelling when an existing name was replaced, else the DOS
    // spelling.
    indexed(p.dir, path.back(), &p.name);
    struct stat made {};
    if (::fstat(fd.get(), &made) != 0) return fail(rel, errno, dosAccessDenied);
    out = std::make_unique<File>(*this, fd.release(), made, rel, std::string());
    return dosOk;
}

uint16_t HostFolderDrive::erase(const DosPath& path) {
    if (path.empty()) return dosAccessDenied;
    Place p;
    struct stat st {};
    bool exists = false;
    if (uint16_t err = reach(path, p, st, exists)) return err;
    if (!exists) return dosFileNotFound;
    if (S_ISDIR(st.st_mode)) return dosAccessDenied;
    const std::string rel = p.rel();
    // On the host, removing a name depends on the folder's permissions and not on the file's, so a
    // read-only file has to be refused here.
    if ((st.st_mode & S_IWUSR) == 0) return protectedBy(rel, kOwnerWriteClear);
    if (folderProtected(p.dir)) return protectedBy(p.hostRel, kFolderOwnerWriteClear);
    // Removes the name only (a link put there meanwhile, not what it points to).
    if (::unlinkat(p.dir, p.name.c_str(), 0) != 0) {
        int err = errno;
        return changeFailed(rel, err, dosFileNotFound);
    }
    indexed(p.dir, path.back(), nullptr);
    return dosOk;
}

// The target name must be free, in whatever case the host spells it, and the renamed file takes
// the DOS spelling. Source and target may lie in different folders of the drive.
uint16_t HostFolderDrive::rename(const DosPath& from, const DosPath& to) {
    if (from.empty() || to.empty()) return dosAccessDenied;
    Place a, b;
    struct stat st {};
    bool exists = false;
    if (uint16_t err = reach(from, a, st, exists)) return err;
    if (!exists) return dosFileNotFound;
    if (uint16_t err = locate(to, b)) return err;
    if (b.listed) return dosAccessDenied;
    if (folderProtected(a.dir)) return protectedBy(a.hostRel, kFolderOwnerWriteClear);
    if (folderProtected(b.dir)) return protectedBy(b.hostRel, kFolderOwnerWriteClear);
    const std::string rel = a.rel();
    // Never over a name that appeared meanwhile.
    int rc = ::renameat2(a.dir, a.name.c_str(), b.dir, b.name.c_str(), RENAME_NOREPLACE);
    // Some file systems do not know RENAME_NOREPLACE and answer EINVAL; a kernel without the call
    // gives ENOSYS. Then the target is looked up first, and EEXIST is set by hand so that the
    // handling below serves both ways.
    if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
        struct stat there {};
        if (::fstatat(b.dir, b.name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0) {
            errno = EEXIST;
        } else {
            rc = ::renameat(a.dir, a.name.c_str(), b.dir, b.name.c_str());
        }
    }
    if (rc != 0) {
        int err = errno;
        // The same answer as for a target found by locate(), and likewise without a diagnostic.
        if (err == EEXIST) return dosAccessDenied;
        return changeFailed(rel, err, dosFileNotFound);
    }
    // Two calls because the names may lie in two folders. A renamed folder's own index keeps its
    // place, being keyed by device and inode.
    indexed(a.dir, from.back(), nullptr);
    indexed(b.dir, to.back(), &b.name);
    return dosOk;
}

uint16_t HostFolderDrive::makeDirectory(const DosPath& path) {
    if (path.empty()) return dosAccessDenied;
    Place p;
    if (uint16_t err = locate(path, p)) return err;
    // locate() is enough here: whatever holds the name, even a link or a device, stands in the way
    // of a new directory.
    if (p.listed) return dosAccessDenied;
    if (folderProtected(p.dir)) return protectedBy(p.hostRel, kFolderOwnerWriteClear);
    const std::string rel = p.rel();
    if (::mkdirat(p.dir, p.name.c_str(), 0755) != 0) {
        int err = errno;
        if (err == EEXIST) return dosAccessDenied;
        return changeFailed(rel, err, dosPathNotFound);
    }
    indexed(p.dir, path.back(), &p.name);
    return dosOk;
}

uint16_t HostFolderDrive::removeDirectory(const DosPath& path) {
    if (path.empty()) return dosAccessDenied;
    Place p;
    struct stat st {};
    bool exists = false;
    if (uint16_t err = reach(path, p, st, exists)) return err;
    if (!exists) return dosPathNotFound;
    if (!S_ISDIR(st.st_mode)) return dosAccessDenied;
    if (folderProtected(p.dir)) return protectedBy(p.hostRel, kFolderOwnerWriteClear);
    const std::string rel = p.rel();
    // The host removes only empty directories; ENOTEMPTY comes back as access denied.
    if (::unlinkat(p.dir, p.name.c_str(), AT_REMOVEDIR) != 0) {
        int err = errno;
        return changeFailed(rel, err, dosPathNotFound);
    }
    // The host may give the inode number to a new folder, which must not find the old one's names
    // under its key.
    index_.erase(DirKey{st.st_dev, st.st_ino});
    indexed(p.dir, path.back(), nullptr);
    return dosOk;
}

// Gives a descriptor that can be read, unlike those the path walk uses. An empty path means the
// root, opened as "." with plain openat because openBeneath() refuses that name.
uint16_t HostFolderDrive::openListing(const DosPath& path, Fd& dir, std::string& hostRel) {
    hostRel.clear();
    int parent = rootFd_;
    std::string name = ".";
    Place p;
    if (!path.empty()) {
        struct stat st {};
        bool exists = false;
        if (uint16_t err = reach(path, p, st, exists)) return err;
        if (!exists || !S_ISDIR(st.st_mode)) return dosPathNotFound;
        parent = p.dir;
        name = p.name;
        hostRel = p.rel();
    }
    int fd = name == "." ? ::openat(parent, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                         : openBeneath(parent, name, O_RDONLY | O_DIRECTORY);
    if (fd < 0) {
        // reach() has just seen a directory here, so either error means that something else has
        // taken its name.
        if (errno == ELOOP || errno == ENOTDIR) return refuse(hostRel, "changed while read");
        return fail(hostRel, errno, dosPathNotFound);
    }
    dir = Fd(fd);
    return dosOk;
}

uint16_t HostFolderDrive::list(const DosPath& directory, std::vector<DriveEntry>& entries) {
    entries.clear();
    Fd fd;
    std::string hostRel;
    if (uint16_t err = openListing(directory, fd, hostRel)) return err;
    // The stream takes the descriptor over from `fd`; the number is kept for the fstatat calls and
    // is valid until closedir().
    int dirFd = fd.get();
    DIR* d = ::fdopendir(fd.release());
    if (!d) {
        ::close(dirFd);
        return fail(hostRel, errno, dosPathNotFound);
    }
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        // Links, FIFOs, devices and sockets are no DOS files.
        if (::fstatat(dirFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) continue;
        DriveEntry entry;
        // Upper case as in the index keys, so a listed name can be looked up again through
        // findName().
        entry.name = upperAscii(name);
        entry.directory = S_ISDIR(st.st_mode);
        if (!entry.directory) {
            entry.size = static_cast<uint64_t>(st.st_size);
            entry.readOnly = (st.st_mode & S_IWUSR) == 0;
        }
        entries.push_back(std::move(entry));
    }
    ::closedir(d);
    return dosOk;
}

// Has the same form as the identity of an open file, so a path can be compared with a handle. A
// missing name or a failed lookup gives an empty string.
std::string HostFolderDrive::fileIdentity(const DosPath& path) {
    struct stat st {};
    if (path.empty()) {
        if (::fstat(rootFd_, &st) != 0) return {};
    } else {
        Place p;
        bool exists = false;
        if (reach(path, p, st, exists) || !exists) return {};
    }
    return identityOf(st);
}

// A last name that does not exist still gives the path it would have; only a failed walk gives an
// empty path.
fs::path HostFolderDrive::hostPathOf(const DosPath& path) {
    if (path.empty()) return root_;
    Place p;
    if (locate(path, p)) return {};
    return root_ / p.rel();
}

} // namespace kz
