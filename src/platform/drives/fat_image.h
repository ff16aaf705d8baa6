// A FAT12 or FAT16 disk image read as a DOS drive: diskettes from 160 KB to 2.88 MB and small
// hard-disk images, with or without a partition table.
//
// The image is opened read-only and nothing is ever written to it. Every structure is checked
// before it is used: a bad boot sector is refused when the image is opened, and a cluster chain
// that loops, ends too early or leaves the volume makes the read that meets it fail with DOS
// error 30 (read fault). Every walk along a chain is bounded by the volume's cluster count.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kz {

// One directory entry, with its name in DOS form ("KZ1.PRG", "FONTS").
struct FatEntry {
    static constexpr uint8_t readOnlyAttribute = 0x01;
    static constexpr uint8_t directoryAttribute = 0x10;

    std::string name;
    uint8_t attributes = 0;
    uint16_t firstCluster = 0; // 0: an empty file, or the root directory
    uint32_t size = 0;
    uint16_t time = 0;
    uint16_t date = 0;
    bool root = false; // the root directory, which lives outside the cluster area

    bool isDirectory() const { return root || (attributes & directoryAttribute) != 0; }
    bool readOnly() const { return (attributes & readOnlyAttribute) != 0; }
};

// The clusters of one file in order, as far as its chain could be followed.
struct FatChain {
    std::vector<uint16_t> clusters;
    uint32_t size = 0;    // the file's size from its directory entry
    bool damaged = false; // the chain ends before the size is covered, loops or leaves the volume
};

class FatImage {
  public:
    enum class Kind { fat12, fat16 };

    // Opens and checks the image; nullptr with a message naming the file when it is not a
    // usable FAT12/FAT16 volume.
    static std::unique_ptr<FatImage> open(const std::filesystem::path& file, std::string& error);
    ~FatImage();
    FatImage(const FatImage&) = delete;
    FatImage& operator=(const FatImage&) = delete;

    const std::filesystem::path& file() const { return file_; }
    // The image file's identity on the host (device and inode), to tell two mounts apart.
    dev_t device() const { return device_; }
    ino_t inode() const { return inode_; }

    Kind kind() const { return kind_; }
    uint32_t clusterCount() const { return clusterCount_; }
    uint32_t clusterBytes() const { return clusterBytes_; }
    uint64_t volumeOffset() const { return volumeOffset_; }

    // Looks up a path given as DOS components from the root ({"FONTS", "KZ.FNT"}; names are
    // matched regardless of case). A missing last component is no error: `exists` tells.
    // Errors: 3 when a directory on the way is missing or is a file, 30 when a directory cannot
    // be read.
    uint16_t lookup(const std::vector<std::string>& parts, FatEntry& entry, bool& exists) const;
    // The entries of a directory, without ".", "..", volume labels, long-name pieces and
    // deleted entries. Error 30 when the directory's chain is damaged.
    uint16_t list(const FatEntry& directory, std::vector<FatEntry>& entries) const;

    // The clusters that hold a file's `size` bytes.
    FatChain chainOf(const FatEntry& file) const;
    // Reads up to `count` bytes from `offset`; fewer only at the end of the file. Error 30 when
    // the bytes asked for lie beyond a damaged chain or outside the image file.
    uint16_t read(const FatChain& chain, uint32_t offset, void* buffer, uint32_t count,
                  uint32_t& got) const;

  private:
    FatImage() = default;
    bool mount(uint64_t offset, std::string& why);
    // The next cluster after `cluster`; false when the FAT entry is free, bad or out of range.
    // `end` is set when the entry marks the end of the chain.
    bool nextCluster(uint16_t cluster, uint16_t& next, bool& end) const;
    // Follows a chain for at most `limit` clusters (0: to its end).
    bool walk(uint16_t first, size_t limit, std::vector<uint16_t>& out) const;
    bool readBytes(uint64_t position, void* buffer, size_t count) const;
    uint64_t clusterPosition(uint16_t cluster) const;
    uint16_t directoryBytes(const FatEntry& directory, std::vector<uint8_t>& bytes) const;

    std::filesystem::path file_;
    int fd_ = -1;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    uint64_t fileSize_ = 0;
    Kind kind_ = Kind::fat12;
    uint64_t volumeOffset_ = 0;
    uint32_t bytesPerSector_ = 512;
    uint32_t clusterBytes_ = 512;
    uint32_t clusterCount_ = 0;
    uint64_t rootPosition_ = 0; // byte positions in the image file
    uint32_t rootBytes_ = 0;
    uint64_t dataPosition_ = 0;
    std::vector<uint8_t> fat_; // the first FAT, as far as it covers the volume's clusters
};

} // namespace kz
