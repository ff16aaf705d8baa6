// The audit of a volume opened for writing: it must lie inside its partition and its image
// file, its FAT copies agree, every FAT entry hold a value a chain can hold, and every cluster
// chain be sound, so that no change can free or overwrite what another file holds, or write
// where the volume does not reach. A volume that fails is refused for writing when it is
// opened; write-protected, it is read as it is.
#include "platform/drives/fat_volume.h"

#include <algorithm>
#include <vector>

#include "platform/drives/fat_dir_entry.h"

namespace kz {

std::string FatVolume::writeRefusal() const {
    const uint64_t claimed = geometry_.volumeBytes();
    const uint64_t fileRoom = device_->size() - volumeOffset_;
    if (partition_ != 0 && room_ < claimed && room_ < fileRoom)
        return "its boot sector gives the volume " + std::to_string(geometry_.totalSectors) +
               " sectors (" + std::to_string(claimed) + " bytes), more than partition " +
               std::to_string(partition_) + " holds (" + std::to_string(room_ / 512) +
               " sectors, " + std::to_string(room_) +
               " bytes); it is not written, so that nothing past the partition is touched (with "
               ":ro it "
               "is read write-protected)";
    if (fileRoom < claimed)
        return "the image file is shorter than its volume: " + std::to_string(fileRoom) + " bytes" +
               (volumeOffset_ ? " from the volume's start" : "") + ", the boot sector " +
               std::to_string(claimed) +
               "; it is not written (was it cut short?; with :ro it is read write-protected)";
    std::string damage = tableDamage();
    if (damage.empty()) damage = chainDamage();
    if (damage.empty()) return {};
    return "the image is damaged: " + damage +
           "; it is not written (check it with fsck.fat; with :ro it is read write-protected)";
}

std::string FatVolume::tableDamage() const {
    // Entries 0 and 1 hold the media byte and flags, which systems set apart in each copy.
    const size_t from = static_cast<size_t>(FatTable::bytesFor(kind(), 0));
    const std::vector<uint8_t>& first = table_.bytes();
    std::vector<uint8_t> copy(first.size());
    for (uint32_t i = 1; i < geometry_.fatCopies; ++i) {
        if (readVolume(geometry_.fatPosition + i * geometry_.fatStride, copy.data(), copy.size()))
            return "FAT copy " + std::to_string(i + 1) + " cannot be read";
        if (std::equal(first.begin() + from, first.end(), copy.begin() + from)) continue;
        FatTable other(kind(), clusterCount(), 0, copy);
        for (uint32_t c = 2; c < clusterCount() + 2; ++c)
            if (other.get(c) != table_.get(c))
                return "FAT copies that differ (cluster " + std::to_string(c) + ": " +
                       fat::hexValue(table_.get(c)) + " in the first, " +
                       fat::hexValue(other.get(c)) + " in copy " + std::to_string(i + 1) + ")";
    }
    const uint32_t bad = table_.endMark() - 8;
    for (uint32_t c = 2; c < clusterCount() + 2; ++c) {
        uint32_t v = table_.get(c);
        if (v == 0 || v == bad || table_.isEnd(v) || table_.inVolume(v)) continue;
        return "a FAT entry that names no cluster (cluster " + std::to_string(c) + " holds " +
               fat::hexValue(v) + ", the volume has " + std::to_string(clusterCount()) + ")";
    }
    return {};
}

std::string FatVolume::chainDamage() const {
    // Which chain holds each cluster (0: none yet). Every step marks a cluster, so all the
    // chains together take at most as many steps as the volume has clusters.
    std::vector<uint32_t> owner(geometry_.clusterCount + 2, 0);
    uint32_t chains = 0;
    auto follow = [&](uint32_t first, uint64_t& length) -> std::string {
        const uint32_t me = ++chains;
        length = 0;
        for (uint32_t cluster = first;;) {
            if (!table_.inVolume(cluster)) return "a cluster chain that leaves the volume";
            if (owner[cluster] == me) return "a cluster chain that loops";
            if (owner[cluster] != 0) return "cross-linked clusters";
            owner[cluster] = me;
            ++length;
            uint32_t next = table_.get(cluster);
            if (table_.isEnd(next)) return {};
            if (next == 0) return "a cluster chain that runs into a free cluster";
            cluster = next;
        }
    };
    std::vector<Dir> pending{rootDir()};
    std::string damage;
    // FAT32's root directory is a chain like any other.
    if (isFat32()) {
        uint64_t length = 0;
        damage = follow(geometry_.rootCluster, length);
    }
    while (!pending.empty() && damage.empty()) {
        Dir dir = pending.back();
        pending.pop_back();
        uint16_t err = scan(dir, [&](uint64_t, const uint8_t* e) {
            if (e[0] == 0) return false;
            if (fat::isHidden(e)) return true;
            const bool isDir = (e[fat::entry::attributes] & fat::directory) != 0;
            const uint32_t first = clusterOf(e);
            const uint64_t needed =
                isDir ? 0
                      : (fat::fileSize(e) + uint64_t{geometry_.clusterBytes} - 1) /
                            geometry_.clusterBytes;
            uint64_t length = 0;
            // A directory without clusters holds nothing to free, and cannot be entered.
            if (first != 0) damage = follow(first, length);
            if (damage.empty() && length < needed) damage = "a file larger than its cluster chain";
            if (damage.empty() && isDir && first != 0) pending.push_back(Dir{false, first});
            return damage.empty();
        });
        if (err && damage.empty()) damage = "a directory that cannot be read";
    }
    return damage;
}

} // namespace kz
