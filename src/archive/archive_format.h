// Layout of the program archive: one byte stream cut into volumes KZ1.PRG, KZ2.PRG, ... (or
// KZA.PRG, KZB.PRG, ...), each volume continuing the stream where the previous one ended.
//
//   archive header   4 bytes   totalLength: signed 32-bit, little-endian; the stream ends once
//                              this many bytes have been read (checked after each member)
//   member header   26 bytes   name (13: up to 12 characters, NUL), 9 bytes the reader leaves
//                              alone, packedSize (signed 32-bit, little-endian)
//   packed data                packedSize bytes in the implode format (see explode.h)
//   ... further members, back to back
#pragma once

#include <cstdint>
#include <string_view>

namespace kz {

inline constexpr uint16_t archiveHeaderSize = 4;
inline constexpr uint16_t memberHeaderSize = 26;
inline constexpr uint16_t memberNameField = 13;

struct MemberHeader {
    char name[memberNameField];
    uint8_t unused[9]; // our writer keeps the expanded size in the first four
    uint8_t packedSize[4];

    // The text before the first NUL; empty when the field holds none.
    std::string_view memberName() const {
        for (uint16_t i = 0; i < memberNameField; ++i)
            if (name[i] == '\0') return {name, i};
        return {name, 0};
    }
    int32_t packedSizeValue() const { return littleEndian32(packedSize); }

    static int32_t littleEndian32(const uint8_t* p) {
        return static_cast<int32_t>(uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 |
                                    uint32_t{p[3]} << 24);
    }
};
static_assert(sizeof(MemberHeader) == memberHeaderSize);

// Whether a member's name can be created as a file in its target directory and nowhere
// else: not empty, no drive, no directory part, not "." or "..". The names come from the
// archive, which is outside input.
inline bool isPlainMemberName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    return name.find_first_of(":\\/") == std::string_view::npos;
}

} // namespace kz
