// The boot sector of a FAT volume: where its FATs, root directory and clusters lie.
//
// Layout (offsets in bytes, values little-endian):
//    0   3  jump to the boot code
//    3   8  OEM name (not used)
//   11   2  bytesPerSector      512 .. 4096, a power of two
//   13   1  sectorsPerCluster   a power of two; a cluster holds at most 64 KB
//   14   2  reservedSectors     before the first FAT, the boot sector among them; at least 1
//   16   1  fatCount            copies of the FAT, 1 .. 4
//   17   2  rootEntries         32-byte slots of the fixed root directory; 0 on FAT32
//   19   2  totalSectors16      the volume's sectors; 0: see totalSectors32
//   21   1  media               F0h or F8h .. FFh
//   22   2  fatSectors16        sectors of one FAT copy; 0 on FAT32
//   24   8  sectors per track, heads, hidden sectors (not used)
//   32   4  totalSectors32
// FAT12 and FAT16 go on with:
//   38   1  extendedSignature   29h when serial, label and type follow
//   39   4  serial number
//   43  11  volume label        space-padded; "NO NAME" for none
//   54   8  file system type    (not trusted: the cluster count decides)
//  510   2  55h AAh             (not required: diskettes of the time often lack it)
//
// The kind is the cluster count's, as the format defines it: up to 4,084 clusters FAT12, up to
// 65,524 FAT16, more FAT32 (which this volume does not know).
#pragma once

#include <cstdint>
#include <string>

#include "platform/drives/fat_table.h"

namespace kz {

namespace bootsector {
inline constexpr size_t bytesPerSector = 11;
inline constexpr size_t sectorsPerCluster = 13;
inline constexpr size_t reservedSectors = 14;
inline constexpr size_t fatCount = 16;
inline constexpr size_t rootEntries = 17;
inline constexpr size_t totalSectors16 = 19;
inline constexpr size_t media = 21;
inline constexpr size_t fatSectors16 = 22;
inline constexpr size_t totalSectors32 = 32;
inline constexpr size_t extendedSignature = 38;
inline constexpr size_t volumeLabel = 43;
inline constexpr uint8_t extendedSignatureValue = 0x29;
} // namespace bootsector

// A volume's geometry as its boot sector states it; positions in bytes from the volume's start.
struct FatGeometry {
    FatKind kind = FatKind::fat12;
    uint32_t bytesPerSector = 0;
    uint32_t clusterBytes = 0;
    uint32_t fatCopies = 0;
    uint32_t clusterCount = 0;
    uint64_t totalSectors = 0;
    uint64_t fatPosition = 0;  // of the first FAT
    uint64_t fatStride = 0;    // bytes from one FAT copy to the next
    uint64_t fatBytes = 0;     // of one copy, as far as it covers the clusters
    uint64_t rootPosition = 0; // of the fixed root directory
    uint32_t rootBytes = 0;
    uint64_t dataPosition = 0; // of cluster 2
    std::string bootLabel;     // the label the extended fields hold; empty for none

    uint64_t volumeBytes() const { return totalSectors * bytesPerSector; }
};

// The geometry `boot` states; false with the reason ("bad boot sector: 3 sectors per
// cluster") when the sector holds no FAT12 or FAT16 volume.
bool parseBootSector(const uint8_t (&boot)[512], FatGeometry& geometry, std::string& why);

} // namespace kz
