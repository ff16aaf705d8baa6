// A FAT disk image as a write-protected DOS drive.
#pragma once

#include <memory>

#include "platform/drives/drive.h"
#include "platform/drives/fat_image.h"

namespace kz {

// Holds no state besides the image, so several drives can share one. A file opened from it has its
// own reference and may outlive the drive.
class FatImageDrive : public Drive {
  public:
    explicit FatImageDrive(std::shared_ptr<const FatImage> image) : image_(std::move(image)) {}

    std::string describe() const override { return image_->file().string(); }

    uint16_t lookup(const DosPath& path, DriveNode& node) override;
    uint16_t open(const DosPath& path, OpenMode mode, std::unique_ptr<DriveFile>& out) override;
    uint16_t create(const DosPath& path, std::unique_ptr<DriveFile>& out) override;
    uint16_t erase(const DosPath& path) override;
    uint16_t rename(const DosPath& from, const DosPath& to) override;
    uint16_t makeDirectory(const DosPath& path) override;
    uint16_t removeDirectory(const DosPath& path) override;
    uint16_t list(const DosPath& directory, std::vector<DriveEntry>& entries) override;
    std::string fileIdentity(const DosPath& path) override;

  private:
    // Shared first step of the path calls; returns a DOS error, or 0 with `exists` telling whether
    // the entry is there.
    uint16_t find(const DosPath& path, FatEntry& entry, bool& exists);
    // Must not be null: every call on the drive goes through it.
    std::shared_ptr<const FatImage> image_;
};

} // namespace kz
