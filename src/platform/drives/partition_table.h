// The partition table of a hard-disk image: the master boot record in its first sector.
//
// Layout of the master boot record (offsets in bytes, values little-endian):
//     0  446  boot code
//   446   64  four entries of 16 bytes, partitions 1 to 4:
//               0  1  status (80h: active)
//               1  3  first sector as cylinder, head, sector (not used: the LBA below counts)
//               4  1  type (00h: unused entry)
//               5  3  last sector as cylinder, head, sector (not used)
//               8  4  first sector (LBA, 512-byte sectors from the disk's start)
//              12  4  sector count
//   510    2  55h AAh
#pragma once

#include <cstdint>
#include <vector>

#include "platform/drives/block_device.h"

namespace kz {

struct Partition {
    int number = 0; // as Linux numbers it: 1 to 4 for the primary entries
    uint8_t type = 0;
    uint64_t firstSector = 0;
    uint64_t sectors = 0;

    uint64_t offset() const { return firstSector * 512; }
    uint64_t bytes() const { return sectors * 512; }
};

struct PartitionTable {
    bool present = false;              // the first sector ends with 55h AAh
    std::vector<Partition> partitions; // the used entries, in their order
};

// The table on `device`; `present` false when its first sector bears no signature or cannot be
// read.
PartitionTable readPartitionTable(BlockDevice& device);

} // namespace kz
