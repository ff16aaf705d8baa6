// A host folder as a DOS drive. Existing host names are matched regardless of case; new ones
// are created in DOS form (upper case). The host's owner-write bit is the DOS read-only
// attribute.
#pragma once

#include <filesystem>
#include <string>

#include "platform/drives/drive.h"

namespace kz {

class HostFolderDrive : public Drive {
  public:
    // `root` must be an existing directory; it is taken in canonical form.
    static std::shared_ptr<HostFolderDrive> open(const std::filesystem::path& root,
                                                 std::string& error);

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

  private:
    explicit HostFolderDrive(std::filesystem::path root) : root_(std::move(root)) {}
    // The host name of `path`: existing components in their host spelling, a missing last one
    // in DOS form. 3 when a directory on the way is missing or is a file.
    uint16_t hostName(const DosPath& path, std::filesystem::path& host, DriveNode& node);
    uint16_t fail(const std::filesystem::path& host, int err, uint16_t notFound);

    std::filesystem::path root_;
};

// The host's owner-write bit is the DOS read-only attribute.
bool hostReadOnly(const std::filesystem::path& path);

} // namespace kz
