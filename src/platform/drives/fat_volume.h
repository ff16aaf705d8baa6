// A FAT12, FAT16 or FAT32 volume as a DOS drive: diskettes from 160 KB to 2.88 MB and hard-disk
// images, bare or in a partition (partition_table.h; by number, or the first FAT partition).
//
// Every structure read from the medium is checked before it is used: a bad boot sector is
// refused when the volume is opened; a cluster chain that loops, ends too early or leaves the
// volume, and a directory longer than DOS can address (65,536 entries), make the operation
// that meets them fail with DOS error 30. Nothing past the partition or the device is read.
// Directories are read one cluster at a time; every walk along a chain is bounded by the
// cluster count.
//
// On a writable medium every DOS service changes the volume as DOS would: clusters are taken
// only from free FAT entries, every FAT copy is written with the same bytes, directory entries
// carry the DOS date and time, subdirectories (and FAT32's root) grow by clusters, the fixed
// root of FAT12 and FAT16 does not. The FAT is kept in memory and its changed sectors written
// out by commit(), with FAT32's FSInfo free count and next-free hint. A volume opened for
// writing is audited first (fat_chain_audit.cpp) and refused when the audit finds damage.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/drives/block_device.h"
#include "platform/drives/drive.h"
#include "platform/drives/fat_boot_sector.h"
#include "platform/drives/fat_table.h"

namespace kz {

// The volume on `device` (in partition `partition`, numbered as Linux numbers them; 0: the
// volume from the first sector on, else the first FAT partition); nullptr with a message
// naming the device when it holds no usable FAT volume there, or one that may not be written.
// Read-only when the device is.
std::shared_ptr<Drive> openFatDrive(std::shared_ptr<BlockDevice> device, std::string& error,
                                    int partition = 0);

class FatVolume : public Drive, public std::enable_shared_from_this<FatVolume> {
  public:
    using Kind = FatKind;

    static std::shared_ptr<FatVolume> open(std::shared_ptr<BlockDevice> device, std::string& error,
                                           int partition = 0);
    // Changes not committed yet are committed when the last user lets the volume go.
    ~FatVolume() override;

    Kind kind() const { return geometry_.kind; }
    uint32_t clusterCount() const { return geometry_.clusterCount; }
    uint32_t clusterBytes() const { return geometry_.clusterBytes; }
    uint64_t volumeOffset() const { return volumeOffset_; }

    std::string describe() const override { return device_->describe(); }
    std::string label() const override { return label_; }
    uint16_t lookup(const DosPath& path, DriveNode& node) override;
    uint16_t open(const DosPath& path, OpenMode mode, std::unique_ptr<DriveFile>& out) override;
    uint16_t create(const DosPath& path, std::unique_ptr<DriveFile>& out) override;
    uint16_t erase(const DosPath& path) override;
    uint16_t rename(const DosPath& from, const DosPath& to) override;
    uint16_t makeDirectory(const DosPath& path) override;
    uint16_t removeDirectory(const DosPath& path) override;
    uint16_t list(const DosPath& directory, std::vector<DriveEntry>& entries) override;
    std::optional<uint64_t> mediumFreeBytes() override;
    std::string fileIdentity(const DosPath& path) override;
    uint16_t commit() override;

    // What an open file shares with every other handle on it.
    struct Node {
        uint64_t entry = 0; // where its directory entry lies on the device
        uint32_t first = 0;
        uint32_t size = 0;
        std::vector<uint32_t> clusters; // the chain, as far as it covers `size`
        bool damaged = false;           // the chain ends before `size` is covered, or loops
        bool changed = false;           // the entry needs writing
    };

    uint16_t readFile(Node& node, uint64_t offset, void* buffer, uint32_t count, uint32_t& got);
    uint16_t writeFile(Node& node, uint64_t offset, const void* buffer, uint32_t count,
                       uint32_t& written);
    uint16_t closeFile(Node& node);

  private:
    // Where a directory's entries lie: the root's fixed area (FAT12, FAT16), or a chain of
    // clusters from `first` (subdirectories, and FAT32's root).
    struct Dir {
        bool root = true;
        uint32_t first = 0;
    };
    Dir rootDir() const { return Dir{true, isFat32() ? geometry_.rootCluster : 0}; }
    // A directory entry as found.
    struct Found {
        bool exists = false;
        uint64_t position = 0;
        uint8_t raw[32] = {};
        std::vector<uint64_t> longName; // the long-name pieces just before it
        Dir parent;
        bool isDirectory() const { return (raw[11] & 0x10) != 0; }
        bool readOnly() const { return (raw[11] & 0x01) != 0; }
        uint32_t size() const;
    };

    explicit FatVolume(std::shared_ptr<BlockDevice> device) : device_(std::move(device)) {}
    // The volume once mounted; nullptr with the reason when it may not be written (writeRefusal).
    std::shared_ptr<FatVolume> ready(std::string& error);
    // The volume whose boot sector lies at `offset`, in partition `partition` (0: none) of
    // `room` bytes (0: up to the end of the device).
    bool mount(uint64_t offset, int partition, std::string& why, uint64_t room = 0);
    void readLabel();

    bool isFat32() const { return kind() == Kind::fat32; }
    uint64_t clusterPosition(uint32_t cluster) const;
    // The first cluster an entry names.
    uint32_t clusterOf(const uint8_t* entry) const;
    // A directory's clusters; 30 when its chain is damaged or longer than DOS allows.
    uint16_t dirClusters(const Dir& dir, std::vector<uint32_t>& clusters) const;
    // Calls visit(position, entry) for each slot in order until it returns false.
    using Visit = std::function<bool(uint64_t position, const uint8_t* entry)>;
    uint16_t scan(const Dir& dir, const Visit& visit) const;
    uint16_t find(const Dir& dir, const std::string& name, Found& found) const;
    // Resolves a path: the directories on the way must exist (else 3).
    uint16_t resolve(const DosPath& path, Found& found) const;
    uint16_t dirOf(const Found& found, Dir& dir) const;
    // A free slot in `dir`, the directory grown by a cluster when it has none (5 when full).
    uint16_t freeSlot(const Dir& dir, uint64_t& position);
    uint16_t addEntry(const Dir& dir, const uint8_t raw[32], uint64_t& position);
    uint16_t removeEntry(const Found& found);
    uint16_t writeEntryBytes(uint64_t position, const uint8_t raw[32]);
    uint16_t openNode(const Found& found, std::shared_ptr<Node>& node);
    bool isOpen(uint64_t entry) const;
    uint16_t writeNodeEntry(Node& node);
    uint16_t moveData(Node& node, uint64_t offset, const uint8_t* from, uint8_t* to,
                      uint64_t count);
    uint16_t writeFat();
    void readFsInfo();
    // The FSInfo sector's free count and next-free hint, as the FAT in memory has them.
    uint16_t writeFsInfo();
    uint16_t failed(uint16_t err);
    // dosOk when the volume may be changed: nothing failed, nobody else changed the medium.
    uint16_t mayChange();
    // Why a volume may not be opened for writing (it reaches beyond its partition or the
    // image, its FAT copies differ, a FAT entry names no cluster, its chains are unsound);
    // empty when nothing keeps it from being written.
    std::string writeRefusal() const;
    // What makes the chains unsound ("cross-linked clusters"); empty when nothing does.
    std::string chainDamage() const;
    // What a FAT entry holds that no chain can ("cluster 9 holds 0FFF0h"), or the FAT copies'
    // first difference; empty when the table is sound.
    std::string tableDamage() const;
    // Reads bytes of the volume: 30 for any that lie past its partition or the device.
    uint16_t readVolume(uint64_t position, void* buffer, size_t count) const;

    std::shared_ptr<BlockDevice> device_;
    bool writable_ = false;
    uint64_t volumeOffset_ = 0;
    FatGeometry geometry_; // positions made absolute on the device
    FatTable table_;
    int partition_ = 0;   // the partition's number; 0 for a volume from the first sector on
    uint64_t room_ = 0;   // bytes from volumeOffset_ that the partition and the device give
    uint64_t end_ = 0;    // volumeOffset_ + room_: nothing from here on is read or written
    bool broken_ = false; // a write to the medium failed: no further change, no commit
    bool fsInfo_ = false; // a FAT32 volume with an FSInfo sector, kept up to date
    uint32_t fsInfoFree_ = 0, fsInfoNext_ = 0; // what it holds
    std::string label_;
    std::map<uint64_t, std::weak_ptr<Node>> open_; // by directory entry position
};

} // namespace kz
