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
// FAT32 (rootEntries and fatSectors16 zero) goes on with:
//   36   4  fatSectors32
//   40   2  flags               bit 7: only the FAT numbered in bits 0-3 is kept up to date
//   42   2  version             0
//   44   4  rootCluster         the root directory's first cluster
//   48   2  fsInfoSector        the FSInfo sector (free count and next-free hint), 0 or FFFFh: none
//   50   2  backupBootSector    where a copy of these sectors lies (not written here: the boot
//                               sector never changes)
//   66   1  extendedSignature   29h when serial, label and type follow
//   71  11  volume label
//  510   2  55h AAh             (not required: diskettes of the time often lack it)
//
// The kind is the cluster count's, as the format defines it: up to 4,084 clusters FAT12, up to
// 65,524 FAT16, more FAT32.
//
// Layout of the FSInfo sector of FAT32:
//    0   4  leadSignature       41615252h
//  484   4  structSignature     61417272h
//  488   4  freeCount           free clusters; FFFFFFFFh: unknown
//  492   4  nextFree            where to look for a free cluster first; FFFFFFFFh: unknown
//  508   4  trailSignature      AA550000h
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
inline constexpr size_t fatSectors32 = 36;
inline constexpr size_t flags32 = 40;
inline constexpr size_t version32 = 42;
inline constexpr size_t rootCluster32 = 44;
inline constexpr size_t fsInfoSector32 = 48;
inline constexpr size_t extendedSignature32 = 66;
inline constexpr size_t volumeLabel32 = 71;
} // namespace bootsector

namespace fsinfo {
inline constexpr size_t leadSignature = 0;
inline constexpr size_t structSignature = 484;
inline constexpr size_t freeCount = 488;
inline constexpr size_t nextFree = 492;
inline constexpr size_t trailSignature = 508;
inline constexpr uint32_t leadValue = 0x41615252;
inline constexpr uint32_t structValue = 0x61417272;
inline constexpr uint32_t trailValue = 0xAA550000;
inline constexpr uint32_t unknown = 0xFFFFFFFF;
} // namespace fsinfo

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
    uint64_t rootPosition = 0; // of the fixed root directory (FAT12, FAT16)
    uint32_t rootBytes = 0;
    uint32_t rootCluster = 0;    // the root directory's first cluster (FAT32)
    uint64_t fsInfoPosition = 0; // of the FSInfo sector (FAT32); 0 when there is none
    bool mirrored = true;        // every FAT copy is kept up to date (FAT32 may keep one only)
    uint32_t activeFat = 0;      // the copy that counts when they are not mirrored
    uint64_t dataPosition = 0;   // of cluster 2
    std::string bootLabel;       // the label the extended fields hold; empty for none

    uint64_t volumeBytes() const { return totalSectors * bytesPerSector; }
};

// The geometry `boot` states; false with the reason ("bad boot sector: 3 sectors per
// cluster") when the sector holds no FAT12, FAT16 or FAT32 volume.
bool parseBootSector(const uint8_t (&boot)[512], FatGeometry& geometry, std::string& why);

} // namespace kz
