// A folder inside a container as a read-only drive: its files were read into memory when the
// diskette was inserted, so nothing of it is ever unpacked to the host.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/drives/read_only_drive.h"

namespace kz {

struct MemoryFile {
    DosPath path; // DOS components from the folder's root
    std::shared_ptr<const std::vector<uint8_t>> bytes;
    bool readOnly = false;
};

class MemoryTreeDrive : public ReadOnlyDrive {
  public:
    // Directories are made for the paths' folders; a path that repeats an earlier one, or that
    // runs through a file, is left out.
    MemoryTreeDrive(std::string describe, std::string identity, std::vector<MemoryFile> files);

    std::string describe() const override { return describe_; }

  protected:
    uint16_t find(const DosPath& path, Node& node, bool& exists) override;
    uint16_t openNode(const Node& node, std::unique_ptr<DriveFile>& out) override;
    uint16_t listNode(const Node& directory, std::vector<DriveEntry>& entries) override;
    std::string mediumIdentity() const override { return identity_; }

  private:
    struct Entry {
        std::string name;
        bool directory = false;
        bool readOnly = false;
        std::shared_ptr<const std::vector<uint8_t>> bytes;
        std::vector<size_t> children; // for a directory, in the order they were added
    };
    // The child of directory `dir` named `name`, or 0 (the root is nobody's child).
    size_t child(size_t dir, const std::string& name) const;
    Node nodeOf(size_t index) const;

    std::string describe_;
    std::string identity_;
    std::vector<Entry> entries_; // [0] is the root
};

} // namespace kz
