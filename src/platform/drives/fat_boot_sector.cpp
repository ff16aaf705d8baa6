#include "platform/drives/fat_boot_sector.h"

#include "platform/byte_order.h"
#include "platform/drives/fat_dir_entry.h"

namespace kz {

namespace {

constexpr uint32_t kMaxFat12Clusters = 4084;
constexpr uint32_t kMaxFat16Clusters = 65524;

bool powerOfTwo(uint32_t v) {
    return v != 0 && (v & (v - 1)) == 0;
}

} // namespace

bool parseBootSector(const uint8_t (&boot)[512], FatGeometry& g, std::string& why) {
    namespace bs = bootsector;
    uint32_t bps = le16(boot + bs::bytesPerSector);
    uint32_t spc = boot[bs::sectorsPerCluster];
    uint32_t reserved = le16(boot + bs::reservedSectors);
    uint32_t fats = boot[bs::fatCount];
    uint32_t rootEntries = le16(boot + bs::rootEntries);
    uint64_t total = le16(boot + bs::totalSectors16);
    uint8_t media = boot[bs::media];
    uint32_t fatSectors = le16(boot + bs::fatSectors16);
    if (total == 0) total = le32(boot + bs::totalSectors32);

    if (bps < 512 || bps > 4096 || !powerOfTwo(bps)) {
        why = "bad boot sector: " + std::to_string(bps) + " bytes per sector";
        return false;
    }
    if (!powerOfTwo(spc) || bps * spc > 65536) {
        why = "bad boot sector: " + std::to_string(spc) + " sectors per cluster";
        return false;
    }
    if (reserved == 0 || fats == 0 || fats > 4) {
        why = "bad boot sector: " + std::to_string(reserved) + " reserved sectors, " +
              std::to_string(fats) + " FATs";
        return false;
    }
    if (media != 0xF0 && media < 0xF8) {
        why = "bad boot sector: media descriptor " + std::to_string(media);
        return false;
    }
    if (fatSectors == 0 || rootEntries == 0) {
        why = "a FAT32 volume (only FAT12 and FAT16 are supported)";
        return false;
    }
    uint64_t rootSectors = (static_cast<uint64_t>(rootEntries) * fat::entryBytes + bps - 1) / bps;
    uint64_t firstData = reserved + static_cast<uint64_t>(fats) * fatSectors + rootSectors;
    if (total == 0 || firstData >= total) {
        why = "bad boot sector: the FATs and the root directory do not fit in the volume";
        return false;
    }
    uint64_t clusters = (total - firstData) / spc;
    if (clusters == 0) {
        why = "bad boot sector: no room for data clusters";
        return false;
    }
    if (clusters > kMaxFat16Clusters) {
        why = "a FAT32 volume (only FAT12 and FAT16 are supported)";
        return false;
    }
    FatKind kind = clusters <= kMaxFat12Clusters ? FatKind::fat12 : FatKind::fat16;
    uint64_t fatNeeded = FatTable::bytesFor(kind, clusters);
    if (static_cast<uint64_t>(fatSectors) * bps < fatNeeded) {
        why = "bad boot sector: a FAT of " + std::to_string(fatSectors) + " sectors cannot hold " +
              std::to_string(clusters) + " clusters";
        return false;
    }
    g = FatGeometry{};
    g.kind = kind;
    g.bytesPerSector = bps;
    g.clusterBytes = bps * spc;
    g.fatCopies = fats;
    g.clusterCount = static_cast<uint32_t>(clusters);
    g.totalSectors = total;
    g.fatPosition = static_cast<uint64_t>(reserved) * bps;
    g.fatStride = static_cast<uint64_t>(fatSectors) * bps;
    g.fatBytes = fatNeeded;
    g.rootPosition = (reserved + static_cast<uint64_t>(fats) * fatSectors) * bps;
    g.rootBytes = rootEntries * fat::entryBytes;
    g.dataPosition = firstData * bps;
    if (boot[bs::extendedSignature] == bs::extendedSignatureValue) {
        std::string label = fat::trimmed(boot + bs::volumeLabel, 11);
        if (label != "NO NAME") g.bootLabel = label;
    }
    return true;
}

} // namespace kz
