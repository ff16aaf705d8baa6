// Archives people download a product in (.7z, .zip, .tar, .tar.gz and the like, told apart by
// their content), read through libarchive without unpacking anything to the host.
//
// A container stands for a set of diskettes: its members that are diskette images (ImageDisk
// by their header; raw by a boot sector, or by an image extension with a diskette format's
// size), in natural name order (DISK2 before DISK10); else its folders, one diskette each;
// else its files, as one diskette. A folder that everything lies in and that holds only
// folders (PRODUCT/DISK1/..., PRODUCT/DISK2/...) is looked through. Members whose names climb out
// (".."), start at the root, or that are links, devices or pipes are left out. Every member read is
// bounded: a member larger than its limit is refused with a message, never read whole into memory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/drives/memory_tree_drive.h"

namespace kz {

struct ContainerLimits {
    uint64_t disketteImage = 2949120;   // 2.88 MB, the largest diskette
    uint64_t imdFile = 4u << 20;        // an ImageDisk file of the largest diskette, with headers
    uint64_t hardDiskImage = 64u << 20; // a hard-disk image named on its own (C: and up)
    uint64_t folderBytes = 64u << 20;   // all files of one folder
    uint64_t folderFiles = 4096;
    uint64_t entries = 100000;          // members looked at in one pass
    uint64_t scannedBytes = 4ull << 30; // member bytes passed over in one pass
};

class Container {
  public:
    // Each pass over the container opens it afresh: a file changed meanwhile is read as it is
    // then, never as a mix.
    static std::unique_ptr<Container> fromFile(const std::filesystem::path& file);
    static std::unique_ptr<Container> fromMemory(std::string describe, std::vector<uint8_t> bytes);
    ~Container();

    const std::string& describe() const { return describe_; }
    void setLimits(const ContainerLimits& limits) { limits_ = limits; }
    const ContainerLimits& limits() const { return limits_; }

    // Whether this is an archive with at least one member.
    bool probe(std::string& error);
    // The diskettes it stands for: member paths of images, or folder paths ending in "/" ("/"
    // for the whole container).
    bool diskettes(std::vector<std::string>& members, std::string& error);
    // The bytes of one member file, refused when larger than `limit`. `missing` tells that
    // the container holds no such file.
    bool readMember(const std::string& member, uint64_t limit, std::vector<uint8_t>& bytes,
                    bool& missing, std::string& error);
    // The files under a folder ("/" for all), in DOS form; names that do not fit 8.3 are left
    // out.
    bool readFolder(const std::string& folder, std::vector<MemoryFile>& files, std::string& error);

  private:
    class Reader;
    Container() = default;

    std::string describe_;
    std::filesystem::path file_;
    std::vector<uint8_t> memory_;
    bool inMemory_ = false;
    ContainerLimits limits_;
};

// The order "DISK1 < DISK2 < DISK10", ignoring case elsewhere.
bool naturalLess(const std::string& a, const std::string& b);

// The member path as components ("a/./b//c" -> a, b, c); false for names that climb out,
// start at the root or hold control characters.
bool memberComponents(const std::string& name, std::vector<std::string>& parts);

} // namespace kz
