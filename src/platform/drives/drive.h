// One DOS volume behind a drive letter: a host folder, a FAT disk image, a diskette inside a
// container. The DOS services resolve names (drive letter, current directory, "." and "..",
// 8.3 form) and keep handles, positions and the enforced free space; a drive only stores.
//
// Every name a drive receives is a path of DOS components from the volume's root, each already
// valid and in DOS form (upper case, name at most 8 and extension at most 3 characters). Every
// result is a DOS error number.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/dos_name.h"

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
    dosNotSameDevice = 17,
    dosWriteProtected = 19, // a change to a write-protected diskette or read-only image
    dosReadFault = 30,      // the medium cannot give the bytes: a damaged chain or sector
    dosDiskFull = 101,
};

enum class OpenMode { read, write, readWrite };

// What a name designates.
struct DriveNode {
    bool exists = false;
    bool directory = false;
    bool readOnly = false; // the DOS read-only attribute
    uint64_t size = 0;     // of a file
};

struct DriveEntry {
    std::string name; // DOS form: "KZ1.PRG", "FONTS"
    bool directory = false;
    bool readOnly = false;
    uint64_t size = 0;
};

// The host-side cause behind the last error a drive returned, for the diagnostics printed when
// the program ends ("Permission denied", "Input/output error").
struct HostProblem {
    std::string hostPath; // the host file or the image, as the user knows it
    std::string reason;   // empty: nothing to report
};

// An open file. Offsets are 64-bit; the DOS services keep the position.
class DriveFile {
  public:
    virtual ~DriveFile() = default;
    virtual uint64_t size() const = 0;
    // Up to `count` bytes at `offset`; fewer only at the end of the file.
    virtual uint16_t read(uint64_t offset, void* buffer, uint32_t count, uint32_t& got) = 0;
    // Writes at `offset`, growing the file (a gap before `offset` reads as zeros). A full medium
    // gives a short `written` and dosOk, as DOS reports it.
    virtual uint16_t write(uint64_t offset, const void* buffer, uint32_t count,
                           uint32_t& written) = 0;
    // Makes the file's contents and size final; the file is not used afterwards.
    virtual uint16_t close() = 0;
    // What Drive::fileIdentity tells of the file's name, known from the open itself (so that an
    // open walks the medium once); empty where the drive tells it by name only.
    virtual std::string identity() const { return {}; }

    // Sets room aside on the medium for bytes [offset, offset + length) without changing the
    // file's size, so that writing them later cannot find the medium full (bytes can then be
    // held back and written together).
    enum class Room { reserved, full, unsupported };
    virtual Room reserve(uint64_t /*offset*/, uint64_t /*length*/) { return Room::unsupported; }
    // Gives back room set aside beyond the file's end, up to `end`.
    virtual void releaseRoom(uint64_t /*end*/) {}
};

class Drive {
  public:
    virtual ~Drive() = default;

    // The host folder, image file or container member, for messages and the status line.
    virtual std::string describe() const = 0;
    // The volume label, empty when the medium has none.
    virtual std::string label() const { return {}; }
    // The host folder when the drive is one (the start directory is found by it).
    virtual std::optional<std::filesystem::path> hostFolder() const { return std::nullopt; }

    // A missing last component is no error: `node.exists` tells. A directory on the way that
    // is missing or is a file: 3.
    virtual uint16_t lookup(const DosPath& path, DriveNode& node) = 0;
    // An existing file. On a write-protected medium a read-write open succeeds (nothing is
    // written by an open) and each write then fails with 19; a write-only open fails with 19.
    virtual uint16_t open(const DosPath& path, OpenMode mode, std::unique_ptr<DriveFile>& out) = 0;
    // A new empty file, or an existing one truncated (5 when it is read-only or a directory).
    virtual uint16_t create(const DosPath& path, std::unique_ptr<DriveFile>& out) = 0;
    virtual uint16_t erase(const DosPath& path) = 0;
    // Within the drive; 5 when the target exists.
    virtual uint16_t rename(const DosPath& from, const DosPath& to) = 0;
    virtual uint16_t makeDirectory(const DosPath& path) = 0;
    virtual uint16_t removeDirectory(const DosPath& path) = 0;
    virtual uint16_t list(const DosPath& directory, std::vector<DriveEntry>& entries) = 0;

    // Free bytes the medium itself has, when it knows (a disk image's free clusters).
    virtual std::optional<uint64_t> mediumFreeBytes() { return std::nullopt; }
    // A key naming the stored file itself, equal for two names of one file on any drives (the
    // same host file, the same entry of the same image); empty when the file does not exist.
    virtual std::string fileIdentity(const DosPath& path) = 0;
    // Where a name lies on the host, for messages and tests; empty when it has no host file.
    virtual std::filesystem::path hostPathOf(const DosPath& /*path*/) { return {}; }
    // Makes every change durable (before a diskette leaves the drive and when the program ends).
    virtual uint16_t commit() { return dosOk; }

    // The host cause of the last failure, cleared by taking it. A drive over another drive
    // passes the inner drive's cause up where it has none of its own.
    virtual HostProblem takeProblem() { return std::exchange(problem_, HostProblem{}); }
    // Why the whole medium is write-protected ("a CD image is read-only", "write-protected: the
    // image was given with :ro"), empty when it takes changes; told with each refused change.
    const std::string& writeProtection() const { return writeProtection_; }
    void setWriteProtection(std::string why) { writeProtection_ = std::move(why); }

  protected:
    void noteProblem(std::string hostPath, std::string reason) {
        problem_ = HostProblem{std::move(hostPath), std::move(reason)};
    }

  private:
    HostProblem problem_;
    std::string writeProtection_;
};

} // namespace kz
