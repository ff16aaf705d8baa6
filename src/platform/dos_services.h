// The disk operating system's file, directory and process services over host folders and
// disk images.
//
// Each drive letter is a host directory or a FAT disk image file (a folder or image, or one
// diskette of a set). A DOS name is resolved inside its drive only: "..", "\" and drive letters
// never lead outside the drive's directory, and host links are not followed. An image is
// read-only, as a write-protected diskette: every change fails with error 19 and nothing is
// written to the image file. Results are DOS error numbers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/drives/fat_image.h"

namespace kz {

// DOS error numbers, and the setup program's own number for a short write.
enum DosError : uint16_t {
    dosOk = 0,
    dosFileNotFound = 2,
    dosPathNotFound = 3,
    dosTooManyOpenFiles = 4,
    dosAccessDenied = 5,
    dosInvalidHandle = 6,
    dosInvalidDrive = 15,
    dosWriteProtected = 19, // a change to a disk image
    dosReadFault = 30,      // a damaged disk image: a cluster chain that cannot be followed
    dosNotSameDevice = 17,
    dosDiskFull = 101,
};

// How a DOS name was resolved onto the host.
struct ResolvedName {
    char drive = 0;             // 'A'..'Z'
    std::string dosPath;        // canonical, from the root: "\KZ\KZ.EXE" ("\" for the root)
    std::filesystem::path host; // the host file or directory (it may not exist yet)
    bool exists = false;        // the final component exists on the host
    bool isDirectory = false;   // ... and is a directory
    bool onImage = false;       // on a disk image drive: `host` is empty, `imageEntry` tells
    FatEntry imageEntry;
};

enum class OpenMode { read, write, readWrite };

class DosServices {
  public:
    DosServices();
    // Files still open when the services end are closed (a harness may run many machines).
    ~DosServices();
    DosServices(DosServices&&) = default;
    DosServices& operator=(DosServices&&) = delete;
    DosServices(const DosServices&) = delete;
    DosServices& operator=(const DosServices&) = delete;

    // Drives. `mapDrive` also serves to insert another diskette: the drive's current directory
    // returns to its root. Host directories are taken as given (they must exist); a regular
    // file is mounted as a FAT disk image (error 3 when it is not one).
    uint16_t mapDrive(char letter, const std::filesystem::path& hostDir);
    bool driveMapped(char letter) const;
    std::filesystem::path driveRoot(char letter) const;
    // A set of diskettes for a drive: the first is inserted now; `insertNextDiskette` cycles.
    uint16_t setDisketteSet(char letter, std::vector<std::filesystem::path> dirs);
    void insertNextDiskette(char letter);
    bool hasDisketteSet(char letter) const;
    // "A: KZDISK2" style description of what is in each drive that has a set.
    std::string disketteStatus() const;
    // Free space of a drive, enforced on writes (bytes that grow files count against it).
    void setFreeSpace(char letter, uint64_t bytes);

    // The one place DOS names meet host names. A missing final component is no error here:
    // `exists` tells; a missing directory on the way is error 3.
    uint16_t resolve(std::string_view name, ResolvedName& out) const;

    // Files. Handles are small numbers from 5 upwards, as DOS gives them.
    uint16_t open(std::string_view name, OpenMode mode, uint16_t& handle);
    uint16_t create(std::string_view name, uint16_t& handle);
    uint16_t read(uint16_t handle, void* buffer, uint32_t count, uint32_t& got);
    uint16_t write(uint16_t handle, const void* buffer, uint32_t count, uint32_t& written);
    uint16_t seek(uint16_t handle, uint32_t position);
    uint16_t tell(uint16_t handle, uint32_t& position) const;
    uint16_t fileSize(uint16_t handle, uint32_t& size) const;
    bool atEnd(uint16_t handle) const;
    uint16_t close(uint16_t handle);
    uint16_t erase(std::string_view name);
    uint16_t rename(std::string_view from, std::string_view to);
    // Whether two DOS names designate the same existing host file.
    bool sameFile(std::string_view a, std::string_view b) const;

    // Directories; texts without a trailing backslash.
    uint16_t makeDirectory(std::string_view name);
    uint16_t changeDirectory(std::string_view name);
    uint16_t setCurrentDrive(uint8_t drive); // 0 = A
    uint8_t currentDrive() const;            // 0 = A
    // "X:\PATH" of a drive (0 = current, 1 = A, ...); "X:\" at its root.
    std::string currentDirectory(uint8_t drive = 0) const;

    // Process: parameter 0 is the program's own path, 1.. the command-line parameters.
    void setProgramPath(std::string path) { programPath_ = std::move(path); }
    void setParameters(std::vector<std::string> params) { params_ = std::move(params); }
    int paramCount() const { return static_cast<int>(params_.size()); }
    std::string paramStr(int n) const;

    // The DOS form ("C:\KZ") of a host directory that lies inside a mapped drive.
    std::optional<std::string> dosFormOf(const std::filesystem::path& hostDir) const;

  private:
    struct Drive {
        bool mapped = false;
        std::filesystem::path root; // canonical host directory
        std::string cwd = "\\";     // canonical DOS path from the root
        std::optional<uint64_t> freeBytes;
        std::vector<std::filesystem::path> diskettes;
        size_t diskette = 0;
        std::shared_ptr<const FatImage> image; // set when the drive is a disk image
    };
    struct OpenFile {
        bool used = false;
        int fd = -1;
        char drive = 0;
        OpenMode mode = OpenMode::read;
        // A file on a disk image; the image stays readable while the file is open, even when
        // another diskette is inserted meanwhile.
        std::shared_ptr<const FatImage> image;
        FatChain chain;
        uint32_t position = 0;
    };

    uint16_t resolveImpl(std::string_view name, ResolvedName& out) const;
    Drive* driveFor(char letter);
    const Drive* driveFor(char letter) const;
    OpenFile* fileFor(uint16_t handle);
    const OpenFile* fileFor(uint16_t handle) const;
    uint16_t allocateHandle(int fd, char drive, OpenMode mode, uint16_t& handle);
    uint16_t openOnImage(const ResolvedName& r, OpenMode mode, uint16_t& handle);

    Drive drives_[26];
    uint8_t current_ = 2;
    std::vector<OpenFile> files_;
    std::string programPath_;
    std::vector<std::string> params_;
};

// The host's owner-write bit is the DOS read-only attribute.
bool hostReadOnly(const std::filesystem::path& path);

} // namespace kz
