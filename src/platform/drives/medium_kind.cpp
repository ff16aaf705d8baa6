/*
 * Names a medium by comparing fixed signatures with bytes at known offsets. Sizes below one sector
 * are settled first, then marks within the first 4096 bytes, then two that lie deeper and need
 * reads of their own. The first match decides, and an empty string means nothing matched.
 */
#include "platform/drives/medium_kind.h"

#include <cstring>
#include <vector>

#include "platform/byte_order.h"

namespace kz {

namespace {

// The bytes at `offset`, as far as the file has them.
std::vector<uint8_t> bytesAt(BlockDevice& file, uint64_t offset, size_t count) {
    // A start at or past the end gives an empty vector, as a failed read does, so holds() finds no
    // match there.
    if (offset >= file.size()) return {};
    std::vector<uint8_t> b(static_cast<size_t>(std::min<uint64_t>(count, file.size() - offset)));
    if (file.read(offset, b.data(), b.size()) != dosOk) b.clear();
    return b;
}

bool holds(const std::vector<uint8_t>& b, size_t at, const char* text, size_t n) {
    return b.size() >= at + n && std::memcmp(b.data() + at, text, n) == 0;
}

} // namespace

std::string unusableMediumKind(BlockDevice& file) {
    const uint64_t size = file.size();
    if (size == 0) return "an empty file";
    if (size < 512) return "a file of " + std::to_string(size) + " bytes, less than one sector";
    const std::vector<uint8_t> first = bytesAt(file, 0, 4096);
    if (holds(first, 3, "EXFAT   ", 8)) return "an exFAT volume";
    if (holds(first, 3, "NTFS    ", 8)) return "an NTFS volume";
    if (holds(first, 0, "LUKS\xba\xbe", 6)) return "a LUKS encrypted volume";
    if (holds(first, 0, "XFSB", 4)) return "an XFS file system";
    if (holds(first, 0, "QED\0", 4)) return "a QED image";
    // The ext superblock starts at byte 1024 and its magic is 56 bytes in, so bytes 1080 and 1081
    // must be present.
    if (first.size() >= 1024 + 58 && le16(first.data() + 1024 + 56) == 0xEF53)
        return "an ext2/3/4 file system";
    if (first.size() >= 4096 && holds(first, 4086, "SWAPSPACE2", 10)) return "a Linux swap area";
    if (holds(bytesAt(file, 0x10040, 8), 0, "_BHRfS_M", 8)) return "a btrfs file system";
    if (holds(bytesAt(file, 32769, 5), 0, "CD001", 5)) return "an ISO 9660 CD image";
    // Tested last, because ext, btrfs and ISO 9660 media may also start with a zeroed sector:
    // their marks lie further in.
    if (std::all_of(first.begin(), first.begin() + 512, [](uint8_t b) { return b == 0; }))
        return "a disk that holds no volume (its first sector is all zeros)";
    return {};
}

const char* acceptedMedia() {
    return "kzsetup takes host folders, FAT12, FAT16 and FAT32 disk images (raw, bare or "
           "partitioned; "
           "fixed and dynamic VHD; ImageDisk; qcow2, VMDK, VDI and VHDX through qemu-img), "
           "ISO 9660 CD images, and containers (.7z, .zip, .tar and the like) of diskettes";
}

} // namespace kz
