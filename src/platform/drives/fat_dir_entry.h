// A FAT directory entry: 32 bytes, in the fixed root area or in a directory's clusters.
//
// Layout (offsets in bytes, values little-endian):
//    0   8  base name    upper case, space-padded; the first byte also marks the slot:
//                          00h  unused, and so is every slot after it
//                          E5h  deleted (a name that starts with E5h is stored with 05h)
//                          2Eh  "." or "..", the links of a subdirectory
//    8   3  extension    upper case, space-padded
//   11   1  attributes   01h read-only, 02h hidden, 04h system, 08h volume label,
//                        10h directory, 20h archive; 0Fh: a piece of a long name, not a file
//   12   2  reserved, creation time (tenths of seconds)
//   14   2  creation time   hour << 11 | minute << 5 | second / 2
//   16   2  creation date   (year - 1980) << 9 | month << 5 | day
//   18   2  last access date
//   20   2  first cluster, high 16 bits (FAT32; zero on FAT12 and FAT16)
//   22   2  time written
//   24   2  date written
//   26   2  first cluster (low 16 bits); 0 for an empty file
//   28   4  size in bytes; 0 for a directory
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/byte_order.h"

namespace kz::fat {

inline constexpr uint32_t entryBytes = 32;
namespace entry {
inline constexpr size_t name = 0;
inline constexpr size_t attributes = 11;
inline constexpr size_t createdTime = 14;
inline constexpr size_t createdDate = 16;
inline constexpr size_t accessDate = 18;
inline constexpr size_t clusterHigh = 20;
inline constexpr size_t writtenTime = 22;
inline constexpr size_t writtenDate = 24;
inline constexpr size_t cluster = 26;
inline constexpr size_t size = 28;
} // namespace entry

inline constexpr uint8_t readOnly = 0x01;
inline constexpr uint8_t volumeLabel = 0x08;
inline constexpr uint8_t directory = 0x10;
inline constexpr uint8_t archive = 0x20;
inline constexpr uint8_t longName = 0x0F;
inline constexpr uint8_t deleted = 0xE5;
// Stands for E5h as the first byte of a name, which would otherwise mark the slot deleted.
inline constexpr uint8_t deletedStandIn = 0x05;

// A number as messages about FAT structures give it: "0FFF0h", "83h", "06h" (at least
// `digits` digits, a leading 0 before a letter).
std::string hexValue(uint32_t v, int digits = 1);

// The bytes up to the last one that is not a space.
std::string trimmed(const uint8_t* p, size_t n);

// "KZ.EXE" as the 11 bytes of a directory entry; false when it is no 8.3 name.
bool toField(const std::string& name, uint8_t field[11]);
// The entry's name in DOS form ("KZ1.PRG", "FONTS"); empty for a blank name.
std::string fromField(const uint8_t* e);
// Whether the entry's name is `field` (as toField makes it), whatever the case it is stored in.
bool sameName(const uint8_t* e, const uint8_t field[11]);

inline bool isDotEntry(const uint8_t* e) {
    return e[0] == '.';
}
// Slots that are no file or directory of the listing: deleted ones, the volume label (whose
// bit long-name pieces, attributes 0Fh, carry too), "." and "..".
inline bool isHidden(const uint8_t* e) {
    return e[0] == deleted || (e[entry::attributes] & volumeLabel) || isDotEntry(e);
}

// The entry's first cluster; the high half counts on FAT32 only (FAT12 and FAT16 volumes of
// other systems keep other data there).
uint32_t firstCluster(const uint8_t* e, bool fat32);
// Sets the low half, and on FAT32 the high one.
void setFirstCluster(uint8_t* e, uint32_t cluster, bool fat32);
inline uint32_t fileSize(const uint8_t* e) {
    return le32(e + entry::size);
}

// The local time now as DOS keeps it in directory entries.
void dosNow(uint16_t& date, uint16_t& time);
// A fresh entry: name, attributes, first cluster, created and written now.
void newEntry(uint8_t (&raw)[32], const uint8_t (&field)[11], uint8_t attributes, uint32_t cluster,
              bool fat32);

} // namespace kz::fat
