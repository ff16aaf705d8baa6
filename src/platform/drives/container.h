// Archives people download a product in (.7z, .zip, .tar, .tar.gz and the like, told apart by
// their content), read through libarchive without unpacking anything to the host.
//
// A container stands for a set of diskettes: its members that are diskette images (ImageDisk
// by their header; raw by a boot sector, or by an image extension with a diskette format's
// size), in natural name order (DISK2 before DISK10); else its folders, one diskette each;
// else its files, as one diskette. A folder that everything lies in and that holds only
// folders (PRODUCT/DISK1/..., PRODUCT/DISK2/...) is looked through; notes beside the folders
// (README.TXT, FILE_ID.DIZ, *.NFO, *.TXT) do not hide them. Members whose names climb out
// (".."), start at the root, or that are links, devices or pipes are left out.
//
// The container is read through once, when first asked, from one opening of its file: its
// member list and the bytes of every member small enough to be (part of) a diskette are kept,
// and every later question is answered from them; members are found by hashed name. Every byte
// that reading decompresses counts against one bound, the bytes of members passed over too
// (passing over a member of a compressed stream decompresses it all the same): a container
// that would make us decompress more is refused at once, naming the bound. What is kept is part
// of what was decompressed, each member held once at its exact size, so the memory a container
// takes stays within that bound too.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/drives/block_device.h"
#include "platform/drives/memory_tree_drive.h"

namespace kz {

struct ContainerLimits {
    uint64_t disketteImage = 2949120;   // 2.88 MB, the largest diskette
    uint64_t imdFile = 4u << 20;        // an ImageDisk file of the largest diskette, with headers
    uint64_t hardDiskImage = 64u << 20; // a hard-disk image named on its own (C: and up)
    uint64_t folderBytes = 64u << 20;   // all files of one folder
    uint64_t folderFiles = 4096;
    uint64_t entries = 100000;               // members looked at
    uint64_t decompressedBytes = 256u << 20; // bytes decompressed or read, skipped ones too
};

class Container {
  public:
    // The file is opened when first read: what is answered then comes from that one reading,
    // never from a mix of the file before and after a change.
    static std::unique_ptr<Container> fromFile(const std::filesystem::path& file);
    // Read through an opened medium (the chain's one opening of a host file).
    static std::unique_ptr<Container> fromDevice(std::shared_ptr<BlockDevice> device);
    static std::unique_ptr<Container> fromMemory(std::string describe, std::vector<uint8_t> bytes);
    ~Container();

    const std::string& describe() const { return describe_; }
    // New limits take effect with a fresh reading.
    void setLimits(const ContainerLimits& limits);
    const ContainerLimits& limits() const { return limits_; }

    // Whether this is an archive with at least one member that reads within the limits.
    bool probe(std::string& error);
    // Whether the file starts as an archive of a known kind (its first member is read, no more).
    bool startsAsArchive();
    // Whether the file is an archive of a known kind at all (after probe(): its failure is then
    // the container's, not a sign of something else).
    bool isArchive() const { return recognized_; }
    // The diskettes it stands for: member paths of images, or folder paths ending in "/" ("/"
    // for the whole container).
    bool diskettes(std::vector<std::string>& members, std::string& error);
    // The member or folder a user's name designates: as stored; else, ignoring case, the one
    // member or folder of that name, also inside the folders set detection looks through. A
    // folder comes back ending in "/". Else false, the message listing the diskettes.
    bool resolve(const std::string& name, std::string& member, std::string& error);
    // The bytes of one member file, refused when larger than `limit`. `missing` tells that
    // the container holds no such file.
    bool readMember(const std::string& member, uint64_t limit, std::vector<uint8_t>& bytes,
                    bool& missing, std::string& error);
    // The same, shared with the container (no copy).
    bool memberBytes(const std::string& member, uint64_t limit,
                     std::shared_ptr<const std::vector<uint8_t>>& bytes, bool& missing,
                     std::string& error);
    // The files under a folder ("/" for all), in DOS form; names that do not fit 8.3 are left
    // out.
    // `missing` tells that no file lies under it.
    bool readFolder(const std::string& folder, std::vector<MemoryFile>& files, std::string& error,
                    bool* missing = nullptr);

  private:
    class Reader;
    struct Member {
        std::vector<std::string> parts;
        uint64_t size = 0;
        bool readOnly = false;
        bool image = false;
        std::shared_ptr<const std::vector<uint8_t>> bytes; // null when too large to keep
    };
    Container() = default;
    bool scan(std::string& error);
    bool scanOnce(std::string& error);
    uint64_t keepLimit() const;
    // The folders set detection looks through ("PRODUCT/"), empty when none.
    std::vector<std::string> wrapper() const;
    const Member* find(const std::vector<std::string>& parts) const;
    std::string listing() const;

    std::string describe_;
    std::filesystem::path file_;
    std::shared_ptr<BlockDevice> device_;
    ContainerLimits limits_;
    bool scanned_ = false;
    bool scanOk_ = false;
    bool recognized_ = false;
    std::string scanError_;
    std::vector<Member> members_;                    // in the container's order
    std::vector<size_t> sorted_;                     // members_ by path (a folder's are adjacent)
    std::unordered_map<std::string, size_t> byPath_; // the first member of each path
};

// The order "DISK1 < DISK2 < DISK10", ignoring case elsewhere.
bool naturalLess(const std::string& a, const std::string& b);

// The member path as components ("a/./b//c" -> a, b, c); false for names that climb out,
// start at the root or hold control characters.
bool memberComponents(const std::string& name, std::vector<std::string>& parts);

// A file that comes with a download and is no part of a diskette set when it lies beside the
// diskettes: README*, FILE_ID.DIZ, *.NFO, *.TXT, *.DIZ.
bool isDownloadNote(const std::string& name);

// Whether a name carries a diskette image's extension (.IMG, .IMA, .IMD, .DSK, .VFD, .FLP).
bool isDiskImageName(const std::string& name);

// Whether the first bytes carry the signature of an archive or compressed stream the
// containers are read from (7z, zip, gzip, bzip2, xz, POSIX tar); the kind's name when so.
const char* containerSignature(const uint8_t* bytes, size_t size);

} // namespace kz
