#include "platform/drives/partition_table.h"

#include "platform/byte_order.h"

namespace kz {

namespace {

constexpr size_t kEntries = 446;
constexpr size_t kEntryBytes = 16;
constexpr size_t kType = 4;
constexpr size_t kFirstSector = 8;
constexpr size_t kSectorCount = 12;

} // namespace

PartitionTable readPartitionTable(BlockDevice& device) {
    PartitionTable table;
    uint8_t mbr[512];
    if (device.read(0, mbr, sizeof mbr)) return table;
    if (mbr[510] != 0x55 || mbr[511] != 0xAA) return table;
    table.present = true;
    for (int i = 0; i < 4; ++i) {
        const uint8_t* e = mbr + kEntries + kEntryBytes * i;
        if (e[kType] == 0) continue;
        table.partitions.push_back(
            Partition{i + 1, e[kType], le32(e + kFirstSector), le32(e + kSectorCount)});
    }
    return table;
}

} // namespace kz
