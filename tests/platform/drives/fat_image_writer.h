// FAT volumes written byte by byte, without mkfs.fat or mtools, so that a test lays out every
// cluster itself: a file gets the chain the test names, a FAT copy the entry the test sets,
// which is how damage is made exactly. FAT12, FAT16 and FAT32, the kind following from the
// cluster count as the format defines it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kztest {

class FatImageWriter {
  public:
    // A volume of `sectors` 512-byte sectors, `perCluster` sectors a cluster, `fats` copies.
    FatImageWriter(uint32_t sectors, uint32_t perCluster, uint32_t fats = 2)
        : sectors_(sectors), perCluster_(perCluster), fats_(fats) {
        // The sizes are a FAT32 volume's when FAT16 could not count its clusters.
        for (int bits : {12, 16, 32}) {
            bits_ = bits;
            reserved_ = bits == 32 ? 32 : 1;
            rootEntries_ = bits == 32 ? 0 : 512;
            fatSectors_ = 1;
            for (int round = 0; round < 8; ++round) {
                clusters_ =
                    (sectors_ - reserved_ - fats_ * fatSectors_ - rootSectors()) / perCluster_;
                fatSectors_ = static_cast<uint32_t>(
                    ((static_cast<uint64_t>(clusters_) + 2) * bits / 8 + 511) / 512 + 1);
            }
            clusters_ = (sectors_ - reserved_ - fats_ * fatSectors_ - rootSectors()) / perCluster_;
            if ((bits == 12 && clusters_ <= 4084) || (bits == 16 && clusters_ <= 65524) ||
                bits == 32)
                break;
        }
        image_.assign(static_cast<size_t>(sectors_) * 512, '\0');
        std::string b(512, '\0');
        b.replace(0, 3, "\xEB\x3C\x90");
        b.replace(3, 8, "KZTEST  ");
        put16(b, 11, 512);
        b[13] = static_cast<char>(perCluster_);
        put16(b, 14, static_cast<uint16_t>(reserved_));
        b[16] = static_cast<char>(fats_);
        put16(b, 17, static_cast<uint16_t>(rootEntries_));
        if (sectors_ < 65536 && bits_ != 32)
            put16(b, 19, static_cast<uint16_t>(sectors_));
        else
            put32(b, 32, sectors_);
        b[21] = static_cast<char>(0xF8);
        if (bits_ == 32) {
            put32(b, 36, fatSectors_);
            put32(b, 44, 2); // the root directory's first cluster
            put16(b, 48, 1); // FSInfo
            put16(b, 50, 6); // the backup boot sector
            b[64] = static_cast<char>(0x80);
            b[66] = 0x29;
            b.replace(71, 11, "NO NAME    ");
            b.replace(82, 8, "FAT32   ");
        } else {
            put16(b, 22, static_cast<uint16_t>(fatSectors_));
            b[36] = static_cast<char>(0x80);
            b[38] = 0x29;
            b.replace(43, 11, "NO NAME    ");
            b.replace(54, 8, bits_ == 12 ? "FAT12   " : "FAT16   ");
        }
        b[510] = 0x55;
        b[511] = static_cast<char>(0xAA);
        image_.replace(0, 512, b);
        setFat(0, bits_ == 12 ? 0xFF8 : bits_ == 16 ? 0xFFF8 : 0x0FFFFFF8);
        setFat(1, endMark());
        if (bits_ == 32) {
            image_.replace(6 * 512, 512, b);
            setFat(2, endMark()); // the root directory
            std::string info(512, '\0');
            put32(info, 0, 0x41615252);
            put32(info, 484, 0x61417272);
            put32(info, 488, 0xFFFFFFFF); // free count unknown
            put32(info, 492, 0xFFFFFFFF);
            put32(info, 508, 0xAA550000);
            image_.replace(512, 512, info);
            image_.replace(7 * 512, 512, info);
        }
    }

    int bits() const { return bits_; }
    uint32_t clusterCount() const { return clusters_; }
    uint32_t clusterBytes() const { return perCluster_ * 512; }
    uint32_t endMark() const { return bits_ == 12 ? 0xFFF : bits_ == 16 ? 0xFFFF : 0x0FFFFFFF; }
    uint64_t fatOffset(uint32_t copy = 0) const {
        return (reserved_ + static_cast<uint64_t>(copy) * fatSectors_) * 512;
    }
    uint64_t clusterOffset(uint32_t cluster) const {
        return (reserved_ + static_cast<uint64_t>(fats_) * fatSectors_ + rootSectors()) * 512 +
               static_cast<uint64_t>(cluster - 2) * clusterBytes();
    }

    // Sets entry `cluster` in FAT copy `copy`, or in every copy (-1).
    void setFat(uint32_t cluster, uint32_t value, int copy = -1) {
        for (uint32_t i = 0; i < fats_; ++i) {
            if (copy >= 0 && static_cast<uint32_t>(copy) != i) continue;
            uint64_t base = fatOffset(i);
            if (bits_ == 12) {
                size_t at = base + cluster + cluster / 2;
                uint16_t old = get16(at);
                uint16_t v = (cluster & 1)
                                 ? static_cast<uint16_t>((old & 0x000F) | (value << 4))
                                 : static_cast<uint16_t>((old & 0xF000) | (value & 0xFFF));
                put16(image_, at, v);
            } else if (bits_ == 16) {
                put16(image_, base + 2 * cluster, static_cast<uint16_t>(value));
            } else {
                put32(image_, base + 4 * cluster, value);
            }
        }
    }

    // A file in the root (dirCluster 0) or in the directory starting at `dirCluster`, its
    // bytes in `chain` (linked in every FAT copy, the last marked as the end); its entry says
    // `size` bytes (the bytes' count when negative). The entry's position on the volume.
    uint64_t addFile(uint32_t dirCluster, const std::string& name11, const std::string& bytes,
                     const std::vector<uint32_t>& chain, uint8_t attributes = 0x20,
                     int64_t size = -1) {
        for (size_t i = 0; i < chain.size(); ++i) {
            setFat(chain[i], i + 1 < chain.size() ? chain[i + 1] : endMark());
            size_t at = i * clusterBytes();
            if (at < bytes.size())
                image_.replace(clusterOffset(chain[i]),
                               std::min<size_t>(clusterBytes(), bytes.size() - at),
                               bytes.substr(at, clusterBytes()));
        }
        std::string e(32, '\0');
        e.replace(0, 11, name11);
        e[11] = static_cast<char>(attributes);
        uint32_t first = chain.empty() ? 0 : chain[0];
        put16(e, 20, static_cast<uint16_t>(first >> 16));
        put16(e, 26, static_cast<uint16_t>(first));
        put32(e, 28, static_cast<uint32_t>(size < 0 ? static_cast<int64_t>(bytes.size()) : size));
        uint64_t at = freeSlot(dirCluster);
        image_.replace(at, 32, e);
        return at;
    }

    // A directory of one cluster, with its "." and ".." entries.
    uint32_t addDirectory(uint32_t parent, const std::string& name11, uint32_t cluster) {
        addFile(parent, name11, "", {cluster}, 0x10, 0);
        image_.replace(clusterOffset(cluster), clusterBytes(), std::string(clusterBytes(), '\0'));
        std::string dot(32, '\0'), dotDot(32, '\0');
        dot.replace(0, 11, ".          ");
        dotDot.replace(0, 11, "..         ");
        dot[11] = dotDot[11] = 0x10;
        put16(dot, 26, static_cast<uint16_t>(cluster));
        put16(dot, 20, static_cast<uint16_t>(cluster >> 16));
        uint32_t up = bits_ == 32 && parent == 2 ? 0 : parent;
        put16(dotDot, 26, static_cast<uint16_t>(up));
        put16(dotDot, 20, static_cast<uint16_t>(up >> 16));
        image_.replace(clusterOffset(cluster), 32, dot);
        image_.replace(clusterOffset(cluster) + 32, 32, dotDot);
        return cluster;
    }

    // Clusters first, first + 1, ... as a chain of `count`.
    static std::vector<uint32_t> run(uint32_t first, uint32_t count) {
        std::vector<uint32_t> chain;
        for (uint32_t i = 0; i < count; ++i)
            chain.push_back(first + i);
        return chain;
    }

    // The first cluster of the root directory: 0 for the fixed root area of FAT12 and FAT16.
    uint32_t root() const { return bits_ == 32 ? 2 : 0; }

    const std::string& image() const { return image_; }
    std::string& image() { return image_; }

  private:
    uint32_t rootSectors() const { return (rootEntries_ * 32 + 511) / 512; }
    uint16_t get16(size_t at) const {
        return static_cast<uint16_t>(static_cast<uint8_t>(image_[at]) |
                                     (static_cast<uint8_t>(image_[at + 1]) << 8));
    }
    static void put16(std::string& s, size_t at, uint16_t v) {
        s[at] = static_cast<char>(v & 0xFF);
        s[at + 1] = static_cast<char>(v >> 8);
    }
    static void put32(std::string& s, size_t at, uint32_t v) {
        put16(s, at, static_cast<uint16_t>(v));
        put16(s, at + 2, static_cast<uint16_t>(v >> 16));
    }
    // The first unused slot of a directory (only its first cluster, or the root area).
    uint64_t freeSlot(uint32_t dirCluster) {
        uint64_t from = dirCluster == 0
                            ? (reserved_ + static_cast<uint64_t>(fats_) * fatSectors_) * 512
                            : clusterOffset(dirCluster);
        uint64_t bytes = dirCluster == 0 ? rootEntries_ * 32ull : clusterBytes();
        for (uint64_t at = from; at < from + bytes; at += 32)
            if (image_[at] == '\0') return at;
        return from; // full: a test asks for more than it laid out
    }

    uint32_t sectors_, perCluster_, fats_;
    int bits_ = 12;
    uint32_t reserved_ = 1, rootEntries_ = 512, fatSectors_ = 1, clusters_ = 0;
    std::string image_;
};

} // namespace kztest
