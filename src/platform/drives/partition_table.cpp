/*
 * Reads the partition table of a disk from its raw sectors and gives back what could be found,
 * faults included. The four entries of the first sector are taken first, then the chain of records
 * inside the extended partition, one record a step. Without a readable, signed first sector the
 * table stays empty. A fault later in the chain ends the walk, keeps the partitions found so far
 * and is told in `problem`.
 */
#include "platform/drives/partition_table.h"

#include <set>

#include "platform/byte_order.h"

namespace kz {

namespace {

constexpr size_t kEntries = 446;
constexpr size_t kEntryBytes = 16;
constexpr size_t kType = 4;
constexpr size_t kFirstSector = 8;
constexpr size_t kSectorCount = 12;
constexpr int kMaxLogical = 128;

bool isExtended(uint8_t type) {
    return type == 0x05 || type == 0x0F || type == 0x85;
}

bool readRecord(BlockDevice& device, uint64_t sector, uint8_t (&record)[512]) {
    // The signature is looked at after a successful read, since the buffer is not initialised
    // before.
    return device.read(sector * 512, record, sizeof record) == dosOk && record[510] == 0x55 &&
           record[511] == 0xAA;
}

} // namespace

bool isFatPartitionType(uint8_t type) {
    switch (type) {
    case 0x01:
    case 0x04:
    case 0x06:
    case 0x0B:
    case 0x0C:
    case 0x0E: return true;
    default: return false;
    }
}

PartitionTable readPartitionTable(BlockDevice& device) {
    PartitionTable table;
    uint8_t mbr[512];
    if (!readRecord(device, 0, mbr)) return table;
    table.present = true;
    uint64_t extended = 0, extendedEnd = 0;
    for (int i = 0; i < 4; ++i) {
        const uint8_t* e = mbr + kEntries + kEntryBytes * i;
        const uint8_t type = e[kType];
        if (type == 0) continue;
        if (type == 0xEE) table.gpt = true;
        const uint64_t first = le32(e + kFirstSector), count = le32(e + kSectorCount);
        if (isExtended(type)) {
            // The first extended entry with a start is the one followed; another is neither
            // followed nor listed.
            if (extended == 0 && first != 0) {
                extended = first;
                extendedEnd = first + count;
            }
            continue;
        }
        // Numbered by slot, not by count: with entries 1 and 3 in use the numbers are 1 and 3.
        table.partitions.push_back(Partition{i + 1, type, first, count});
    }
    uint8_t header[512];
    if (device.read(512, header, sizeof header) == dosOk &&
        std::string(reinterpret_cast<const char*>(header), 8) == "EFI PART")
        table.gpt = true;
    if (extended == 0) return table;

    // The chain of extended records: each must lie inside the extended partition, none twice.
    std::set<uint64_t> seen;
    uint64_t record = extended;
    for (int number = 5; number < 5 + kMaxLogical; ++number) {
        if (record < extended || record >= extendedEnd || !seen.insert(record).second) {
            table.problem = "the chain of extended partition records loops or leaves its "
                            "partition at sector " +
                            std::to_string(record);
            return table;
        }
        uint8_t ebr[512];
        if (!readRecord(device, record, ebr)) {
            table.problem = "no extended partition record at sector " + std::to_string(record);
            return table;
        }
        const uint8_t* logical = ebr + kEntries;
        const uint8_t* next = ebr + kEntries + kEntryBytes;
        // An empty entry still uses up its number, and the chain goes on behind it.
        if (logical[kType] != 0)
            table.partitions.push_back(Partition{number, logical[kType],
                                                 record + le32(logical + kFirstSector),
                                                 le32(logical + kSectorCount)});
        if (next[kType] == 0 || !isExtended(next[kType])) return table;
        // Counted from the extended partition, not from this record: 2048 with a link of 4096
        // gives sector 6144.
        record = extended + le32(next + kFirstSector);
    }
    table.problem = "more than " + std::to_string(kMaxLogical) + " logical partitions";
    return table;
}

} // namespace kz
