/*
 * Walks the archive with the expander's own steps, but counts the expanded bytes instead of
 * writing files, and hands a report on each member to the callback.
 */
#include "archive/archive_scan.h"

namespace kz {

namespace {

uint16_t countOnly(const uint8_t*, uint16_t size, void* context) {
    *static_cast<uint64_t*>(context) += size;
    return size;
}

} // namespace

uint16_t scanArchive(ArchiveExpander& ex, std::string_view baseName,
                     const std::function<void(const MemberReport&)>& onMember) {
    if (!ex.startArchive(baseName)) return ex.status;
    do {
        if (!ex.readMemberHeader()) return ex.status;
        MemberReport report;
        report.name = ex.memberName.str();
        report.packedSize = ex.memberHeader.packedSizeValue();
        ex.explodeMember(countOnly, &report.expandedSize);
        report.integrity = ex.memberIntegrity;
        report.status = ex.status;
        // Comes before the status check, so that a damaged member is still reported before the
        // walk ends.
        if (onMember) onMember(report);
        if (ex.status != 0) return ex.status;
    } while (ex.bytesRead < ex.totalLength);
    ex.endArchive();
    return ex.status;
}

} // namespace kz
