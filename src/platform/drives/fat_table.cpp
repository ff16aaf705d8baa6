/*
 * Reads and changes the cluster entries of a FAT kept as raw bytes in its on-disk packing. get and
 * set turn a cluster number into a byte position for each width, and allocation and chain freeing
 * are built on them. set is the one place where entries change, so it alone keeps the free count
 * and the record of changed blocks in step with the bytes. The owner writes the dirtyRanges to the
 * medium and then calls markWritten; until then the same blocks are reported again.
 */
#include "platform/drives/fat_table.h"

#include <algorithm>

#include "platform/byte_order.h"

namespace kz {

namespace {

constexpr uint32_t kFat32Mask = 0x0FFFFFFF;

} // namespace

FatTable::FatTable(FatKind kind, uint32_t clusterCount, uint32_t usable, std::vector<uint8_t> bytes)
    : kind_(kind), clusterCount_(clusterCount), usable_(std::min(usable, clusterCount)),
      bytes_(std::move(bytes)) {
    // Counts only clusters that allocate can hand out; those beyond the medium stay out of the
    // free count even when their entries are 0.
    for (uint32_t c = 2; c < usable_ + 2; ++c)
        if (get(c) == 0) ++free_;
}

uint64_t FatTable::bytesFor(FatKind kind, uint64_t clusterCount) {
    switch (kind) {
    // Two entries share three bytes, and half a byte rounds up: 2847 clusters make 2849 entries,
    // (8547 + 1) / 2 = 4274 bytes.
    case FatKind::fat12: return ((clusterCount + 2) * 3 + 1) / 2;
    case FatKind::fat16: return (clusterCount + 2) * 2;
    case FatKind::fat32: return (clusterCount + 2) * 4;
    }
    return 0;
}

uint32_t FatTable::endFrom() const {
    switch (kind_) {
    case FatKind::fat12: return 0xFF8;
    case FatKind::fat16: return 0xFFF8;
    case FatKind::fat32: return 0x0FFFFFF8;
    }
    return 0;
}

uint32_t FatTable::endMark() const {
    switch (kind_) {
    case FatKind::fat12: return 0xFFF;
    case FatKind::fat16: return 0xFFFF;
    case FatKind::fat32: return 0x0FFFFFFF;
    }
    return 0;
}

uint32_t FatTable::get(uint32_t cluster) const {
    switch (kind_) {
    case FatKind::fat12: {
        // Entry c starts at byte 1.5 * c. Bytes 34h 12h read as 1234h: an even cluster takes the
        // low 12 bits, 234h, an odd one the high 12, 123h.
        size_t at = cluster + cluster / 2u;
        if (at + 1 >= bytes_.size()) return 0xFF7;
        uint16_t v = le16(bytes_.data() + at);
        return (cluster & 1) ? static_cast<uint32_t>(v >> 4) : static_cast<uint32_t>(v & 0x0FFF);
    }
    case FatKind::fat16: {
        size_t at = 2u * static_cast<size_t>(cluster);
        if (at + 1 >= bytes_.size()) return 0xFFF7;
        return le16(bytes_.data() + at);
    }
    case FatKind::fat32: {
        size_t at = 4u * static_cast<size_t>(cluster);
        if (at + 3 >= bytes_.size()) return 0x0FFFFFF7;
        return le32(bytes_.data() + at) & kFat32Mask;
    }
    }
    return 0;
}

void FatTable::touchBlock(size_t block) {
    // Sized on the first change, rounded up to cover a last partial block: 4274 bytes need 9
    // blocks.
    if (dirty_.size() <= block) dirty_.resize((bytes_.size() + dirtyBlock - 1) / dirtyBlock);
    if (dirty_[block]) return;
    dirty_[block] = true;
    ++dirtyCount_;
}

void FatTable::touch(uint64_t from, uint64_t to) {
    // A FAT12 entry may straddle two blocks.
    touchBlock(static_cast<size_t>(from / dirtyBlock));
    // `to` is exclusive, hence the 1: FAT12 cluster 341 takes bytes 511 and 512 and marks blocks 0
    // and 1, while a FAT16 entry at 510 stays in block 0.
    touchBlock(static_cast<size_t>((to - 1) / dirtyBlock));
}

std::vector<std::pair<uint64_t, uint64_t>> FatTable::dirtyRanges() const {
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    for (size_t b = 0; b < dirty_.size();) {
        if (!dirty_[b]) {
            ++b;
            continue;
        }
        size_t end = b;
        while (end < dirty_.size() && dirty_[end])
            ++end;
        // Neighbouring blocks become one range, cut at the table's end: blocks 7 and 8 of a
        // 4274-byte table give [3584, 4274).
        ranges.emplace_back(uint64_t{b} * dirtyBlock,
                            std::min<uint64_t>(uint64_t{end} * dirtyBlock, bytes_.size()));
        b = end;
    }
    return ranges;
}

void FatTable::markWritten() {
    dirty_.assign(dirty_.size(), false);
    dirtyCount_ = 0;
}

void FatTable::set(uint32_t cluster, uint32_t value) {
    if (!inVolume(cluster)) return;
    // The old value must be read before the bytes change, or the free count could not follow.
    bool wasFree = get(cluster) == 0, nowFree = value == 0;
    if (cluster < usable_ + 2 && wasFree != nowFree) {
        if (nowFree)
            ++free_;
        else
            --free_;
    }
    switch (kind_) {
    case FatKind::fat12: {
        size_t at = cluster + cluster / 2u;
        uint8_t* p = bytes_.data() + at;
        if (cluster & 1) {
            // The low half of this byte belongs to the cluster before. Writing ABCh puts C in the
            // high half here and ABh in the next byte.
            p[0] = static_cast<uint8_t>((p[0] & 0x0F) | ((value << 4) & 0xF0));
            p[1] = static_cast<uint8_t>(value >> 4);
        } else {
            p[0] = static_cast<uint8_t>(value);
            p[1] = static_cast<uint8_t>((p[1] & 0xF0) | ((value >> 8) & 0x0F));
        }
        touch(at, at + 2);
        break;
    }
    case FatKind::fat16: {
        size_t at = 2u * static_cast<size_t>(cluster);
        putLe16(bytes_.data() + at, static_cast<uint16_t>(value));
        touch(at, at + 2);
        break;
    }
    case FatKind::fat32: {
        // The top four bits belong to no cluster number and stay as they were.
        size_t at = 4u * static_cast<size_t>(cluster);
        uint32_t old = le32(bytes_.data() + at);
        putLe32(bytes_.data() + at, (old & ~kFat32Mask) | (value & kFat32Mask));
        touch(at, at + 4);
        break;
    }
    }
}

uint32_t FatTable::allocate() {
    if (free_ == 0) return 0;
    uint32_t limit = usable_ + 2;
    // The start may be a hint read from the medium, so a value outside the usable clusters falls
    // back to 2.
    if (next_ < 2 || next_ >= limit) next_ = 2;
    for (uint32_t i = 0; i < usable_; ++i) {
        uint32_t c = next_ + i;
        // Wraps to cluster 2: with 10 usable clusters and a start at 9, the search runs 9, 10, 11,
        // 2, 3 and on.
        if (c >= limit) c -= usable_;
        if (get(c) != 0) continue;
        set(c, endMark());
        next_ = c + 1 < limit ? c + 1 : 2;
        return c;
    }
    return 0;
}

void FatTable::freeChain(uint32_t first) {
    uint32_t cluster = first;
    // A freed cluster reads as free, so a loop ends where it closes; the count bounds the rest.
    for (uint32_t steps = 0; inVolume(cluster) && steps < clusterCount_; ++steps) {
        // Read before the entry is cleared, which loses the link.
        uint32_t next = get(cluster);
        if (next == 0) return;
        set(cluster, 0);
        if (isEnd(next)) return;
        cluster = next;
    }
}

} // namespace kz
