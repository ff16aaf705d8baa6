// The partition table of a hard-disk image: the master boot record in its first sector, and
// the chain of extended boot records inside an extended partition.
//
// Layout of a boot record (offsets in bytes, values little-endian):
//     0  446  boot code
//   446   64  four entries of 16 bytes:
//               0  1  status (80h: active)
//               1  3  first sector as cylinder, head, sector (not used: the LBA below counts)
//               4  1  type: 00h unused; 05h, 0Fh (85h) an extended partition; EEh the
//                     protective entry of a GPT disk
//               5  3  last sector as cylinder, head, sector (not used)
//               8  4  first sector (LBA, 512-byte sectors)
//              12  4  sector count
//   510    2  55h AAh
// In the master boot record the entries are partitions 1 to 4, their first sectors counted
// from the disk's start. An extended partition holds a chain of extended boot records, each
// with two entries: the logical partition it describes (first sector counted from this
// record), and the next record (first sector counted from the extended partition's start;
// type 0 ends the chain). Logical partitions are numbered from 5 in chain order, as Linux
// numbers them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/drives/block_device.h"

namespace kz {

struct Partition {
    int number = 0; // 1 to 4 primary, 5 and up logical
    uint8_t type = 0;
    uint64_t firstSector = 0; // from the disk's start
    uint64_t sectors = 0;

    uint64_t offset() const { return firstSector * 512; }
    uint64_t bytes() const { return sectors * 512; }
};

struct PartitionTable {
    bool present = false;              // the first sector ends with 55h AAh
    bool gpt = false;                  // a protective entry, or "EFI PART" in sector 1
    std::vector<Partition> partitions; // the used entries, primary then logical, extended left out
    std::string problem; // what broke off the chain of extended records; empty when nothing did
};

// The table on `device`; `present` false when its first sector bears no signature or cannot be
// read. The chain of extended records is followed at most 128 records far, and never to a
// record already read.
PartitionTable readPartitionTable(BlockDevice& device);

// The partition types a FAT volume is found in: 01h, 04h, 06h, 0Eh (FAT12 and FAT16), 0Bh,
// 0Ch (FAT32); the boot sector decides which.
bool isFatPartitionType(uint8_t type);

} // namespace kz
