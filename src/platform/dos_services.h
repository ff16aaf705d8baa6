// The disk operating system's file, directory and process services.
//
// Each drive letter holds a Drive (platform/drives/): a host folder, a disk image, one diskette
// of a set. Here DOS names are resolved (drive letter, current directory per drive, "." and
// "..", 8.3 form): ".." at a root stays there, so no name leaves its drive. Handles, positions
// and the enforced free space of `--free` live here too. Results are DOS error numbers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_name.h"
#include "platform/drives/buffered_file.h"
#include "platform/drives/drive.h"

namespace kz {

// How a DOS name was resolved onto its drive.
struct ResolvedName {
    char drive = 0;             // 'A'..'Z'
    std::string dosPath;        // canonical, from the root: "\KZ\KZ.EXE" ("\" for the root)
    DosPath parts;              // the same as components: {"KZ", "KZ.EXE"}
    std::filesystem::path host; // where it lies on the host, when the drive is a host folder
    bool exists = false;        // the final component exists
    bool isDirectory = false;   // ... and is a directory
    uint64_t size = 0;          // of an existing file
};

// A failure on the host side that the user should hear of when the program ends.
struct HostFailure {
    std::string dosName;  // "C:\KZ\ROMAN.KZF"
    std::string hostPath; // the host file, folder or image
    std::string reason;   // the system's words: "Permission denied"
    uint16_t error = 0;   // the DOS error the program saw
};

class DosServices {
  public:
    DosServices();
    // Files still open when the services end are closed (a harness may run many machines).
    ~DosServices();
    DosServices(DosServices&&) = default;
    DosServices& operator=(DosServices&&) = delete;
    DosServices(const DosServices&) = delete;
    DosServices& operator=(const DosServices&) = delete;

    // Drives. `mapDrive` also serves to insert another diskette (the diskette changer keeps the
    // sets): the drive's current directory returns to its root, and the drive that leaves
    // commits its changes. A source is what
    // openDriveSource takes (a host folder, a disk image); error 3 when it does not open.
    uint16_t mapDrive(char letter, const std::filesystem::path& source);
    uint16_t mapDrive(char letter, std::shared_ptr<Drive> drive);
    std::shared_ptr<Drive> drive(char letter) const;
    bool driveMapped(char letter) const;
    std::filesystem::path driveRoot(char letter) const;
    // Free space of a drive, enforced on writes (bytes that grow files count against it).
    void setFreeSpace(char letter, uint64_t bytes);

    // The one place DOS names are resolved. A missing final component is no error here:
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
    uint16_t removeDirectory(std::string_view name);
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

    // Host-side failures met so far, in order, for the diagnostics after the run.
    const std::vector<HostFailure>& hostFailures() const { return failures_; }
    // Makes every drive's changes durable (the program is ending).
    uint16_t commitAll();
    // Open files write out what they gathered and forget what they read ahead: before every
    // key wait, where the program may be ended, a test may look at the files or another
    // program may change them.
    void settleFiles() const;

  private:
    struct DriveSlot {
        std::shared_ptr<Drive> drive; // empty: not mapped
        std::string cwd = "\\";       // canonical DOS path from the root
        std::optional<uint64_t> freeBytes;
    };
    struct OpenFile {
        bool used = false;
        std::unique_ptr<BufferedFile> file;
        // The drive stays alive while the file is open, even when another diskette is
        // inserted meanwhile.
        std::shared_ptr<Drive> drive;
        char letter = 0;
        OpenMode mode = OpenMode::read;
        uint64_t position = 0;
        std::string dosName;  // for the diagnostics
        std::string identity; // the stored file, to know two handles on one file
    };

    // The name resolved onto its drive (files written so far flushed for the drive to see);
    // false: error 3.
    bool nameOf(std::string_view name, DosName& out) const;
    // `resolve` without the host path, for the operations that do not tell it.
    uint16_t find(std::string_view name, ResolvedName& out) const;
    // The lowest free handle; the limit of twenty when none is.
    uint16_t freeHandle() const;
    DriveSlot* slotFor(char letter);
    const DriveSlot* slotFor(char letter) const;
    OpenFile* fileFor(uint16_t handle);
    const OpenFile* fileFor(uint16_t handle) const;
    uint16_t install(char letter, std::shared_ptr<Drive> drive);
    // Puts a file just opened under `handle`; a file another handle has open too goes straight
    // to the drive on both handles, so that each reads what the other wrote.
    void adopt(uint16_t handle, std::unique_ptr<DriveFile> file, DriveSlot& slot, char letter,
               OpenMode mode, const DosName& name);
    // Records the host cause of `err` from `drive`, if it told one; returns `err`.
    uint16_t noted(uint16_t err, Drive& drive, char letter, const std::string& dosPath);

    DriveSlot drives_[26];
    uint8_t current_ = 2;
    std::vector<OpenFile> files_;
    uint16_t lastWriter_ = 0; // the handle that may hold room set aside
    std::string programPath_;
    std::vector<std::string> params_;
    std::vector<HostFailure> failures_;
};

} // namespace kz
