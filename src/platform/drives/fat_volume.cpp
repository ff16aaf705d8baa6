/*
 * Serves a FAT12, FAT16 or FAT32 volume on a block device as a DOS drive that can also write. open
 * mounts the volume, directly or through a partition table; after that each call resolves its path
 * to a directory entry and that entry's byte position on the device. This position is the key
 * under which all handles of one file share a Node. File data and directory changes go to the
 * device at once, while FAT changes stay in memory until commit, which writes changed entries of
 * open files, then the FAT copies, then flushes. A failed device write marks the volume broken,
 * and mayChange and commit refuse from then on.
 */
#include "platform/drives/fat_volume.h"

#include <algorithm>
#include <cstring>

#include "platform/drives/fat_dir_entry.h"
#include "platform/drives/partition_table.h"

namespace kz {

using fat::toField;

namespace {

namespace entry = fat::entry;
constexpr uint32_t kEntryBytes = fat::entryBytes;
// DOS numbers a directory's entries with 16 bits.
constexpr uint64_t kMaxDirectoryEntries = 65536;
// The size field of a directory entry has 32 bits.
constexpr uint32_t kMaxFileSize = 0xFFFFFFFFu;

// An open file of the volume; the volume stays alive while it is open.
class FatFile : public DriveFile {
  public:
    FatFile(std::shared_ptr<FatVolume> volume, std::shared_ptr<FatVolume::Node> node,
            uint16_t denied)
        : volume_(std::move(volume)), node_(std::move(node)), denied_(denied) {}
    ~FatFile() override {
        // An error from this close is lost, so a caller who needs it must call close first; the
        // node is then gone and nothing is written twice.
        if (node_) close();
    }
    uint64_t size() const override { return node_ ? node_->size : 0; }
    uint16_t read(uint64_t offset, void* buffer, uint32_t count, uint32_t& got) override {
        got = 0;
        if (!node_) return dosInvalidHandle;
        return volume_->readFile(*node_, offset, buffer, count, got);
    }
    uint16_t write(uint64_t offset, const void* buffer, uint32_t count,
                   uint32_t& written) override {
        written = 0;
        if (!node_) return dosInvalidHandle;
        if (denied_) return denied_;
        return volume_->writeFile(*node_, offset, buffer, count, written);
    }
    uint16_t close() override {
        if (!node_) return dosInvalidHandle;
        uint16_t err = volume_->closeFile(*node_);
        // Let go even when the entry could not be written. Once the last handle drops the node,
        // its weak reference in the volume expires and the file no longer counts as open.
        node_.reset();
        return err;
    }

  private:
    std::shared_ptr<FatVolume> volume_;
    std::shared_ptr<FatVolume::Node> node_;
    uint16_t denied_; // the error every write gives, 0 when writes are allowed
};

} // namespace

uint32_t FatVolume::Found::size() const {
    return fat::fileSize(raw);
}

std::shared_ptr<Drive> openFatDrive(std::shared_ptr<BlockDevice> device, std::string& error,
                                    int partition) {
    return FatVolume::open(std::move(device), error, partition);
}

namespace {

// The partition numbers for an error message, such as "1, 5".
std::string numbers(const PartitionTable& table) {
    std::string list;
    for (const Partition& p : table.partitions)
        list += (list.empty() ? "" : ", ") + std::to_string(p.number);
    return list.empty() ? "none" : list;
}

} // namespace

std::shared_ptr<FatVolume> FatVolume::open(std::shared_ptr<BlockDevice> device, std::string& error,
                                           int partition) {
    // Owned by a shared_ptr from the start, because ready returns shared_from_this.
    std::shared_ptr<FatVolume> volume(new FatVolume(std::move(device)));
    auto fail = [&](const std::string& why) {
        error = volume->device_->describe() + ": " + why;
        return nullptr;
    };
    std::string why;
    // mount sets the volume's members only after its checks have passed, so a failed try here
    // leaves the object fit for another mount at a partition's offset.
    if (volume->mount(0, 0, why)) {
        if (partition == 0) return volume->ready(error);
        return fail("a FAT volume from its first sector on, without partitions: there is no "
                    "partition " +
                    std::to_string(partition));
    }

    // Not a volume from its first sector on: a hard-disk image whose first sector is a
    // partition table. The partition asked for, else the first FAT partition, is the drive.
    PartitionTable table = readPartitionTable(*volume->device_);
    if (!table.present) return fail("not a FAT disk image: " + why);
    // The table reader's own complaint goes along with the messages about partitions that were not
    // found, as it may be the reason.
    const std::string chain = table.problem.empty() ? "" : " (" + table.problem + ")";
    if (table.gpt)
        return fail("a GPT disk: kzsetup reads only the MBR partition tables DOS knows; a FAT "
                    "volume on it can be given as the partition's bytes extracted to a file");
    auto mountPartition = [&](const Partition& p) -> std::shared_ptr<FatVolume> {
        std::string partWhy;
        // Sector 0 holds the partition table and was already tried as a volume. A partition
        // without sectors must be refused here as well, since mount takes a room of 0 to mean no
        // limit.
        if (p.firstSector == 0)
            partWhy = "it starts at sector 0";
        else if (p.sectors == 0)
            partWhy = "its table entry gives it no sectors";
        else if (volume->mount(p.offset(), p.number, partWhy, p.bytes()))
            return volume->ready(error);
        return fail("partition " + std::to_string(p.number) +
                    " is not a usable FAT volume: " + partWhy);
    };
    if (partition != 0) {
        for (const Partition& p : table.partitions) {
            if (p.number != partition) continue;
            if (!isFatPartitionType(p.type))
                return fail("partition " + std::to_string(partition) + " is of type " +
                            fat::hexValue(p.type, 2) +
                            ", not a FAT partition (types 1, 4, 6, 0Bh, 0Ch, 0Eh)");
            return mountPartition(p);
        }
        return fail("the disk has no partition " + std::to_string(partition) + " (it has " +
                    numbers(table) + ")" + chain);
    }
    // The first partition with a FAT type decides: when it cannot be mounted, open fails and later
    // ones are not tried.
    for (const Partition& p : table.partitions)
        if (isFatPartitionType(p.type)) return mountPartition(p);
    if (!table.partitions.empty())
        return fail("the partition table holds no FAT partition (type 1, 4, 6, 0Bh, 0Ch or 0Eh)" +
                    chain);
    return fail("not a FAT disk image: " + why + chain);
}

FatVolume::~FatVolume() {
    // The last chance to write the FAT. No handle is left by now, as each open file holds a
    // reference to the volume, so the changed entries went out when the files closed.
    commit();
}

std::shared_ptr<FatVolume> FatVolume::ready(std::string& error) {
    if (writable_) {
        std::string why = writeRefusal();
        if (!why.empty()) {
            // Turned off before the volume is dropped, so that the commit in the destructor leaves
            // the refused medium as it is.
            writable_ = false;
            error = device_->describe() + ": " + why;
            return nullptr;
        }
    }
    return shared_from_this();
}

// Reads the boot sector at `offset` and the first FAT, and sets up the volume. `room` is the
// partition's length in bytes, 0 when only the device's end bounds it.
bool FatVolume::mount(uint64_t offset, int partition, std::string& why, uint64_t room) {
    uint8_t boot[512];
    if (device_->read(offset, boot, sizeof boot)) {
        why = "the image is shorter than one sector";
        return false;
    }
    FatGeometry g;
    if (!parseBootSector(boot, g, why)) return false;
    // The parser gives positions from the volume's first sector; from here on they count from the
    // start of the device, as the reads and writes need them.
    g.fatPosition += offset;
    g.rootPosition += offset;
    g.dataPosition += offset;
    // 0 stands for no FSInfo sector and must stay 0, because readFsInfo tests for it.
    if (g.fsInfoPosition != 0) g.fsInfoPosition += offset;
    // Only the FAT and the root directory have to be there in full. An image cut short in its data
    // area still mounts, with fewer usable clusters.
    if (device_->size() < g.dataPosition || (room != 0 && offset + room < g.dataPosition)) {
        why = "the image ends inside its FAT or root directory (" +
              std::to_string(device_->size()) + " bytes, at least " +
              std::to_string(g.dataPosition) + " needed)";
        return false;
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(g.fatBytes));
    if (device_->read(g.fatPosition, bytes.data(), bytes.size())) {
        why = "the FAT cannot be read";
        return false;
    }
    volumeOffset_ = offset;
    partition_ = partition;
    geometry_ = g;
    // Nothing past the partition, or past the file, is this volume's: clusters beyond either
    // are never handed out, and read as missing.
    room_ = device_->size() - offset;
    if (room != 0) room_ = std::min(room_, room);
    end_ = offset + room_;
    // Whole clusters that are present: with data from byte 16896, 512-byte clusters and an image
    // of 1000000 bytes, 983104 / 512 gives 1920, so clusters 2 to 1921 can be handed out.
    auto usable = static_cast<uint32_t>(
        std::min<uint64_t>(g.clusterCount, (end_ - g.dataPosition) / g.clusterBytes));
    table_ = FatTable(g.kind, g.clusterCount, usable, std::move(bytes));
    writable_ = device_->writable();
    // This and readLabel read through readVolume and the table, so they must come after the
    // geometry, the end and the FAT are set.
    readFsInfo();
    readLabel();
    return true;
}

void FatVolume::readFsInfo() {
    fsInfo_ = false;
    if (!isFat32() || geometry_.fsInfoPosition == 0) return;
    uint8_t info[512];
    if (readVolume(geometry_.fsInfoPosition, info, sizeof info)) return;
    if (le32(info + fsinfo::leadSignature) != fsinfo::leadValue ||
        le32(info + fsinfo::structSignature) != fsinfo::structValue ||
        le32(info + fsinfo::trailSignature) != fsinfo::trailValue)
        return; // no FSInfo sector to keep: nothing is written there
    fsInfo_ = true;
    // Both values are kept as found, so that writeFsInfo can tell whether the sector needs a write
    // at all.
    fsInfoFree_ = le32(info + fsinfo::freeCount);
    fsInfoNext_ = le32(info + fsinfo::nextFree);
    // Only a hint: the search starts there when it names a cluster, the count is our own.
    if (table_.inVolume(fsInfoNext_)) table_.setNextFree(fsInfoNext_);
}

void FatVolume::readLabel() {
    label_.clear();
    scan(rootDir(), [&](uint64_t, const uint8_t* e) {
        if (e[0] == 0) return false;
        // Long-name pieces carry the volume label bit too, so they have to be ruled out before
        // that bit is tested.
        if (e[0] == fat::deleted || e[entry::attributes] == fat::longName ||
            !(e[entry::attributes] & fat::volumeLabel))
            return true;
        label_ = fat::trimmed(e, 11);
        return false;
    });
    // Also the way out when the root directory cannot be read: the scan's error is dropped and the
    // mount goes on.
    if (label_.empty()) label_ = geometry_.bootLabel;
}

uint16_t FatVolume::readVolume(uint64_t position, void* buffer, size_t count) const {
    // Compared by subtraction, so a large position or count cannot wrap around; the first test
    // keeps the difference from going below zero. With the end at 1000000, 512 bytes at 999936 are
    // refused, as only 64 are left.
    if (position > end_ || count > end_ - position) return dosReadFault;
    return device_->read(position, buffer, count);
}

// Clusters are numbered from 2, the first in the data area: with data from 16896 and 512-byte
// clusters, cluster 5 starts at 18432. Callers must pass a cluster of the volume, since 0 or 1
// would wrap.
uint64_t FatVolume::clusterPosition(uint32_t cluster) const {
    return geometry_.dataPosition + static_cast<uint64_t>(cluster - 2) * geometry_.clusterBytes;
}

uint32_t FatVolume::clusterOf(const uint8_t* e) const {
    return fat::firstCluster(e, kind() == Kind::fat32);
}

// Collects a directory's whole chain. An entry gives no size for a directory, so only the end mark
// tells its length, and the limit stops a chain that loops: 65536 entries of 32 bytes are 512
// clusters of 4096 bytes.
uint16_t FatVolume::dirClusters(const Dir& dir, std::vector<uint32_t>& clusters) const {
    clusters.clear();
    const uint64_t limit =
        (kMaxDirectoryEntries * kEntryBytes + geometry_.clusterBytes - 1) / geometry_.clusterBytes;
    uint32_t cluster = dir.first;
    for (;;) {
        // A link to a free entry arrives here as cluster 0 and fails on the next round.
        if (!table_.inVolume(cluster) || clusters.size() >= limit) return dosReadFault;
        clusters.push_back(cluster);
        uint32_t next = table_.get(cluster);
        if (table_.isEnd(next)) return dosOk;
        cluster = next;
    }
}

// Shows `visit` each 32-byte entry with its device position, in disk order, until it returns
// false. The end mark gets no special treatment: visitors test for a first byte of 0 themselves,
// and freeSlot needs to see the entry behind it. The bytes are valid only during the visit, as the
// buffer is used again for the next cluster.
uint16_t FatVolume::scan(const Dir& dir, const Visit& visit) const {
    std::vector<uint8_t> buffer(geometry_.clusterBytes);
    auto visitAll = [&](uint64_t position, size_t bytes, bool& more) -> uint16_t {
        if (readVolume(position, buffer.data(), bytes)) return dosReadFault;
        for (size_t at = 0; at + kEntryBytes <= bytes; at += kEntryBytes)
            if (!visit(position + at, buffer.data() + at)) {
                more = false;
                return dosOk;
            }
        return dosOk;
    };
    bool more = true;
    // The FAT12 and FAT16 root is a fixed area outside the clusters. It is read in pieces of the
    // buffer's size, the last one shorter: 7168 bytes with 4096-byte clusters are read as 4096 and
    // 3072.
    if (dir.root && !isFat32()) {
        for (uint32_t at = 0; more && at < geometry_.rootBytes; at += geometry_.clusterBytes)
            if (uint16_t err = visitAll(
                    geometry_.rootPosition + at,
                    std::min<uint32_t>(geometry_.clusterBytes, geometry_.rootBytes - at), more))
                return err;
        return dosOk;
    }
    std::vector<uint32_t> clusters;
    // The chain is checked in full before the first visit, so a damaged directory gives an error
    // and no entries.
    if (uint16_t err = dirClusters(dir, clusters)) return err;
    for (size_t i = 0; more && i < clusters.size(); ++i)
        if (uint16_t err = visitAll(clusterPosition(clusters[i]), geometry_.clusterBytes, more))
            return err;
    return dosOk;
}

// Not finding the name is no error: `exists` stays false and `parent` names the directory
// searched, which is where create and makeDirectory put the new entry.
uint16_t FatVolume::find(const Dir& dir, const std::string& name, Found& found) const {
    found = Found{};
    found.parent = dir;
    uint8_t field[11];
    if (!toField(name, field)) return dosOk; // no entry can hold it
    // Positions of the long-name pieces directly in front of the current entry. Anything else in
    // between clears the list, so a match gets only the pieces next to it, and removing the file
    // can remove them too.
    std::vector<uint64_t> longName;
    return scan(dir, [&](uint64_t position, const uint8_t* e) {
        if (e[0] == 0) return false;
        if (e[0] == fat::deleted) {
            longName.clear();
            return true;
        }
        if (e[entry::attributes] == fat::longName) {
            // A long name takes at most 20 pieces of 13 characters.
            if (longName.size() < 20) longName.push_back(position);
            return true;
        }
        if ((e[entry::attributes] & fat::volumeLabel) || fat::isDotEntry(e) ||
            !fat::sameName(e, field)) {
            longName.clear();
            return true;
        }
        found.exists = true;
        found.position = position;
        // Copied, because the scan's buffer does not outlive the scan.
        std::memcpy(found.raw, e, 32);
        found.longName = std::move(longName);
        return false;
    });
}

uint16_t FatVolume::dirOf(const Found& found, Dir& dir) const {
    // Position 0 stands for the root: no directory entry can lie there, as the device starts with
    // a boot sector or a partition table.
    if (found.position == 0) {
        dir = rootDir();
        return dosOk;
    }
    if (!table_.inVolume(clusterOf(found.raw))) return dosReadFault;
    dir = Dir{false, clusterOf(found.raw)};
    return dosOk;
}

// Walks the path from the root. An empty path gives the root itself; each component but the last
// must be an existing directory. For {"FONTS", "KZ.FNT"} the first round finds FONTS in the root,
// and the second checks that it is a directory, steps into it and searches for KZ.FNT. A last
// component that is not there leaves `exists` false without an error.
uint16_t FatVolume::resolve(const DosPath& path, Found& found) const {
    found = Found{};
    found.exists = true;
    found.raw[entry::attributes] = fat::directory; // the root, at position 0
    Dir current = rootDir();
    for (size_t i = 0; i < path.size(); ++i) {
        if (i > 0) {
            if (!found.exists || !found.isDirectory()) return dosPathNotFound;
            if (uint16_t err = dirOf(found, current)) return err;
        }
        if (uint16_t err = find(current, path[i], found)) return err;
    }
    return dosOk;
}

// The common end of a failed device write. It hands `err` back unchanged, so callers can return
// its result directly.
uint16_t FatVolume::failed(uint16_t err) {
    // What the medium holds no longer matches the FAT in memory: nothing more is written.
    broken_ = true;
    std::string why = device_->takeFailure();
    noteProblem(device_->describe(), why.empty() ? "the disk image cannot be written" : why);
    return err;
}

// Must pass before an operation changes the FAT or the device. It does not test writable_: the
// path calls do that themselves, and a handle on a read-only medium stops at its denied_ code.
uint16_t FatVolume::mayChange() {
    if (broken_) return dosAccessDenied;
    // The chains are judged on the version of the medium the change will write to.
    // The volume was audited when it was opened; another program's change since is refused.
    if (uint16_t err = device_->beginChanges()) return failed(err);
    return dosOk;
}

uint16_t FatVolume::writeEntryBytes(uint64_t position, const uint8_t raw[32]) {
    if (uint16_t err = device_->write(position, raw, 32)) return failed(err);
    return dosOk;
}

// Finds room for one entry: the first deleted slot or the end mark, else a new cluster at the
// directory's end. The slot is not reserved, so the caller must fill it before the next search.
uint16_t FatVolume::freeSlot(const Dir& dir, uint64_t& position) {
    bool have = false, atEnd = false, nextDirty = false;
    uint64_t next = 0;
    uint64_t count = 0;
    uint16_t err = scan(dir, [&](uint64_t at, const uint8_t* e) {
        ++count;
        if (have) { // the slot after an end mark taken: it must read as the end now
            next = at;
            nextDirty = e[0] != 0;
            return false;
        }
        if (e[0] == 0 || e[0] == fat::deleted) {
            have = true;
            position = at;
            atEnd = e[0] == 0;
            // A deleted slot ends the search. After an end mark one more entry is looked at,
            // because it becomes the new end.
            return atEnd;
        }
        return count < kMaxDirectoryEntries;
    });
    if (err) return err;
    if (have) {
        // When the end mark was the last slot, no further entry was visited, nextDirty is still
        // false and the directory's physical end takes over.
        if (atEnd && nextDirty) {
            uint8_t zero = 0;
            // Written before the caller fills the old end slot, so that leftover bytes behind it
            // do not come to light as entries.
            if (uint16_t e = device_->write(next, &zero, 1)) return failed(e);
        }
        return dosOk;
    }
    // DOS gives 5 when the root directory is full; a subdirectory grows by a cluster.
    if (dir.root && !isFat32()) return dosAccessDenied;
    std::vector<uint32_t> clusters;
    if (uint16_t e = dirClusters(dir, clusters)) return e;
    // With 4096-byte clusters, 128 entries each, the 512th cluster is the last one allowed.
    if ((clusters.size() + 1) * geometry_.clusterBytes / kEntryBytes > kMaxDirectoryEntries)
        return dosAccessDenied;
    uint32_t added = table_.allocate();
    if (added == 0) return dosAccessDenied;
    // Zeros make each slot of the new cluster read as the end mark. The cluster is linked in only
    // after they are written, so a failed write leaves the directory's chain as it was.
    std::vector<uint8_t> zeros(geometry_.clusterBytes, 0);
    if (uint16_t e = device_->write(clusterPosition(added), zeros.data(), zeros.size())) {
        table_.set(added, 0);
        return failed(e);
    }
    table_.set(clusters.back(), added);
    position = clusterPosition(added);
    return dosOk;
}

uint16_t FatVolume::addEntry(const Dir& dir, const uint8_t raw[32], uint64_t& position) {
    if (uint16_t err = freeSlot(dir, position)) return err;
    return writeEntryBytes(position, raw);
}

// Marks the long-name pieces first and the short entry last. The file's clusters are left alone:
// erase and removeDirectory free them beforehand, while rename has already handed them to the new
// entry.
uint16_t FatVolume::removeEntry(const Found& found) {
    const uint8_t mark = fat::deleted;
    for (uint64_t at : found.longName)
        if (uint16_t err = device_->write(at, &mark, 1)) return failed(err);
    if (uint16_t err = device_->write(found.position, &mark, 1)) return failed(err);
    return dosOk;
}

bool FatVolume::isOpen(uint64_t entry) const {
    auto it = open_.find(entry);
    // Entries of closed files stay in the map until openNode sweeps them out, so being listed is
    // not enough.
    return it != open_.end() && !it->second.expired();
}

// Gives the Node shared by all handles of one directory entry, so that what one handle writes the
// others see. The first open follows the chain, but only for as many clusters as the size needs. A
// damaged chain still opens: reads give what it holds and writes are refused.
uint16_t FatVolume::openNode(const Found& found, std::shared_ptr<Node>& node) {
    auto it = open_.find(found.position);
    if (it != open_.end()) {
        node = it->second.lock();
        if (node) return dosOk;
    }
    // Drops the entries of closed files, so the map does not grow with each file opened.
    for (auto i = open_.begin(); i != open_.end();)
        i = i->second.expired() ? open_.erase(i) : std::next(i);
    node = std::make_shared<Node>();
    node->entry = found.position;
    node->first = clusterOf(found.raw);
    node->size = found.size();
    if (node->size > 0) {
        // Rounded up: 5000 bytes in 2048-byte clusters need 3.
        uint64_t needed = (static_cast<uint64_t>(node->size) + geometry_.clusterBytes - 1) /
                          geometry_.clusterBytes;
        // A size larger than the whole volume is damage by itself and is caught before memory is
        // set aside for it.
        if (needed > geometry_.clusterCount || !table_.inVolume(node->first)) {
            node->damaged = true;
        } else {
            // A cluster met twice is a loop; marking them bounds the walk by the cluster count.
            std::vector<bool> seen(geometry_.clusterCount + 2, false);
            node->clusters.reserve(static_cast<size_t>(needed));
            uint32_t cluster = node->first;
            while (node->clusters.size() < needed) {
                if (!table_.inVolume(cluster) || seen[cluster]) {
                    node->damaged = true;
                    break;
                }
                seen[cluster] = true;
                node->clusters.push_back(cluster);
                uint32_t next = table_.get(cluster);
                if (table_.isEnd(next)) {
                    // An end mark is good only when it comes with the last cluster needed.
                    node->damaged = node->clusters.size() < needed;
                    break;
                }
                cluster = next;
            }
        }
    }
    // A weak reference: the handles own the node, and it goes with the last of them.
    open_[found.position] = node;
    return dosOk;
}

// Brings the entry on the medium up to the node's first cluster and size. The entry is read anew
// and only these fields, the dates and the archive bit change, so the name and the rest stay. Its
// position holds while the file is open, because erase and rename refuse open files.
uint16_t FatVolume::writeNodeEntry(Node& node) {
    uint8_t raw[32];
    if (readVolume(node.entry, raw, 32)) return dosReadFault;
    uint16_t date = 0, time = 0;
    fat::dosNow(date, time);
    raw[entry::attributes] |= fat::archive;
    putLe16(raw + entry::accessDate, date);
    putLe16(raw + entry::writtenTime, time);
    putLe16(raw + entry::writtenDate, date);
    fat::setFirstCluster(raw, node.first, isFat32());
    putLe32(raw + entry::size, node.size);
    if (uint16_t err = writeEntryBytes(node.entry, raw)) return err;
    node.changed = false;
    return dosOk;
}

// Moves bytes between memory and the file's clusters: with `to` it reads, with `from` it writes,
// and with neither it writes zeros. It allocates nothing, so writeFile has to add the clusters
// first.
uint16_t FatVolume::moveData(Node& node, uint64_t offset, const uint8_t* from, uint8_t* to,
                             uint64_t count) {
    static const std::vector<uint8_t> zeros(65536, 0);
    uint64_t done = 0;
    while (done < count) {
        uint64_t position = offset + done;
        uint64_t index = position / geometry_.clusterBytes;
        if (index >= node.clusters.size()) return dosReadFault;
        // Clusters that follow each other on the volume are one transfer.
        uint64_t run = 1;
        // For clusters 5, 6, 7, 12 a transfer from the first one covers three in one go, and 12
        // takes a second.
        while (index + run < node.clusters.size() &&
               node.clusters[index + run] == node.clusters[index] + run)
            ++run;
        uint64_t within = position % geometry_.clusterBytes;
        // With 2048-byte clusters, offset 3000 lies 952 bytes into the second cluster. In the
        // chain 5, 6, 7, 12 that leaves a run of two, so at most 4096 - 952 = 3144 bytes move at
        // once.
        uint64_t n = std::min(run * geometry_.clusterBytes - within, count - done);
        uint64_t at = clusterPosition(node.clusters[index]) + within;
        if (to) {
            // A failed read is only returned and does not mark the volume broken, unlike the
            // failed write below.
            if (uint16_t err = readVolume(at, to + done, static_cast<size_t>(n))) return err;
        } else {
            // Zeros come from a fixed 64 KB block, so a longer gap takes several rounds.
            if (!from) n = std::min<uint64_t>(n, zeros.size());
            const uint8_t* bytes = from ? from + done : zeros.data();
            if (uint16_t err = device_->write(at, bytes, static_cast<size_t>(n)))
                return failed(err);
        }
        done += n;
    }
    return dosOk;
}

uint16_t FatVolume::readFile(Node& node, uint64_t offset, void* buffer, uint32_t count,
                             uint32_t& got) {
    got = 0;
    if (offset >= node.size) return dosOk;
    uint64_t want = std::min<uint64_t>(count, node.size - offset);
    // With 2048-byte clusters and a 5000-byte file whose chain breaks after one cluster, a read of
    // 4000 bytes from 0 gives 2048 bytes together with the read fault.
    uint64_t held = static_cast<uint64_t>(node.clusters.size()) * geometry_.clusterBytes;
    // A damaged chain gives what it holds, then the read fault.
    uint64_t can = offset >= held ? 0 : std::min(want, held - offset);
    if (uint16_t err = moveData(node, offset, nullptr, static_cast<uint8_t*>(buffer), can))
        return err;
    got = static_cast<uint32_t>(can);
    return can < want ? dosReadFault : dosOk;
}

// Grows the chain as needed, fills a gap, writes the data and only then raises the size. A write
// cut short by a full medium or the largest file size returns dosOk, so callers must compare
// `written` with `count`.
uint16_t FatVolume::writeFile(Node& node, uint64_t offset, const void* buffer, uint32_t count,
                              uint32_t& written) {
    written = 0;
    if (count == 0) return dosOk;
    if (uint16_t err = mayChange()) return err;
    if (node.damaged) return dosReadFault;
    if (offset >= kMaxFileSize) return dosOk;
    // The offset was tested first, so this 64-bit sum cannot wrap.
    uint64_t end = std::min<uint64_t>(offset + count, kMaxFileSize);
    uint64_t need = (end + geometry_.clusterBytes - 1) / geometry_.clusterBytes;
    if (need > node.clusters.size()) {
        // Clusters the entry held beyond its size are let go before the file grows.
        if (node.clusters.empty() && node.first != 0) {
            // An entry of size 0 that still names a chain: openNode collected no clusters for it,
            // and setting a new first cluster would lose them.
            table_.freeChain(node.first);
            node.first = 0;
            node.changed = true;
        } else if (!node.clusters.empty() && !table_.isEnd(table_.get(node.clusters.back()))) {
            // The chain runs on past the size. Its rest is noted before the end mark replaces the
            // link, then freed, so that it can be used again for the growth below.
            uint32_t tail = table_.get(node.clusters.back());
            table_.set(node.clusters.back(), table_.endMark());
            if (table_.inVolume(tail)) table_.freeChain(tail);
        }
        // A full medium takes what fits, as DOS writes up to the last free cluster.
        uint64_t most = node.clusters.size() + table_.freeCount();
        // With 2 clusters held, 3 free and 2048 bytes each, the file can reach 10240 bytes: 4096
        // bytes written at 8192 are cut to 2048, and a write from 10240 on stores nothing.
        if (need > most) {
            end = std::min<uint64_t>(most * geometry_.clusterBytes, kMaxFileSize);
            if (end <= offset) return dosOk;
            need = most;
        }
        while (node.clusters.size() < need) {
            uint32_t c = table_.allocate();
            if (c == 0) return dosDiskFull; // cannot be: the free count said so
            // allocate has already marked the new cluster as the end of a chain, so only the link
            // to it is left to set.
            if (node.clusters.empty())
                node.first = c;
            else
                table_.set(node.clusters.back(), c);
            node.clusters.push_back(c);
        }
    }
    // A gap before the data reads as zeros.
    if (offset > node.size)
        if (uint16_t err = moveData(node, node.size, nullptr, nullptr, offset - node.size))
            return err;
    if (uint16_t err =
            moveData(node, offset, static_cast<const uint8_t*>(buffer), nullptr, end - offset))
        return err;
    // Overwriting the middle of a file must not shorten it.
    node.size = static_cast<uint32_t>(std::max<uint64_t>(node.size, end));
    // The entry on the medium keeps the old size until close or commit; lookup asks the node
    // meanwhile.
    node.changed = true;
    written = static_cast<uint32_t>(end - offset);
    return dosOk;
}

// Writes the entry but not the FAT, which waits for commit. Handles share the node, so closing a
// second one writes nothing unless the file changed in between.
uint16_t FatVolume::closeFile(Node& node) {
    if (!node.changed) return dosOk;
    return writeNodeEntry(node);
}

uint16_t FatVolume::writeFat() {
    if (!table_.dirty()) return dosOk;
    // Only the blocks that changed: the copies agreed when the volume was opened.
    const std::vector<uint8_t>& bytes = table_.bytes();
    for (auto [from, to] : table_.dirtyRanges())
        for (uint32_t i = 0; i < geometry_.fatCopies; ++i)
            if (uint16_t err =
                    device_->write(geometry_.fatPosition + i * geometry_.fatStride + from,
                                   bytes.data() + from, static_cast<size_t>(to - from)))
                return failed(err);
    // Reached only when all copies took all ranges; after a failure the blocks stay marked.
    table_.markWritten();
    return writeFsInfo();
}

uint16_t FatVolume::writeFsInfo() {
    if (!fsInfo_) return dosOk;
    uint32_t count = table_.freeCount(), next = table_.nextFree();
    // Saves the write when the sector already says this.
    if (count == fsInfoFree_ && next == fsInfoNext_) return dosOk;
    uint8_t fields[8];
    putLe32(fields, count);
    putLe32(fields + 4, next);
    // The next-free field directly follows the free count in the sector, so one write of 8 bytes
    // covers both and leaves the signatures alone.
    if (uint16_t err = device_->write(geometry_.fsInfoPosition + fsinfo::freeCount, fields, 8))
        return failed(err);
    fsInfoFree_ = count;
    fsInfoNext_ = next;
    return dosOk;
}

// Brings the medium up to date while files may still be open: their changed entries first, then
// the FAT with FSInfo, and the flush once all of it has been handed over. It does nothing on a
// read-only volume.
uint16_t FatVolume::commit() {
    if (!writable_) return dosOk;
    if (broken_) return dosAccessDenied;
    for (auto& [entry, weak] : open_)
        if (auto node = weak.lock())
            if (node->changed)
                if (uint16_t err = writeNodeEntry(*node)) return err;
    if (uint16_t err = writeFat()) return err;
    if (uint16_t err = device_->flush()) return failed(err);
    return dosOk;
}

uint16_t FatVolume::lookup(const DosPath& path, DriveNode& node) {
    node = DriveNode{};
    Found f;
    if (uint16_t err = resolve(path, f)) return err;
    node.exists = f.exists;
    node.directory = f.exists && f.isDirectory();
    node.readOnly = f.exists && f.readOnly();
    node.size = f.exists && !node.directory ? f.size() : 0;
    // An open file's size is the one its handles see.
    if (f.exists && !node.directory)
        if (auto it = open_.find(f.position); it != open_.end())
            if (auto n = it->second.lock()) node.size = n->size;
    return dosOk;
}

// As on DOS with a write-protected diskette, opening a file for reading and writing works
// there (nothing is written by an open); each write through it then fails. A file opened for
// writing only could serve nothing but writes, so that open fails at once.
uint16_t FatVolume::open(const DosPath& path, OpenMode mode, std::unique_ptr<DriveFile>& out) {
    Found f;
    if (uint16_t err = resolve(path, f)) return err;
    if (!f.exists) return dosFileNotFound;
    if (f.isDirectory()) return dosAccessDenied;
    if (mode != OpenMode::read && f.readOnly()) return dosAccessDenied;
    if (mode == OpenMode::write && !writable_) return dosWriteProtected;
    std::shared_ptr<Node> node;
    if (uint16_t err = openNode(f, node)) return err;
    // Settled once at open, so writeFile need not know the mode; it stays 0 only for a handle that
    // may write.
    uint16_t denied = dosOk;
    if (mode == OpenMode::read)
        denied = dosAccessDenied;
    else if (!writable_)
        denied = dosWriteProtected;
    out = std::make_unique<FatFile>(shared_from_this(), std::move(node), denied);
    return dosOk;
}

uint16_t FatVolume::create(const DosPath& path, std::unique_ptr<DriveFile>& out) {
    Found f;
    if (uint16_t err = resolve(path, f)) return err;
    if (path.empty() || (f.exists && (f.isDirectory() || f.readOnly()))) return dosAccessDenied;
    if (!writable_) return dosWriteProtected;
    if (uint16_t err = mayChange()) return err;
    if (f.exists) {
        // A file in use elsewhere is not cut from under its handles.
        if (isOpen(f.position)) return dosAccessDenied;
        // Must come before the copy's first cluster is cleared below. The entry is rewritten in
        // place from that copy, so the file keeps its name and its position.
        table_.freeChain(clusterOf(f.raw));
        uint16_t date = 0, time = 0;
        fat::dosNow(date, time);
        putLe16(f.raw + entry::writtenTime, time);
        putLe16(f.raw + entry::writtenDate, date);
        fat::setFirstCluster(f.raw, 0, isFat32());
        putLe32(f.raw + entry::size, 0);
        f.raw[entry::attributes] |= fat::archive;
        if (uint16_t err = writeEntryBytes(f.position, f.raw)) return err;
    } else {
        uint8_t field[11];
        if (!toField(path.back(), field)) return dosPathNotFound;
        fat::newEntry(f.raw, field, fat::archive, 0, isFat32());
        // Also sets f.position, which openNode needs as the new file's key.
        if (uint16_t err = addEntry(f.parent, f.raw, f.position)) return err;
    }
    std::shared_ptr<Node> node;
    if (uint16_t err = openNode(f, node)) return err;
    out = std::make_unique<FatFile>(shared_from_this(), std::move(node), dosOk);
    return dosOk;
}

uint16_t FatVolume::erase(const DosPath& path) {
    Found f;
    if (uint16_t err = resolve(path, f)) return err;
    if (!f.exists) return dosFileNotFound;
    if (path.empty() || f.isDirectory() || f.readOnly()) return dosAccessDenied;
    if (!writable_) return dosWriteProtected;
    if (uint16_t err = mayChange()) return err;
    // Its handles would go on using clusters that allocate could give to another file.
    if (isOpen(f.position)) return dosAccessDenied;
    // Freed in memory only; the medium sees it at commit, after the entry is gone. Should removing
    // the entry fail, the broken volume's FAT is not written.
    table_.freeChain(clusterOf(f.raw));
    return removeEntry(f);
}

uint16_t FatVolume::rename(const DosPath& from, const DosPath& to) {
    Found a, b;
    if (uint16_t err = resolve(from, a)) return err;
    if (!a.exists) return dosFileNotFound;
    if (uint16_t err = resolve(to, b)) return err;
    if (from.empty() || to.empty() || b.exists) return dosAccessDenied;
    if (!writable_) return dosWriteProtected;
    if (uint16_t err = mayChange()) return err;
    if (isOpen(a.position)) return dosAccessDenied;
    // A directory cannot move into itself.
    if (a.isDirectory() && to.size() > from.size() &&
        std::equal(from.begin(), from.end(), to.begin()))
        return dosAccessDenied;
    uint8_t field[11];
    if (!toField(to.back(), field)) return dosPathNotFound;
    uint8_t raw[32];
    std::memcpy(raw, a.raw, 32);
    // Only the name changes; the first cluster, size, dates and attributes move along with the
    // copy.
    std::memcpy(raw, field, 11);
    const Dir& target = b.parent;
    // Two directories are the same when both the root flag and the first cluster agree.
    if (target.root == a.parent.root && target.first == a.parent.first) {
        // In place; the long name, which no longer matches, goes.
        for (uint64_t at : a.longName) {
            const uint8_t mark = fat::deleted;
            if (uint16_t err = device_->write(at, &mark, 1)) return failed(err);
        }
        return writeEntryBytes(a.position, raw);
    }
    uint64_t position = 0;
    // The new entry is written before the old one goes, so a full target directory leaves the file
    // where it was. Files open inside a moved directory are not disturbed, as their entries lie in
    // its own clusters, which stay in place.
    if (uint16_t err = addEntry(target, raw, position)) return err;
    if (uint16_t err = removeEntry(a)) return err;
    if (!a.isDirectory() || !table_.inVolume(clusterOf(a.raw))) return dosOk;
    // The moved directory's ".." names its new parent.
    uint64_t dotDot = clusterPosition(clusterOf(a.raw)) + kEntryBytes;
    uint8_t parent[32];
    if (readVolume(dotDot, parent, 32)) return dosReadFault;
    if (parent[0] != '.' || parent[1] != '.') return dosOk;
    // A parent that is the root is written as 0, on FAT32 too, where the root has a cluster number
    // of its own.
    fat::setFirstCluster(parent, target.root ? 0 : target.first, isFat32());
    return writeEntryBytes(dotDot, parent);
}

uint16_t FatVolume::makeDirectory(const DosPath& path) {
    Found f;
    if (uint16_t err = resolve(path, f)) return err;
    if (path.empty() || f.exists) return dosAccessDenied;
    if (!writable_) return dosWriteProtected;
    if (uint16_t err = mayChange()) return err;
    uint8_t field[11];
    if (!toField(path.back(), field)) return dosPathNotFound;
    uint32_t cluster = table_.allocate();
    if (cluster == 0) return dosAccessDenied;
    // A fresh cluster holding "." and "..", the rest marked unused.
    std::vector<uint8_t> bytes(geometry_.clusterBytes, 0);
    uint8_t dot[11], dotDot[11];
    std::memset(dot, ' ', 11);
    std::memset(dotDot, ' ', 11);
    dot[0] = dotDot[0] = dotDot[1] = '.';
    uint8_t entries[2][32];
    fat::newEntry(entries[0], dot, fat::directory, cluster, isFat32());
    fat::newEntry(entries[1], dotDot, fat::directory, f.parent.root ? 0 : f.parent.first,
                  isFat32());
    std::memcpy(bytes.data(), entries, sizeof entries);
    // The contents go out before the entry that names them, so the directory does not become
    // visible with old data in its cluster.
    if (uint16_t err = device_->write(clusterPosition(cluster), bytes.data(), bytes.size())) {
        table_.set(cluster, 0);
        return failed(err);
    }
    uint8_t raw[32];
    fat::newEntry(raw, field, fat::directory, cluster, isFat32());
    uint64_t position = 0;
    if (uint16_t err = addEntry(f.parent, raw, position)) {
        // A full root directory, for one, ends here, and the cluster goes back to the free ones.
        table_.set(cluster, 0);
        return err;
    }
    return dosOk;
}

uint16_t FatVolume::removeDirectory(const DosPath& path) {
    Found f;
    if (uint16_t err = resolve(path, f)) return err;
    if (!f.exists) return dosPathNotFound;
    if (path.empty() || !f.isDirectory()) return dosAccessDenied;
    if (!writable_) return dosWriteProtected;
    if (uint16_t err = mayChange()) return err;
    Dir dir;
    if (uint16_t err = dirOf(f, dir)) return err;
    // Emptiness is judged with the same isHidden test as in list, so entries that a listing leaves
    // out do not keep a directory from being removed.
    bool empty = true;
    if (uint16_t err = scan(dir, [&](uint64_t, const uint8_t* e) {
            if (e[0] == 0) return false;
            if (fat::isHidden(e)) return true;
            empty = false;
            return false;
        }))
        return err;
    if (!empty) return dosAccessDenied;
    table_.freeChain(clusterOf(f.raw));
    return removeEntry(f);
}

uint16_t FatVolume::list(const DosPath& directory, std::vector<DriveEntry>& entries) {
    entries.clear();
    Found f;
    if (uint16_t err = resolve(directory, f)) return err;
    if (!f.exists || !f.isDirectory()) return dosPathNotFound;
    Dir dir;
    if (uint16_t err = dirOf(f, dir)) return err;
    // A read fault in a later cluster leaves the entries found so far in the result, so the
    // returned code has to be looked at first.
    return scan(dir, [&](uint64_t, const uint8_t* e) {
        if (e[0] == 0) return false;
        if (fat::isHidden(e)) return true;
        std::string name = fat::fromField(e);
        if (name.empty()) return true;
        bool isDir = (e[entry::attributes] & fat::directory) != 0;
        entries.push_back(DriveEntry{std::move(name), isDir,
                                     (e[entry::attributes] & fat::readOnly) != 0,
                                     isDir ? 0 : fat::fileSize(e)});
        return true;
    });
}

// Counts changes not yet committed, and only clusters the medium really has: 1000 free clusters of
// 2048 bytes give 2048000.
std::optional<uint64_t> FatVolume::mediumFreeBytes() {
    return static_cast<uint64_t>(table_.freeCount()) * geometry_.clusterBytes;
}

// Names the file by where its entry lies, not by its path: an entry at byte 50000 of a volume
// starting at 32256 ends in "@32256:50000". Renaming within a directory keeps it, while moving to
// another directory changes it. An error or a file that does not exist gives an empty string.
std::string FatVolume::fileIdentity(const DosPath& path) {
    Found f;
    if (resolve(path, f) || !f.exists) return {};
    return "fat:" + device_->identity() + "@" + std::to_string(volumeOffset_) + ":" +
           std::to_string(f.position);
}

} // namespace kz
