// Layout of the program archive: one byte stream cut into volumes KZ1.PRG, KZ2.PRG, ... (or
// KZA.PRG, KZB.PRG, ...), each volume continuing the stream where the previous one ended.
//
//   archive header   4 bytes   totalLength: signed 32-bit, little-endian; the stream ends once
//                              this many bytes have been read (checked after each member)
//   member header   26 bytes   name (13: up to 12 characters, NUL), 9 bytes free for the
//                              builder, packedSize (signed 32-bit, little-endian)
//   packed data                packedSize bytes in the implode format (see explode.h), exactly
//                              the stream up to its end code
//   ... further members, back to back
//
// Our builder fills the 9 free bytes with the member's integrity data, which the reader
// checks when it is there:
//   13  4 bytes   expanded size, little-endian, with bit 31 set as the marker
//   17  4 bytes   CRC-32 of the expanded data (the zlib/PNG polynomial), little-endian
//   21  1 byte    check: integrityCheckBase XOR the eight bytes before it
// Archives from elsewhere, and those of our earlier builder (expanded size only, bit 31 clear,
// the last five bytes zero), fail the marker and are read as before, unverified.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/byte_order.h"

namespace kz {

inline constexpr uint16_t archiveHeaderSize = 4;
inline constexpr uint16_t memberHeaderSize = 26;
inline constexpr uint16_t memberNameField = 13;

struct MemberHeader {
    char name[memberNameField];
    uint8_t integrity[9]; // free for the builder: ours keeps MemberIntegrity here
    uint8_t packedSize[4];

    // The text before the first NUL; empty when the field holds none.
    std::string_view memberName() const {
        for (uint16_t i = 0; i < memberNameField; ++i)
            if (name[i] == '\0') return {name, i};
        return {name, 0};
    }
    int32_t packedSizeValue() const { return littleEndian32(packedSize); }

    static int32_t littleEndian32(const uint8_t* p) { return static_cast<int32_t>(le32(p)); }
};
static_assert(sizeof(MemberHeader) == memberHeaderSize);

inline constexpr uint8_t integrityCheckBase = 0x5A;
inline constexpr uint32_t integrityMarkerBit = 0x80000000u;
// The largest expanded size the integrity data can state.
inline constexpr uint32_t integrityMaxSize = integrityMarkerBit - 1;

struct MemberIntegrity {
    bool present = false;
    uint32_t expandedSize = 0;
    uint32_t crc = 0;
};

inline MemberIntegrity readIntegrity(const MemberHeader& h) {
    const uint8_t* p = h.integrity;
    uint8_t check = integrityCheckBase;
    for (int i = 0; i < 8; ++i)
        check ^= p[i];
    const auto size = static_cast<uint32_t>(MemberHeader::littleEndian32(p));
    if (check != p[8] || (size & integrityMarkerBit) == 0) return {};
    return {true, size & ~integrityMarkerBit,
            static_cast<uint32_t>(MemberHeader::littleEndian32(p + 4))};
}

// Stores the integrity data; `expandedSize` at most integrityMaxSize.
inline void writeIntegrity(MemberHeader& h, uint32_t expandedSize, uint32_t crc) {
    uint8_t* p = h.integrity;
    const uint32_t size = expandedSize | integrityMarkerBit;
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<uint8_t>(size >> (8 * i));
        p[4 + i] = static_cast<uint8_t>(crc >> (8 * i));
    }
    uint8_t check = integrityCheckBase;
    for (int i = 0; i < 8; ++i)
        check ^= p[i];
    p[8] = check;
}

// Whether a member's name can be created as a file in its target directory and nowhere
// else: not empty, no drive, no directory part, not "." or "..". The names come from the
// archive, which is outside input.
inline bool isPlainMemberName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    return name.find_first_of(":\\/") == std::string_view::npos;
}

} // namespace kz
