// A walk over a program archive that expands every member without writing it anywhere: how
// the archive tool lists and tests archives with the expander's own reader.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "archive/archive_expander.h"

namespace kz {

struct MemberReport {
    std::string name;
    int32_t packedSize = 0;
    uint64_t expandedSize = 0;
    MemberIntegrity integrity; // the size and CRC-32 it was checked against, when present
    uint16_t status = 0;       // the expander's status after this member
};

// Reads the archive `baseName`1.PRG/A.PRG... through `expander` (configured with its labels);
// `onMember` hears of each member once it has been expanded. Returns the expander's status.
uint16_t scanArchive(ArchiveExpander& expander, std::string_view baseName,
                     const std::function<void(const MemberReport&)>& onMember);

} // namespace kz
