/*
 * Decodes a FAT volume's boot sector into a FatGeometry, or refuses it with the reason in `why`.
 * The raw fields are checked in dependency order: sector and cluster sizes before they serve as
 * divisors, the layout before the cluster count is derived from it. That count alone decides the
 * FAT kind, and the fields must then agree with it. Positions come out in bytes from the start of
 * the volume. The FAT32 checks run after `g` has been filled, so its contents count only when the
 * result is true.
 */
#include "platform/drives/fat_boot_sector.h"

#include "platform/byte_order.h"
#include "platform/drives/fat_dir_entry.h"

namespace kz {

namespace {

// The last count of each kind: 4084 clusters are FAT12, 4085 are FAT16, and 65525 are FAT32.
constexpr uint32_t kMaxFat12Clusters = 4084;
constexpr uint32_t kMaxFat16Clusters = 65524;
// FAT32 numbers clusters with 28 bits, the top values marking bad clusters and chain ends.
constexpr uint64_t kMaxFat32Clusters = 0x0FFFFFF5;
// The FAT is held in memory: 64 MB of it covers 16 million clusters (a 512 GB volume of 32 KB
// clusters).
constexpr uint64_t kMaxFatBytes = 64ull << 20;

// Clearing the lowest set bit leaves zero only for a power of two; zero itself is excluded because
// the caller divides by these values.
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
    // A zero 16-bit count means that the sector total stands in the 32-bit field.
    if (total == 0) total = le32(boot + bs::totalSectors32);

    if (bps < 512 || bps > 4096 || !powerOfTwo(bps)) {
        why = "bad boot sector: " + std::to_string(bps) + " bytes per sector";
        return false;
    }
    // A cluster holds at most 64 KB: 128 sectors of 512 bytes pass, 128 of 1024 do not. The
    // product cannot overflow, being at most 4096 * 255.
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
    // FAT32 keeps no fixed root directory, and counts its FAT sectors with 32 bits.
    const bool fat32Fields = fatSectors == 0 && rootEntries == 0;
    if (fat32Fields) {
        fatSectors = le32(boot + bs::fatSectors32);
        if (le16(boot + bs::version32) != 0) {
            why = "a FAT32 volume of version " + std::to_string(le16(boot + bs::version32)) +
                  " (only version 0 exists)";
            return false;
        }
    }
    // Also refuses a mix of the two layouts, where just one of the 16-bit FAT size and the root
    // entry count is zero.
    if (fatSectors == 0 || (rootEntries == 0 && !fat32Fields)) {
        why = "bad boot sector: " + std::to_string(fatSectors) + " sectors per FAT, " +
              std::to_string(rootEntries) + " root directory entries";
        return false;
    }
    // Rounded up to whole sectors: 224 entries of 32 bytes fill 14 sectors of 512. With 1 reserved
    // sector and 2 FATs of 9, data starts at sector 33.
    uint64_t rootSectors = (static_cast<uint64_t>(rootEntries) * fat::entryBytes + bps - 1) / bps;
    uint64_t firstData = reserved + static_cast<uint64_t>(fats) * fatSectors + rootSectors;
    // Without this check the unsigned subtraction below would wrap around to a huge cluster count.
    if (total == 0 || firstData >= total) {
        why = "bad boot sector: the FATs and the root directory do not fit in the volume";
        return false;
    }
    // Sectors left over at the end that do not fill a cluster are dropped.
    uint64_t clusters = (total - firstData) / spc;
    if (clusters == 0) {
        why = "bad boot sector: no room for data clusters";
        return false;
    }
    FatKind kind = clusters <= kMaxFat12Clusters   ? FatKind::fat12
                   : clusters <= kMaxFat16Clusters ? FatKind::fat16
                                                   : FatKind::fat32;
    if ((kind == FatKind::fat32) != fat32Fields) {
        why = "bad boot sector: " + std::to_string(clusters) + " clusters, but the fields of " +
              (fat32Fields ? "FAT32" : "FAT12 or FAT16");
        return false;
    }
    if (clusters > kMaxFat32Clusters) {
        why = "bad boot sector: " + std::to_string(clusters) + " clusters, more than FAT32 counts";
        return false;
    }
    uint64_t fatNeeded = FatTable::bytesFor(kind, clusters);
    if (static_cast<uint64_t>(fatSectors) * bps < fatNeeded) {
        why = "bad boot sector: a FAT of " + std::to_string(fatSectors) + " sectors cannot hold " +
              std::to_string(clusters) + " clusters";
        return false;
    }
    if (fatNeeded > kMaxFatBytes) {
        why = "a FAT of " + std::to_string(fatNeeded) + " bytes (at most " +
              std::to_string(kMaxFatBytes) + " are read)";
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
    // The stride is the FAT's full size on the medium, which may exceed the bytes its clusters
    // need.
    g.fatStride = static_cast<uint64_t>(fatSectors) * bps;
    g.fatBytes = fatNeeded;
    g.rootPosition = (reserved + static_cast<uint64_t>(fats) * fatSectors) * bps;
    g.rootBytes = rootEntries * fat::entryBytes;
    g.dataPosition = firstData * bps;
    size_t signature = bs::extendedSignature, label = bs::volumeLabel;
    if (kind == FatKind::fat32) {
        signature = bs::extendedSignature32;
        label = bs::volumeLabel32;
        g.rootCluster = le32(boot + bs::rootCluster32);
        uint32_t info = le16(boot + bs::fsInfoSector32);
        // 0 and 0xFFFF stand for no FSInfo sector; one outside the reserved area is ignored rather
        // than refused.
        if (info != 0 && info != 0xFFFF && info < reserved)
            g.fsInfoPosition = static_cast<uint64_t>(info) * bps;
        // Bit 7 turns mirroring off, and the low four bits then name the active FAT: 0x81 selects
        // the second copy, one stride further on.
        uint16_t flags = le16(boot + bs::flags32);
        g.mirrored = (flags & 0x80) == 0;
        g.activeFat = flags & 0x0F;
        if (!g.mirrored && g.activeFat >= fats) {
            why = "bad boot sector: FAT " + std::to_string(g.activeFat) + " is the active one of " +
                  std::to_string(fats);
            return false;
        }
        if (!g.mirrored) {
            // Only the active copy is read and written.
            g.fatPosition += g.activeFat * g.fatStride;
            g.fatCopies = 1;
        }
        // Data clusters are numbered from 2, so the last valid one is clusters + 1.
        if (g.rootCluster < 2 || g.rootCluster >= clusters + 2) {
            why = "bad boot sector: the root directory starts at cluster " +
                  std::to_string(g.rootCluster) + " of " + std::to_string(clusters);
            return false;
        }
    }
    // The label field exists only when the extended signature is present; "NO NAME" is the
    // customary filler for a volume without a label.
    if (boot[signature] == bs::extendedSignatureValue) {
        std::string text = fat::trimmed(boot + label, 11);
        if (text != "NO NAME") g.bootLabel = text;
    }
    return true;
}

} // namespace kz
