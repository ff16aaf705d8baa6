// An ISO 9660 CD image as a read-only drive. Names come from the primary volume descriptor's
// directory records, with the ";1" version cut off; a name that does not fit DOS's 8.3 form is
// not shown, as a DOS CD-ROM driver of the time would not reach it either. Every record is
// checked against the image's size before it is used: a directory or file that lies outside it
// reads as a fault (DOS error 30).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/drives/block_device.h"
#include "platform/drives/read_only_drive.h"

namespace kz {

// Whether the device holds an ISO 9660 volume (its first volume descriptor is where it should be).
bool looksLikeIso9660(BlockDevice& device);

class Iso9660Drive : public ReadOnlyDrive {
  public:
    // nullptr with a reason when the image has no usable primary volume descriptor.
    static std::shared_ptr<Iso9660Drive> open(std::shared_ptr<BlockDevice> device,
                                              std::string& error);

    std::string describe() const override { return device_->describe(); }
    std::string label() const override { return label_; }

  protected:
    uint16_t find(const DosPath& path, Node& node, bool& exists) override;
    uint16_t openNode(const Node& node, std::unique_ptr<DriveFile>& out) override;
    uint16_t listNode(const Node& directory, std::vector<DriveEntry>& entries) override;
    std::string mediumIdentity() const override { return "iso:" + device_->identity(); }

  private:
    struct Record {
        std::string name; // DOS form
        bool directory = false;
        uint32_t extent = 0; // first logical block
        uint32_t size = 0;
    };
    struct Directory {
        std::vector<Record> records;                    // in recorded order
        std::unordered_map<std::string, size_t> byName; // index into records
    };
    explicit Iso9660Drive(std::shared_ptr<BlockDevice> device) : device_(std::move(device)) {}
    // The parsed directory at `extent`, from the cache when it was read before.
    uint16_t directory(uint32_t extent, uint32_t size, std::shared_ptr<const Directory>& out);
    uint16_t readDirectory(uint32_t extent, uint32_t size, Directory& out);
    static Node nodeOf(const Record& r);

    std::shared_ptr<BlockDevice> device_;
    uint32_t blockBytes_ = 2048;
    Record root_;
    std::string label_;
    // Directories parsed lately, keyed by extent and size; dropped all at once past a bound.
    std::unordered_map<uint64_t, std::shared_ptr<const Directory>> cache_;
    uint64_t cachedBytes_ = 0;
};

} // namespace kz
