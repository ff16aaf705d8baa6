// A medium held in memory: a diskette image read out of a container, a decoded ImageDisk image.
// Ranges the medium marks unreadable (sectors recorded with a data error or not recorded at
// all) fail with DOS error 30 when a read touches them. Read-only: there is nowhere to write
// the bytes back to.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/drives/block_device.h"

namespace kz {

class MemoryDevice : public BlockDevice {
  public:
    // `unreadable` holds [begin, end) byte ranges in any order; they may overlap.
    MemoryDevice(std::string describe, std::string identity, std::vector<uint8_t> bytes,
                 std::vector<std::pair<uint64_t, uint64_t>> unreadable = {});
    // Over bytes held elsewhere too (a container's member), without a copy.
    MemoryDevice(std::string describe, std::string identity,
                 std::shared_ptr<const std::vector<uint8_t>> bytes,
                 std::vector<std::pair<uint64_t, uint64_t>> unreadable = {});

    std::string describe() const override { return describe_; }
    std::string identity() const override { return identity_; }
    uint64_t size() const override { return bytes_->size(); }
    uint16_t read(uint64_t offset, void* buffer, size_t count) override;

    const std::vector<uint8_t>& bytes() const { return *bytes_; }
    bool readable(uint64_t offset, uint64_t count) const;

  private:
    std::string describe_;
    std::string identity_;
    std::shared_ptr<const std::vector<uint8_t>> bytes_;
    std::vector<std::pair<uint64_t, uint64_t>> unreadable_; // sorted, merged
};

} // namespace kz
