// What every read-only medium shares (a CD image, a folder inside a container): a change is
// refused as on a write-protected diskette, with the error DOS would give for the name.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/drives/drive.h"

namespace kz {

// What a read-only medium's openNode gives: only its reads are its own. The drive answers
// every write itself (see open), so these are never called.
class ReadOnlyFileData : public DriveFile {
  public:
    uint16_t write(uint64_t, const void*, uint32_t, uint32_t& written) final {
        written = 0;
        return dosWriteProtected;
    }
    uint16_t close() final { return dosOk; }
};

class ReadOnlyDrive : public Drive {
  public:
    uint16_t lookup(const DosPath& path, DriveNode& node) override;
    uint16_t open(const DosPath& path, OpenMode mode, std::unique_ptr<DriveFile>& out) override;
    uint16_t create(const DosPath& path, std::unique_ptr<DriveFile>& out) override;
    uint16_t erase(const DosPath& path) override;
    uint16_t rename(const DosPath& from, const DosPath& to) override;
    uint16_t makeDirectory(const DosPath& path) override;
    uint16_t removeDirectory(const DosPath& path) override;
    uint16_t list(const DosPath& directory, std::vector<DriveEntry>& entries) override;
    std::string fileIdentity(const DosPath& path) override;

  protected:
    struct Node {
        bool directory = false;
        bool readOnly = false;
        uint64_t size = 0;
        uint64_t key = 0;   // tells the medium's files apart, with `extra`
        uint64_t extra = 0; // what else the medium needs to find the bytes again
    };
    // The node of `path` (the root for an empty path); a missing last component is no error.
    virtual uint16_t find(const DosPath& path, Node& node, bool& exists) = 0;
    // A file that reads `node`'s bytes; its writes are never called.
    virtual uint16_t openNode(const Node& node, std::unique_ptr<DriveFile>& out) = 0;
    virtual uint16_t listNode(const Node& directory, std::vector<DriveEntry>& entries) = 0;
    // Names the stored medium in file identities.
    virtual std::string mediumIdentity() const = 0;
};

} // namespace kz
