// VHD images built byte by byte for tests and fuzz seeds (any block size, any damage), and a
// writable medium in memory that grows when written past its end, as a host file does.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/drives/block_device.h"

namespace kzvhd {

class GrowingDevice : public kz::BlockDevice {
  public:
    explicit GrowingDevice(std::vector<uint8_t> bytes, bool writable = true)
        : bytes(std::move(bytes)), writable_(writable) {}
    std::string describe() const override { return "test.vhd"; }
    std::string identity() const override { return "memory"; }
    uint64_t size() const override { return bytes.size(); }
    bool writable() const override { return writable_; }
    uint16_t read(uint64_t offset, void* buffer, size_t count) override {
        if (offset > bytes.size() || count > bytes.size() - offset) return kz::dosReadFault;
        if (count) std::memcpy(buffer, bytes.data() + offset, count);
        return kz::dosOk;
    }
    uint16_t write(uint64_t offset, const void* buffer, size_t count) override {
        if (!writable_) return kz::dosWriteProtected;
        if (offset > limit || count > limit - offset) return kz::dosDiskFull;
        if (offset + count > bytes.size()) bytes.resize(offset + count, 0);
        if (count) std::memcpy(bytes.data() + offset, buffer, count);
        return kz::dosOk;
    }
    std::vector<uint8_t> bytes;
    uint64_t limit = uint64_t{1} << 40;

  private:
    bool writable_;
};

inline uint32_t be32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
inline uint64_t be64(const uint8_t* p) {
    return (uint64_t{be32(p)} << 32) | be32(p + 4);
}
inline void putBe(uint8_t* p, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * (bytes - 1 - i)));
}
// The checksum the format asks for: the one's complement of the byte sum, its own field as 0.
inline uint32_t vhdChecksum(const uint8_t* p, size_t size, size_t field) {
    uint32_t sum = 0;
    for (size_t i = 0; i < size; ++i)
        if (i < field || i >= field + 4) sum += p[i];
    return ~sum;
}

// The geometry the format's own algorithm gives a disk of `sectors` (cylinders, heads, sectors).
inline uint32_t vhdGeometry(uint64_t totalSectors) {
    uint64_t spt, heads, cth;
    if (totalSectors > 65535ull * 16 * 255) totalSectors = 65535ull * 16 * 255;
    if (totalSectors >= 65535ull * 16 * 63) {
        spt = 255, heads = 16, cth = totalSectors / spt;
    } else {
        spt = 17, cth = totalSectors / spt;
        heads = (cth + 1023) / 1024;
        if (heads < 4) heads = 4;
        if (cth >= heads * 1024 || heads > 16) spt = 31, heads = 16, cth = totalSectors / spt;
        if (cth >= heads * 1024) spt = 63, heads = 16, cth = totalSectors / spt;
    }
    return static_cast<uint32_t>(((cth / heads) << 16) | (heads << 8) | spt);
}

enum : uint32_t { vhdFixed = 2, vhdDynamic = 3, vhdDifferencing = 4 };

struct VhdLayout {
    uint64_t diskBytes = 4u << 20;
    uint32_t blockBytes = 2u << 20;
    uint32_t type = vhdDynamic;
    std::u16string parent; // a differencing disk's parent name
};

inline void sealFooter(uint8_t* f) {
    putBe(f + 64, 0, 4);
    putBe(f + 64, vhdChecksum(f, 512, 64), 4);
}

// An empty disk: a fixed one all zeros, a dynamic one without a block.
inline std::vector<uint8_t> makeVhd(const VhdLayout& l) {
    uint8_t footer[512] = {};
    std::memcpy(footer, "conectix", 8);
    putBe(footer + 8, 2, 4);
    putBe(footer + 12, 0x00010000, 4);
    putBe(footer + 16, l.type == vhdFixed ? ~uint64_t{0} : 512, 8);
    std::memcpy(footer + 28, "win ", 4); // qemu-img takes the current size, not the geometry's
    putBe(footer + 32, 0x00010000, 4);
    std::memcpy(footer + 36, "Wi2k", 4);
    putBe(footer + 40, l.diskBytes, 8);
    putBe(footer + 48, l.diskBytes, 8);
    putBe(footer + 56, vhdGeometry(l.diskBytes / 512), 4);
    putBe(footer + 60, l.type, 4);
    for (int i = 0; i < 16; ++i)
        footer[68 + i] = static_cast<uint8_t>(0x40 + i);
    sealFooter(footer);
    std::vector<uint8_t> out;
    if (l.type == vhdFixed) {
        out.assign(l.diskBytes, 0);
        out.insert(out.end(), footer, footer + 512);
        return out;
    }
    const uint64_t entries = (l.diskBytes + l.blockBytes - 1) / l.blockBytes;
    const uint64_t tableBytes = (entries * 4 + 511) / 512 * 512;
    out.assign(512 + 1024 + tableBytes + 512, 0);
    std::memcpy(out.data(), footer, 512);
    uint8_t* h = out.data() + 512;
    std::memcpy(h, "cxsparse", 8);
    putBe(h + 8, ~uint64_t{0}, 8);
    putBe(h + 16, 1536, 8);
    putBe(h + 24, 0x00010000, 4);
    putBe(h + 28, entries, 4);
    putBe(h + 32, l.blockBytes, 4);
    for (size_t i = 0; i < l.parent.size() && i < 256; ++i)
        putBe(h + 64 + 2 * i, l.parent[i], 2);
    putBe(h + 36, vhdChecksum(h, 1024, 36), 4);
    std::memset(out.data() + 1536, 0xFF, entries * 4);
    std::memcpy(out.data() + out.size() - 512, footer, 512);
    return out;
}

// The parts of a dynamic image, read back for checks.
struct VhdParts {
    uint64_t tableAt = 0, entries = 0, blockBytes = 0, bitmapBytes = 0;
    std::vector<uint32_t> bat;
};

inline VhdParts vhdParts(const std::vector<uint8_t>& f) {
    VhdParts p;
    const uint8_t* h = f.data() + be64(f.data() + 16);
    p.tableAt = be64(h + 16);
    p.entries = be32(h + 28);
    p.blockBytes = be32(h + 32);
    p.bitmapBytes = (p.blockBytes / 512 / 8 + 511) / 512 * 512;
    for (uint64_t i = 0; i < p.entries; ++i)
        p.bat.push_back(be32(f.data() + p.tableAt + 4 * i));
    return p;
}

} // namespace kzvhd
