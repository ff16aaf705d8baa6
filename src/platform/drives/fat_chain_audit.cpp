// The chain audit: before the first change, every cluster chain of the volume is followed
// once, so that no change can free or overwrite what another file holds.
#include "platform/drives/fat_volume.h"

#include <vector>

#include "platform/drives/fat_dir_entry.h"

namespace kz {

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
    std::vector<Dir> pending{Dir{}};
    std::string damage;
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
