// The VHD layout, as its public description gives it. Every number is big-endian; a sector is
// 512 bytes.
//
// Footer (512 bytes, the file's last sector; a dynamic or differencing image keeps a copy of
// it in its first sector):
//     0  cookie "conectix"             8  features (bit 1 always set)
//    12  format version 0x00010000    16  data offset: the dynamic header, ~0 for a fixed disk
//    24  time stamp                   28  creator application, 32 version, 36 host OS
//    40  original size                48  current size (the disk's bytes)
//    56  geometry: cylinders (16 bits), heads, sectors per track
//    60  disk type: 2 fixed, 3 dynamic, 4 differencing
//    64  checksum: the one's complement of the sum of the footer's bytes, this field as zero
//    68  unique id (16)               84  saved state; the rest is zero
// A fixed disk is the disk's bytes followed by the footer.
//
// Dynamic header (1024 bytes, at the footer's data offset):
//     0  cookie "cxsparse"            8  data offset (unused, ~0)
//    16  table offset: where the block allocation table lies in the file
//    24  header version 0x00010000   28  max table entries   32  block size (2 MB by default)
//    36  checksum, as the footer's    40  parent unique id    56  parent time stamp
//    64  parent unicode name (512 bytes, UTF-16 big-endian)
//   576  eight parent locators (24 bytes each)
//
// Block allocation table: one 32-bit entry per block of the disk, the sector in the file where
// the block starts, or ~0 for a block never written (it reads as zeros). A block is its sector
// bitmap (one bit per sector of the block, the first sector in the top bit of the first byte,
// padded to a whole sector) followed by its data. A set bit means the sector's data lies in the
// block; a clear one that it reads as zeros (on a differencing disk: as the parent's).
//
// Writing a block never written: the block goes where the footer was, its bitmap with a bit set
// for every sector that now holds data, the footer moves to the new end of the file, and the
// table entry names the block. The footer's contents (and so its copy and checksum) do not
// change: the disk keeps its size and geometry.
//
// Everything read from the file is checked before use: the checksums, every offset and size
// against the file, the block size (a power of two from 4 KB to 256 MB), the table's length,
// and every table entry, whose block must lie inside the file without touching the footer, the
// headers, the table or another block (a block shared with the table could be written over
// it). The table is read once; no walk follows anything the file says.
#include "platform/drives/vhd_image.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "platform/byte_order.h"

namespace kz {

namespace {

constexpr uint64_t kSector = 512;
constexpr uint32_t kUnused = 0xFFFFFFFF;
constexpr uint32_t kMinBlock = 4096;
constexpr uint32_t kMaxBlock = 256u << 20;
// 16 MB of table: 8 TB of disk in blocks of 2 MB, far beyond the format's 2 TB.
constexpr uint32_t kMaxEntries = 4u << 20;

enum : uint32_t { kTypeFixed = 2, kTypeDynamic = 3, kTypeDifferencing = 4 };

// The one's complement of the byte sum, the checksum field (at `field`) counted as zero.
uint32_t checksum(const uint8_t* p, size_t size, size_t field) {
    uint32_t sum = 0;
    for (size_t i = 0; i < size; ++i)
        if (i < field || i >= field + 4) sum += p[i];
    return ~sum;
}

bool readFooter(BlockDevice& file, uint64_t at, uint8_t (&footer)[kSector]) {
    return file.size() >= kSector && at <= file.size() - kSector &&
           file.read(at, footer, kSector) == dosOk && std::memcmp(footer, "conectix", 8) == 0;
}

// The parent's name as the differencing header records it (UTF-16 big-endian), in UTF-8.
std::string parentName(const uint8_t* name, size_t bytes) {
    std::string out;
    for (size_t i = 0; i + 1 < bytes; i += 2) {
        uint32_t c = (uint32_t{name[i]} << 8) | name[i + 1];
        if (c == 0) break;
        if (c >= 0xD800 && c <= 0xDBFF && i + 3 < bytes) {
            uint32_t low = (uint32_t{name[i + 2]} << 8) | name[i + 3];
            if (low >= 0xDC00 && low <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            }
        }
        if (c < 0x20 || (c >= 0xD800 && c <= 0xDFFF)) c = '?'; // nothing that moves a terminal
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// The disk of a fixed image: the file's bytes before the footer.
class FixedVhd : public BlockDevice {
  public:
    FixedVhd(std::shared_ptr<BlockDevice> file, uint64_t size)
        : file_(std::move(file)), size_(size) {}

    std::string describe() const override { return file_->describe(); }
    std::string identity() const override { return file_->identity() + ":vhd"; }
    uint64_t size() const override { return size_; }
    bool writable() const override { return file_->writable(); }
    uint16_t read(uint64_t offset, void* buffer, size_t count) override {
        if (offset > size_ || count > size_ - offset) return dosReadFault;
        return file_->read(offset, buffer, count);
    }
    uint16_t write(uint64_t offset, const void* buffer, size_t count) override {
        if (!file_->writable()) return dosWriteProtected;
        if (offset > size_ || count > size_ - offset) return dosReadFault;
        return file_->write(offset, buffer, count);
    }
    uint16_t beginChanges() override { return file_->beginChanges(); }
    uint16_t flush() override { return file_->flush(); }
    std::string takeFailure() override { return file_->takeFailure(); }

  private:
    std::shared_ptr<BlockDevice> file_;
    uint64_t size_;
};

class DynamicVhd : public BlockDevice {
  public:
    DynamicVhd(std::shared_ptr<BlockDevice> file, const uint8_t (&footer)[kSector])
        : file_(std::move(file)) {
        std::memcpy(footer_, footer, kSector);
    }

    // Reads and checks the header and the table; false with the fault in `why`.
    bool load(std::string& why) {
        const uint64_t fileSize = file_->size();
        size_ = be64(footer_ + 48);
        footerAt_ = fileSize - kSector;
        if (fileSize % kSector) return fail(why, "its length is not a whole number of sectors");
        if (size_ == 0 || size_ % kSector)
            return fail(why, "its disk size " + std::to_string(size_) +
                                 " is not a whole number of sectors");
        uint8_t copy[kSector];
        if (file_->read(0, copy, kSector) != dosOk || std::memcmp(copy, footer_, kSector) != 0)
            return fail(why, "the copy of its footer at the start differs from the footer");
        const uint64_t headerAt = be64(footer_ + 16);
        uint8_t header[1024];
        if (headerAt < kSector || headerAt > footerAt_ || footerAt_ - headerAt < sizeof header ||
            file_->read(headerAt, header, sizeof header) != dosOk)
            return fail(why, "its dynamic header at " + std::to_string(headerAt) +
                                 " lies outside the file");
        if (std::memcmp(header, "cxsparse", 8) != 0)
            return fail(why, "no dynamic header at " + std::to_string(headerAt));
        if (be32(header + 36) != checksum(header, sizeof header, 36))
            return fail(why, "the checksum of its dynamic header is wrong");
        if (be32(header + 24) >> 16 != 1)
            return fail(why, "dynamic header version " + std::to_string(be32(header + 24) >> 16) +
                                 " is not 1");
        block_ = be32(header + 32);
        if (block_ < kMinBlock || block_ > kMaxBlock || (block_ & (block_ - 1)) != 0)
            return fail(why, "block size " + std::to_string(block_) +
                                 " is not a power of two from 4 KB to 256 MB");
        bitmapBytes_ = (block_ / kSector / 8 + kSector - 1) / kSector * kSector;
        const uint32_t entries = be32(header + 28);
        const uint64_t needed = (size_ + block_ - 1) / block_;
        if (entries < needed || entries > kMaxEntries)
            return fail(why, std::to_string(entries) + " table entries for a disk of " +
                                 std::to_string(needed) + " blocks");
        const uint64_t tableAt = be64(header + 16);
        const uint64_t tableBytes = uint64_t{entries} * 4;
        if (tableAt < kSector || tableAt > footerAt_ || footerAt_ - tableAt < tableBytes)
            return fail(why, "its block allocation table lies outside the file");
        tableAt_ = tableAt;
        std::vector<uint8_t> raw(tableBytes);
        if (file_->read(tableAt, raw.data(), raw.size()) != dosOk)
            return fail(why, "cannot read its block allocation table");
        bat_.resize(entries);
        // Every region of the file, to check that none overlaps another.
        std::vector<std::pair<uint64_t, uint64_t>> regions = {
            {0, kSector}, {headerAt, headerAt + sizeof header}, {tableAt, tableAt + tableBytes}};
        for (uint32_t i = 0; i < entries; ++i) {
            bat_[i] = be32(raw.data() + 4 * uint64_t{i});
            if (bat_[i] == kUnused) continue;
            uint64_t start = uint64_t{bat_[i]} * kSector;
            if (start > footerAt_ || footerAt_ - start < bitmapBytes_ + block_)
                return fail(why, "block " + std::to_string(i) + " at sector " +
                                     std::to_string(bat_[i]) + " lies outside the file");
            regions.emplace_back(start, start + bitmapBytes_ + block_);
        }
        std::sort(regions.begin(), regions.end());
        for (size_t i = 1; i < regions.size(); ++i)
            if (regions[i].first < regions[i - 1].second)
                return fail(why, "its blocks overlap each other or its headers");
        return true;
    }

    std::string describe() const override { return file_->describe(); }
    std::string identity() const override { return file_->identity() + ":vhd"; }
    uint64_t size() const override { return size_; }
    bool writable() const override { return file_->writable(); }
    uint16_t beginChanges() override { return file_->beginChanges(); }
    uint16_t flush() override { return file_->flush(); }
    std::string takeFailure() override {
        std::string own = std::exchange(failure_, std::string{});
        std::string host = file_->takeFailure();
        return own.empty() ? host : host.empty() ? own : own + ": " + host;
    }

    uint16_t read(uint64_t offset, void* buffer, size_t count) override {
        if (offset > size_ || count > size_ - offset) return dosReadFault;
        auto* out = static_cast<uint8_t*>(buffer);
        while (count > 0) {
            const uint64_t block = offset / block_;
            const uint64_t in = offset % block_;
            const size_t n = static_cast<size_t>(std::min<uint64_t>(count, block_ - in));
            if (uint16_t err = readInBlock(static_cast<uint32_t>(block), in, out, n)) return err;
            offset += n;
            out += n;
            count -= n;
        }
        return dosOk;
    }

    uint16_t write(uint64_t offset, const void* buffer, size_t count) override {
        if (!file_->writable()) return dosWriteProtected;
        if (offset > size_ || count > size_ - offset) return dosReadFault;
        const auto* in = static_cast<const uint8_t*>(buffer);
        while (count > 0) {
            const uint64_t block = offset / block_;
            const uint64_t at = offset % block_;
            const size_t n = static_cast<size_t>(std::min<uint64_t>(count, block_ - at));
            if (uint16_t err = writeInBlock(static_cast<uint32_t>(block), at, in, n)) return err;
            offset += n;
            in += n;
            count -= n;
        }
        return dosOk;
    }

  private:
    bool fail(std::string& why, const std::string& text) {
        why = text;
        return false;
    }

    uint64_t blockStart(uint32_t block) const { return uint64_t{bat_[block]} * kSector; }

    // The sector bitmap of an allocated block, read once.
    const std::vector<uint8_t>* bitmap(uint32_t block) {
        auto it = bitmaps_.find(block);
        if (it != bitmaps_.end()) return &it->second;
        // Only the bytes that hold bits are kept, not the padding to a whole sector.
        std::vector<uint8_t> bits(block_ / kSector / 8);
        if (file_->read(blockStart(block), bits.data(), bits.size()) != dosOk) return nullptr;
        return &bitmaps_.emplace(block, std::move(bits)).first->second;
    }

    static bool bit(const std::vector<uint8_t>& bits, uint64_t sector) {
        return (bits[sector / 8] & (0x80 >> (sector % 8))) != 0;
    }

    uint16_t readInBlock(uint32_t block, uint64_t at, uint8_t* out, size_t count) {
        if (bat_[block] == kUnused) {
            std::memset(out, 0, count);
            return dosOk;
        }
        const std::vector<uint8_t>* bits = bitmap(block);
        if (!bits) return dosReadFault;
        const uint64_t data = blockStart(block) + bitmapBytes_;
        // Runs of sectors alike: read together where they hold data, zeros where they do not.
        while (count > 0) {
            const uint64_t sector = at / kSector;
            const bool present = bit(*bits, sector);
            uint64_t end = sector + 1;
            while (end * kSector < at + count && bit(*bits, end) == present)
                ++end;
            const size_t n = static_cast<size_t>(std::min<uint64_t>(end * kSector - at, count));
            if (present) {
                if (file_->read(data + at, out, n) != dosOk) return dosReadFault;
            } else {
                std::memset(out, 0, n);
            }
            at += n;
            out += n;
            count -= n;
        }
        return dosOk;
    }

    uint16_t hostFault(uint16_t err, const char* what) {
        if (failure_.empty()) failure_ = what;
        return err;
    }

    uint16_t writeInBlock(uint32_t block, uint64_t at, const uint8_t* in, size_t count) {
        const bool fresh = bat_[block] == kUnused;
        // A block never written reads as zeros already: writing zeros there changes nothing.
        if (fresh && std::all_of(in, in + count, [](uint8_t b) { return b == 0; })) return dosOk;
        static const std::vector<uint8_t> none;
        const std::vector<uint8_t>* bits = fresh ? &none : bitmap(block);
        if (!bits) return dosReadFault;
        // Whole sectors are written: a sector whose bit is clear reads as zeros around the
        // bytes given, whatever its place in the file holds.
        const uint64_t first = at / kSector, last = (at + count - 1) / kSector + 1;
        std::vector<uint8_t> sectors((last - first) * kSector, 0);
        const uint64_t data = fresh ? 0 : blockStart(block) + bitmapBytes_;
        auto keep = [&](uint64_t sector, uint8_t* into) -> uint16_t {
            if (fresh || !bit(*bits, sector)) return dosOk;
            return file_->read(data + sector * kSector, into, kSector);
        };
        if (at % kSector)
            if (keep(first, sectors.data())) return dosReadFault;
        if ((at + count) % kSector && (last - 1 > first || at % kSector == 0))
            if (keep(last - 1, sectors.data() + sectors.size() - kSector)) return dosReadFault;
        std::memcpy(sectors.data() + (at - first * kSector), in, count);

        std::vector<uint8_t> newBits = fresh ? std::vector<uint8_t>(bitmapBytes_, 0) : *bits;
        for (uint64_t s = first; s < last; ++s)
            newBits[s / 8] |= static_cast<uint8_t>(0x80 >> (s % 8));

        if (fresh) {
            // The block takes the footer's place (its bitmap covers the old footer whole), its
            // data after that stays a hole where not written, and the footer follows it. The
            // data and the moved footer go first: until the bitmap covers the old footer, the
            // file still reads as it was.
            const uint64_t start = footerAt_;
            const uint64_t end = start + bitmapBytes_ + block_;
            if (start / kSector >= kUnused) return hostFault(dosDiskFull, "the VHD is full");
            if (file_->write(start + bitmapBytes_ + first * kSector, sectors.data(),
                             sectors.size()) != dosOk ||
                file_->write(end, footer_, kSector) != dosOk ||
                file_->write(start, newBits.data(), newBits.size()) != dosOk)
                return hostFault(dosAccessDenied, "cannot add a block to the VHD");
            footerAt_ = end;
            uint8_t entry[4];
            putBe32(entry, static_cast<uint32_t>(start / kSector));
            if (file_->write(tableAt_ + 4 * uint64_t{block}, entry, 4) != dosOk)
                return hostFault(dosAccessDenied, "cannot write the VHD's block allocation table");
            bat_[block] = static_cast<uint32_t>(start / kSector);
            newBits.resize(block_ / kSector / 8);
            bitmaps_[block] = std::move(newBits);
            return dosOk;
        }
        if (file_->write(data + first * kSector, sectors.data(), sectors.size()) != dosOk)
            return hostFault(dosAccessDenied, "cannot write a block of the VHD");
        // Only the bitmap bytes that changed are written.
        const uint64_t from = first / 8, to = (last - 1) / 8 + 1;
        if (!std::equal(newBits.begin() + from, newBits.begin() + to, bits->begin() + from)) {
            if (file_->write(blockStart(block) + from, newBits.data() + from, to - from) != dosOk)
                return hostFault(dosAccessDenied, "cannot write a sector bitmap of the VHD");
            bitmaps_[block] = std::move(newBits);
        }
        return dosOk;
    }

    std::shared_ptr<BlockDevice> file_;
    uint8_t footer_[kSector];
    uint64_t size_ = 0;
    uint64_t footerAt_ = 0; // where the footer lies now: where the next block goes
    uint64_t tableAt_ = 0;
    uint32_t block_ = 0;
    uint64_t bitmapBytes_ = 0;
    std::vector<uint32_t> bat_;
    std::map<uint32_t, std::vector<uint8_t>> bitmaps_;
    std::string failure_;
};

VhdKind kindOf(const uint8_t (&footer)[kSector]) {
    switch (be32(footer + 60)) {
    case kTypeFixed: return VhdKind::fixed;
    case kTypeDynamic: return VhdKind::dynamic;
    case kTypeDifferencing: return VhdKind::differencing;
    default: return VhdKind::none;
    }
}

} // namespace

VhdKind vhdKindOf(BlockDevice& file) {
    uint8_t footer[kSector];
    if (readFooter(file, file.size() - std::min<uint64_t>(file.size(), kSector), footer) ||
        readFooter(file, 0, footer))
        return kindOf(footer);
    return VhdKind::none;
}

std::shared_ptr<BlockDevice> openVhd(std::shared_ptr<BlockDevice> file, std::string& error) {
    const std::string shown = file->describe();
    auto fail = [&](const std::string& why) {
        error = shown + ": damaged VHD image: " + why;
        return nullptr;
    };
    uint8_t footer[kSector];
    const uint64_t fileSize = file->size();
    if (!readFooter(*file, fileSize - std::min<uint64_t>(fileSize, kSector), footer)) {
        if (readFooter(*file, 0, footer)) return fail("its last sector is no footer");
        return fail("no footer");
    }
    if (be32(footer + 64) != checksum(footer, kSector, 64))
        return fail("the checksum of its footer is wrong");
    if (be32(footer + 12) >> 16 != 1)
        return fail("format version " + std::to_string(be32(footer + 12) >> 16) + " is not 1");
    const uint64_t size = be64(footer + 48);
    switch (kindOf(footer)) {
    case VhdKind::fixed: {
        // Exactly the disk and the footer: a raw disk that merely ends in the footer of a VHD
        // it holds as a file is not taken for one.
        if (size == 0 || size != fileSize - kSector)
            return fail("its disk size " + std::to_string(size) + " is not the " +
                        std::to_string(fileSize - kSector) + " bytes before its footer");
        return std::make_shared<FixedVhd>(std::move(file), size);
    }
    case VhdKind::differencing: {
        uint8_t header[1024];
        const uint64_t headerAt = be64(footer + 16);
        std::string parent;
        if (headerAt <= fileSize && fileSize - headerAt >= sizeof header &&
            file->read(headerAt, header, sizeof header) == dosOk &&
            std::memcmp(header, "cxsparse", 8) == 0)
            parent = parentName(header + 64, 512);
        error = shown + ": a differencing VHD image, whose sectors partly lie in its parent" +
                (parent.empty() ? std::string{} : " \"" + parent + "\"") +
                "; kzsetup takes fixed and dynamic VHD images (merge it into one, e.g. with "
                "qemu-img convert -O vpc)";
        return nullptr;
    }
    case VhdKind::dynamic: {
        auto disk = std::make_shared<DynamicVhd>(std::move(file), footer);
        std::string why;
        if (!disk->load(why)) return fail(why);
        return disk;
    }
    case VhdKind::none: break;
    }
    return fail("unknown disk type " + std::to_string(be32(footer + 60)));
}

} // namespace kz
