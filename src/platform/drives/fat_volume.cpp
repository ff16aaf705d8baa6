#include "platform/drives/fat_volume.h"

#include <algorithm>
#include <cstring>
#include <ctime>

namespace kz {

namespace {

constexpr uint32_t kEntryBytes = 32;
constexpr uint8_t kReadOnly = 0x01;
constexpr uint8_t kVolumeLabel = 0x08;
constexpr uint8_t kDirectory = 0x10;
constexpr uint8_t kArchive = 0x20;
constexpr uint8_t kLongName = 0x0F;
constexpr uint8_t kDeleted = 0xE5;
// Above this count of clusters a volume is FAT16, above the next FAT32 (which DOS of this
// program's time does not know).
constexpr uint32_t kMaxFat12Clusters = 4084;
constexpr uint32_t kMaxFat16Clusters = 65524;
// DOS numbers a directory's entries with 16 bits.
constexpr uint64_t kMaxDirectoryEntries = 65536;
constexpr uint32_t kMaxFileSize = 0xFFFFFFFFu;

uint16_t le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void put32(uint8_t* p, uint32_t v) {
    put16(p, static_cast<uint16_t>(v));
    put16(p + 2, static_cast<uint16_t>(v >> 16));
}

bool powerOfTwo(uint32_t v) {
    return v != 0 && (v & (v - 1)) == 0;
}

std::string trimmed(const uint8_t* p, size_t n) {
    std::string s(reinterpret_cast<const char*>(p), n);
    size_t end = s.find_last_not_of(' ');
    s.resize(end == std::string::npos ? 0 : end + 1);
    return s;
}

// "KZ.EXE" as the 11 bytes of a directory entry; false when it is no 8.3 name.
bool toField(const std::string& name, uint8_t field[11]) {
    size_t dot = name.find('.');
    std::string base = name.substr(0, dot);
    std::string ext = dot == std::string::npos ? std::string{} : name.substr(dot + 1);
    if (base.empty() || base.size() > 8 || ext.size() > 3 || ext.find('.') != std::string::npos)
        return false;
    std::memset(field, ' ', 11);
    for (size_t i = 0; i < base.size(); ++i)
        field[i] = upperAscii(static_cast<uint8_t>(base[i]));
    for (size_t i = 0; i < ext.size(); ++i)
        field[8 + i] = upperAscii(static_cast<uint8_t>(ext[i]));
    if (field[0] == kDeleted) field[0] = 0x05; // the first byte 0E5h marks a deleted entry
    for (int i = 0; i < 11; ++i)
        if (field[i] < 0x20) return false;
    return true;
}

// The entry's name in DOS form ("KZ1.PRG", "FONTS"); empty for a blank name.
std::string fromField(const uint8_t* e) {
    uint8_t f[11];
    for (int i = 0; i < 11; ++i)
        f[i] = upperAscii(e[i]);
    if (f[0] == 0x05) f[0] = kDeleted;
    std::string base = trimmed(f, 8), ext = trimmed(f + 8, 3);
    if (base.empty()) return {};
    return ext.empty() ? base : base + "." + ext;
}

bool sameName(const uint8_t* e, const uint8_t field[11]) {
    for (int i = 0; i < 11; ++i)
        if (upperAscii(e[i]) != field[i]) return false;
    return true;
}

bool isDotEntry(const uint8_t* e) {
    return e[0] == '.';
}

// The local time now as DOS keeps it in directory entries.
void dosNow(uint16_t& date, uint16_t& time) {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    int year = std::clamp(tm.tm_year + 1900, 1980, 2107);
    date = static_cast<uint16_t>(((year - 1980) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
    time = static_cast<uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
}

// A fresh entry: name, attributes, first cluster, created and written now.
void newEntry(uint8_t (&raw)[32], const uint8_t (&field)[11], uint8_t attributes,
              uint16_t cluster) {
    std::memset(raw, 0, 32);
    std::memcpy(raw, field, 11);
    raw[11] = attributes;
    uint16_t date = 0, time = 0;
    dosNow(date, time);
    put16(raw + 14, time); // created
    put16(raw + 16, date);
    put16(raw + 18, date); // last access
    put16(raw + 22, time); // written
    put16(raw + 24, date);
    put16(raw + 26, cluster);
}

// An open file of the volume; the volume stays alive while it is open.
class FatFile : public DriveFile {
  public:
    FatFile(std::shared_ptr<FatVolume> volume, std::shared_ptr<FatVolume::Node> node,
            uint16_t denied)
        : volume_(std::move(volume)), node_(std::move(node)), denied_(denied) {}
    ~FatFile() override {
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
        node_.reset();
        return err;
    }

  private:
    std::shared_ptr<FatVolume> volume_;
    std::shared_ptr<FatVolume::Node> node_;
    uint16_t denied_; // the error every write gives, 0 when writes are allowed
};

} // namespace

uint16_t FatVolume::Found::cluster() const {
    return le16(raw + 26);
}

uint32_t FatVolume::Found::size() const {
    return le32(raw + 28);
}

std::shared_ptr<Drive> openFatDrive(std::shared_ptr<BlockDevice> device, std::string& error) {
    return FatVolume::open(std::move(device), error);
}

std::shared_ptr<FatVolume> FatVolume::open(std::shared_ptr<BlockDevice> device,
                                           std::string& error) {
    std::shared_ptr<FatVolume> volume(new FatVolume(std::move(device)));
    auto fail = [&](const std::string& why) {
        error = volume->device_->describe() + ": " + why;
        return nullptr;
    };
    std::string why;
    if (volume->mount(0, why)) return volume->ready();

    // Not a volume from its first sector on: a hard-disk image whose first sector is a
    // partition table. The first FAT12 or FAT16 partition is the drive.
    uint8_t mbr[512];
    if (volume->device_->read(0, mbr, sizeof mbr)) return fail("not a FAT disk image: " + why);
    if (mbr[510] != 0x55 || mbr[511] != 0xAA) return fail("not a FAT disk image: " + why);
    bool sawPartition = false;
    for (int i = 0; i < 4; ++i) {
        const uint8_t* e = mbr + 446 + 16 * i;
        uint8_t type = e[4];
        uint32_t start = le32(e + 8);
        if (type == 0) continue;
        sawPartition = true;
        if (type != 0x01 && type != 0x04 && type != 0x06 && type != 0x0E) continue;
        if (start == 0) continue;
        std::string partWhy;
        if (volume->mount(static_cast<uint64_t>(start) * 512, partWhy)) return volume->ready();
        return fail("partition " + std::to_string(i + 1) +
                    " is not a usable FAT volume: " + partWhy);
    }
    if (sawPartition)
        return fail("the partition table holds no FAT12 or FAT16 partition (type 1, 4, 6 or 0Eh)");
    return fail("not a FAT disk image: " + why);
}

FatVolume::~FatVolume() {
    commit();
    if (writable_) device_->setUnusedRanges({});
}

std::shared_ptr<FatVolume> FatVolume::ready() {
    // The medium asks only while this volume writes to it, so `this` is alive then.
    if (writable_) device_->setUnusedRanges([this] { return freeRanges(); });
    return shared_from_this();
}

std::vector<std::pair<uint64_t, uint64_t>> FatVolume::freeRanges() const {
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    uint32_t limit = usableClusters_ + 2;
    for (uint32_t c = 2; c < limit;) {
        if (fat(static_cast<uint16_t>(c)) != 0) {
            ++c;
            continue;
        }
        uint32_t end = c;
        while (end < limit && fat(static_cast<uint16_t>(end)) == 0)
            ++end;
        ranges.emplace_back(clusterPosition(static_cast<uint16_t>(c)),
                            clusterPosition(static_cast<uint16_t>(c)) +
                                static_cast<uint64_t>(end - c) * clusterBytes_);
        c = end;
    }
    return ranges;
}

bool FatVolume::mount(uint64_t offset, std::string& why) {
    uint8_t boot[512];
    if (device_->read(offset, boot, sizeof boot)) {
        why = "the image is shorter than one sector";
        return false;
    }
    uint32_t bps = le16(boot + 11);
    uint32_t spc = boot[13];
    uint32_t reserved = le16(boot + 14);
    uint32_t fats = boot[16];
    uint32_t rootEntries = le16(boot + 17);
    uint32_t total = le16(boot + 19);
    uint8_t media = boot[21];
    uint32_t fatSectors = le16(boot + 22);
    if (total == 0) total = le32(boot + 32);

    if (bps < 512 || bps > 4096 || !powerOfTwo(bps)) {
        why = "bad boot sector: " + std::to_string(bps) + " bytes per sector";
        return false;
    }
    if (!powerOfTwo(spc) || bps * spc > 65536) {
        why = "bad boot sector: " + std::to_string(spc) + " sectors per cluster";
        return false;
    }
    if (reserved == 0 || fats == 0 || fats > 4) {
        why = "bad boot sector: " + std::to_string(reserved) + " reserved sectors, " +
              std::to_string(fats) + " FATs";
        return false;
    }
    if (media != 0xF0 && media < 0xF8) {
        why = "bad boot sector: media descriptor " + std::to_string(media);
        return false;
    }
    if (fatSectors == 0 || rootEntries == 0) {
        why = "a FAT32 volume (only FAT12 and FAT16 are supported)";
        return false;
    }
    uint64_t rootSectors = (static_cast<uint64_t>(rootEntries) * kEntryBytes + bps - 1) / bps;
    uint64_t firstData = reserved + static_cast<uint64_t>(fats) * fatSectors + rootSectors;
    if (total == 0 || firstData >= total) {
        why = "bad boot sector: the FATs and the root directory do not fit in the volume";
        return false;
    }
    uint64_t clusters = (total - firstData) / spc;
    if (clusters == 0) {
        why = "bad boot sector: no room for data clusters";
        return false;
    }
    if (clusters > kMaxFat16Clusters) {
        why = "a FAT32 volume (only FAT12 and FAT16 are supported)";
        return false;
    }
    Kind kind = clusters <= kMaxFat12Clusters ? Kind::fat12 : Kind::fat16;
    uint64_t fatNeeded = kind == Kind::fat12 ? ((clusters + 2) * 3 + 1) / 2 : (clusters + 2) * 2;
    if (static_cast<uint64_t>(fatSectors) * bps < fatNeeded) {
        why = "bad boot sector: a FAT of " + std::to_string(fatSectors) + " sectors cannot hold " +
              std::to_string(clusters) + " clusters";
        return false;
    }
    uint64_t systemEnd = offset + firstData * bps;
    if (device_->size() < systemEnd) {
        why = "the image ends inside its FAT or root directory (" +
              std::to_string(device_->size()) + " bytes, at least " + std::to_string(systemEnd) +
              " needed)";
        return false;
    }
    std::vector<uint8_t> table(fatNeeded);
    if (device_->read(offset + static_cast<uint64_t>(reserved) * bps, table.data(), table.size())) {
        why = "the FAT cannot be read";
        return false;
    }
    kind_ = kind;
    volumeOffset_ = offset;
    bytesPerSector_ = bps;
    clusterBytes_ = bps * spc;
    clusterCount_ = static_cast<uint32_t>(clusters);
    fatCopies_ = fats;
    fatPosition_ = offset + static_cast<uint64_t>(reserved) * bps;
    fatStride_ = static_cast<uint64_t>(fatSectors) * bps;
    rootPosition_ = offset + (reserved + static_cast<uint64_t>(fats) * fatSectors) * bps;
    rootBytes_ = rootEntries * kEntryBytes;
    dataPosition_ = systemEnd;
    fatBytes_ = std::move(table);
    // Clusters the image file does not reach (a truncated image) are never handed out.
    usableClusters_ = static_cast<uint32_t>(
        std::min<uint64_t>(clusterCount_, (device_->size() - dataPosition_) / clusterBytes_));
    freeClusters_ = 0;
    for (uint32_t c = 2; c < usableClusters_ + 2; ++c)
        if (fat(static_cast<uint16_t>(c)) == 0) ++freeClusters_;
    writable_ = device_->writable();
    readLabel(boot);
    return true;
}

void FatVolume::readLabel(const uint8_t* boot) {
    label_.clear();
    scan(Dir{}, [&](uint64_t, const uint8_t* e) {
        if (e[0] == 0) return false;
        if (e[0] == kDeleted || e[11] == kLongName || !(e[11] & kVolumeLabel)) return true;
        label_ = trimmed(e, 11);
        return false;
    });
    if (!label_.empty()) return;
    if (boot[38] == 0x29) {
        std::string fromBoot = trimmed(boot + 43, 11);
        if (fromBoot != "NO NAME") label_ = fromBoot;
    }
}

uint16_t FatVolume::fat(uint16_t cluster) const {
    if (kind_ == Kind::fat12) {
        size_t at = cluster + cluster / 2u;
        if (at + 1 >= fatBytes_.size()) return 0xFF7;
        uint16_t v = le16(fatBytes_.data() + at);
        return (cluster & 1) ? static_cast<uint16_t>(v >> 4) : static_cast<uint16_t>(v & 0x0FFF);
    }
    size_t at = 2u * cluster;
    if (at + 1 >= fatBytes_.size()) return 0xFFF7;
    return le16(fatBytes_.data() + at);
}

void FatVolume::setFat(uint16_t cluster, uint16_t value) {
    if (!inVolume(cluster)) return;
    uint32_t limit = usableClusters_ + 2;
    bool wasFree = fat(cluster) == 0, nowFree = value == 0;
    if (cluster < limit && wasFree != nowFree) {
        if (nowFree)
            ++freeClusters_;
        else
            --freeClusters_;
    }
    if (kind_ == Kind::fat12) {
        size_t at = cluster + cluster / 2u;
        uint8_t* p = fatBytes_.data() + at;
        if (cluster & 1) {
            p[0] = static_cast<uint8_t>((p[0] & 0x0F) | ((value << 4) & 0xF0));
            p[1] = static_cast<uint8_t>(value >> 4);
        } else {
            p[0] = static_cast<uint8_t>(value);
            p[1] = static_cast<uint8_t>((p[1] & 0xF0) | ((value >> 8) & 0x0F));
        }
    } else {
        put16(fatBytes_.data() + 2u * cluster, value);
    }
    fatDirty_ = true;
}

uint64_t FatVolume::clusterPosition(uint16_t cluster) const {
    return dataPosition_ + static_cast<uint64_t>(cluster - 2) * clusterBytes_;
}

uint16_t FatVolume::allocate() {
    if (freeClusters_ == 0) return 0;
    uint32_t limit = usableClusters_ + 2;
    if (nextFree_ < 2 || nextFree_ >= limit) nextFree_ = 2;
    for (uint32_t i = 0; i < usableClusters_; ++i) {
        uint32_t c = nextFree_ + i;
        if (c >= limit) c -= usableClusters_;
        if (fat(static_cast<uint16_t>(c)) != 0) continue;
        setFat(static_cast<uint16_t>(c), endMark());
        nextFree_ = static_cast<uint16_t>(c + 1 < limit ? c + 1 : 2);
        return static_cast<uint16_t>(c);
    }
    return 0;
}

void FatVolume::freeChain(uint16_t first) {
    uint16_t cluster = first;
    // A freed cluster reads as free, so a loop ends where it closes; the count bounds the rest.
    for (uint32_t steps = 0; inVolume(cluster) && steps < clusterCount_; ++steps) {
        uint16_t next = fat(cluster);
        if (next == 0) return;
        setFat(cluster, 0);
        if (isEnd(next)) return;
        cluster = next;
    }
}

uint16_t FatVolume::dirClusters(const Dir& dir, std::vector<uint16_t>& clusters) const {
    clusters.clear();
    const uint64_t limit = (kMaxDirectoryEntries * kEntryBytes + clusterBytes_ - 1) / clusterBytes_;
    uint16_t cluster = dir.first;
    for (;;) {
        if (!inVolume(cluster) || clusters.size() >= limit) return dosReadFault;
        clusters.push_back(cluster);
        uint16_t next = fat(cluster);
        if (isEnd(next)) return dosOk;
        cluster = next;
    }
}

template <typename Visit> uint16_t FatVolume::scan(const Dir& dir, Visit&& visit) const {
    std::vector<uint8_t> buffer(clusterBytes_);
    auto visitAll = [&](uint64_t position, size_t bytes, bool& more) -> uint16_t {
        if (device_->read(position, buffer.data(), bytes)) return dosReadFault;
        for (size_t at = 0; at + kEntryBytes <= bytes; at += kEntryBytes)
            if (!visit(position + at, buffer.data() + at)) {
                more = false;
                return dosOk;
            }
        return dosOk;
    };
    bool more = true;
    if (dir.root) {
        for (uint32_t at = 0; more && at < rootBytes_; at += clusterBytes_)
            if (uint16_t err = visitAll(rootPosition_ + at,
                                        std::min<uint32_t>(clusterBytes_, rootBytes_ - at), more))
                return err;
        return dosOk;
    }
    std::vector<uint16_t> clusters;
    if (uint16_t err = dirClusters(dir, clusters)) return err;
    for (size_t i = 0; more && i < clusters.size(); ++i)
        if (uint16_t err = visitAll(clusterPosition(clusters[i]), clusterBytes_, more)) return err;
    return dosOk;
}

uint16_t FatVolume::find(const Dir& dir, const std::string& name, Found& found) const {
    found = Found{};
    found.parent = dir;
    uint8_t field[11];
    if (!toField(name, field)) return dosOk; // no entry can hold it
    std::vector<uint64_t> longName;
    return scan(dir, [&](uint64_t position, const uint8_t* e) {
        if (e[0] == 0) return false;
        if (e[0] == kDeleted) {
            longName.clear();
            return true;
        }
        if (e[11] == kLongName) {
            if (longName.size() < 20) longName.push_back(position);
            return true;
        }
        if ((e[11] & kVolumeLabel) || isDotEntry(e) || !sameName(e, field)) {
            longName.clear();
            return true;
        }
        found.exists = true;
        found.position = position;
        std::memcpy(found.raw, e, 32);
        found.longName = std::move(longName);
        return false;
    });
}

uint16_t FatVolume::dirOf(const Found& found, Dir& dir) const {
    if (found.position == 0) {
        dir = Dir{};
        return dosOk;
    }
    if (!inVolume(found.cluster())) return dosReadFault;
    dir = Dir{false, found.cluster()};
    return dosOk;
}

uint16_t FatVolume::resolve(const DosPath& path, Found& found) const {
    found = Found{};
    found.exists = true;
    found.raw[11] = kDirectory; // the root, at position 0
    Dir current;
    for (size_t i = 0; i < path.size(); ++i) {
        if (i > 0) {
            if (!found.exists || !found.isDirectory()) return dosPathNotFound;
            if (uint16_t err = dirOf(found, current)) return err;
        }
        if (uint16_t err = find(current, path[i], found)) return err;
    }
    return dosOk;
}

uint16_t FatVolume::failed(uint16_t err) {
    // What the medium holds no longer matches the FAT in memory: nothing more is written.
    broken_ = true;
    std::string why = device_->takeFailure();
    noteProblem(device_->describe(), why.empty() ? "the disk image cannot be written" : why);
    return err;
}

uint16_t FatVolume::mayChange() {
    if (broken_) return dosAccessDenied;
    // The chains are judged on the version of the medium the change will write to.
    if (uint16_t err = device_->beginChanges()) return failed(err);
    if (!chainsChecked_) {
        damage_ = chainDamage();
        chainsChecked_ = true;
    }
    if (damage_.empty()) return dosOk;
    noteProblem(device_->describe(),
                "the image is damaged: " + damage_ + "; check it with fsck.fat");
    return dosReadFault;
}

std::string FatVolume::chainDamage() const {
    // Which chain holds each cluster (0: none yet). Every step marks a cluster, so all the
    // chains together take at most as many steps as the volume has clusters.
    std::vector<uint32_t> owner(clusterCount_ + 2, 0);
    uint32_t chains = 0;
    auto follow = [&](uint16_t first, uint64_t& length) -> std::string {
        const uint32_t me = ++chains;
        length = 0;
        for (uint16_t cluster = first;;) {
            if (!inVolume(cluster)) return "a cluster chain that leaves the volume";
            if (owner[cluster] == me) return "a cluster chain that loops";
            if (owner[cluster] != 0) return "cross-linked clusters";
            owner[cluster] = me;
            ++length;
            uint16_t next = fat(cluster);
            if (isEnd(next)) return {};
            if (next == 0) return "a cluster chain that runs into a free cluster";
            cluster = next;
        }
    };
    std::vector<Dir> pending{Dir{}};
    std::string damage;
    while (!pending.empty() && damage.empty()) {
        Dir dir = pending.back();
        pending.pop_back();
        uint16_t err = scan(dir, [&](uint64_t, const uint8_t* e) {
            if (e[0] == 0) return false;
            if (e[0] == kDeleted || e[11] == kLongName || (e[11] & kVolumeLabel) || isDotEntry(e))
                return true;
            const bool isDir = (e[11] & kDirectory) != 0;
            const uint16_t first = le16(e + 26);
            const uint64_t needed =
                isDir ? 0 : (le32(e + 28) + uint64_t{clusterBytes_} - 1) / clusterBytes_;
            uint64_t length = 0;
            // A directory without clusters holds nothing to free, and cannot be entered.
            if (first != 0) damage = follow(first, length);
            if (damage.empty() && length < needed) damage = "a file larger than its cluster chain";
            if (damage.empty() && isDir && first != 0) pending.push_back(Dir{false, first});
            return damage.empty();
        });
        if (err && damage.empty()) damage = "a directory that cannot be read";
    }
    return damage;
}

uint16_t FatVolume::writeEntryBytes(uint64_t position, const uint8_t raw[32]) {
    if (uint16_t err = device_->write(position, raw, 32)) return failed(err);
    return dosOk;
}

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
        if (e[0] == 0 || e[0] == kDeleted) {
            have = true;
            position = at;
            atEnd = e[0] == 0;
            return atEnd;
        }
        return count < kMaxDirectoryEntries;
    });
    if (err) return err;
    if (have) {
        if (atEnd && nextDirty) {
            uint8_t zero = 0;
            if (uint16_t e = device_->write(next, &zero, 1)) return failed(e);
        }
        return dosOk;
    }
    // DOS gives 5 when the root directory is full; a subdirectory grows by a cluster.
    if (dir.root) return dosAccessDenied;
    std::vector<uint16_t> clusters;
    if (uint16_t e = dirClusters(dir, clusters)) return e;
    if ((clusters.size() + 1) * clusterBytes_ / kEntryBytes > kMaxDirectoryEntries)
        return dosAccessDenied;
    uint16_t added = allocate();
    if (added == 0) return dosAccessDenied;
    std::vector<uint8_t> zeros(clusterBytes_, 0);
    if (uint16_t e = device_->write(clusterPosition(added), zeros.data(), zeros.size())) {
        setFat(added, 0);
        return failed(e);
    }
    setFat(clusters.back(), added);
    position = clusterPosition(added);
    return dosOk;
}

uint16_t FatVolume::addEntry(const Dir& dir, const uint8_t raw[32], uint64_t& position) {
    if (uint16_t err = freeSlot(dir, position)) return err;
    return writeEntryBytes(position, raw);
}

uint16_t FatVolume::removeEntry(const Found& found) {
    const uint8_t mark = kDeleted;
    for (uint64_t at : found.longName)
        if (uint16_t err = device_->write(at, &mark, 1)) return failed(err);
    if (uint16_t err = device_->write(found.position, &mark, 1)) return failed(err);
    return dosOk;
}

bool FatVolume::isOpen(uint64_t entry) const {
    auto it = open_.find(entry);
    return it != open_.end() && !it->second.expired();
}

uint16_t FatVolume::openNode(const Found& found, std::shared_ptr<Node>& node) {
    auto it = open_.find(found.position);
    if (it != open_.end()) {
        node = it->second.lock();
        if (node) return dosOk;
    }
    for (auto i = open_.begin(); i != open_.end();)
        i = i->second.expired() ? open_.erase(i) : std::next(i);
    node = std::make_shared<Node>();
    node->entry = found.position;
    node->first = found.cluster();
    node->size = found.size();
    if (node->size > 0) {
        uint64_t needed = (static_cast<uint64_t>(node->size) + clusterBytes_ - 1) / clusterBytes_;
        if (needed > clusterCount_ || !inVolume(node->first)) {
            node->damaged = true;
        } else {
            // A cluster met twice is a loop; marking them bounds the walk by the cluster count.
            std::vector<bool> seen(clusterCount_ + 2, false);
            node->clusters.reserve(static_cast<size_t>(needed));
            uint16_t cluster = node->first;
            while (node->clusters.size() < needed) {
                if (!inVolume(cluster) || seen[cluster]) {
                    node->damaged = true;
                    break;
                }
                seen[cluster] = true;
                node->clusters.push_back(cluster);
                uint16_t next = fat(cluster);
                if (isEnd(next)) {
                    node->damaged = node->clusters.size() < needed;
                    break;
                }
                cluster = next;
            }
        }
    }
    open_[found.position] = node;
    return dosOk;
}

uint16_t FatVolume::writeNodeEntry(Node& node) {
    uint8_t raw[32];
    if (device_->read(node.entry, raw, 32)) return dosReadFault;
    uint16_t date = 0, time = 0;
    dosNow(date, time);
    raw[11] |= kArchive;
    put16(raw + 18, date);
    put16(raw + 22, time);
    put16(raw + 24, date);
    put16(raw + 26, node.first);
    put32(raw + 28, node.size);
    if (uint16_t err = writeEntryBytes(node.entry, raw)) return err;
    node.changed = false;
    return dosOk;
}

uint16_t FatVolume::moveData(Node& node, uint64_t offset, const uint8_t* from, uint8_t* to,
                             uint64_t count) {
    static const std::vector<uint8_t> zeros(65536, 0);
    uint64_t done = 0;
    while (done < count) {
        uint64_t position = offset + done;
        uint64_t index = position / clusterBytes_;
        if (index >= node.clusters.size()) return dosReadFault;
        // Clusters that follow each other on the volume are one transfer.
        uint64_t run = 1;
        while (index + run < node.clusters.size() &&
               node.clusters[index + run] == node.clusters[index] + run)
            ++run;
        uint64_t within = position % clusterBytes_;
        uint64_t n = std::min(run * clusterBytes_ - within, count - done);
        uint64_t at = clusterPosition(node.clusters[index]) + within;
        if (to) {
            if (uint16_t err = device_->read(at, to + done, static_cast<size_t>(n))) return err;
        } else {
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
    uint64_t held = static_cast<uint64_t>(node.clusters.size()) * clusterBytes_;
    // A damaged chain gives what it holds, then the read fault.
    uint64_t can = offset >= held ? 0 : std::min(want, held - offset);
    if (uint16_t err = moveData(node, offset, nullptr, static_cast<uint8_t*>(buffer), can))
        return err;
    got = static_cast<uint32_t>(can);
    return can < want ? dosReadFault : dosOk;
}

uint16_t FatVolume::writeFile(Node& node, uint64_t offset, const void* buffer, uint32_t count,
                              uint32_t& written) {
    written = 0;
    if (count == 0) return dosOk;
    if (uint16_t err = mayChange()) return err;
    if (node.damaged) return dosReadFault;
    if (offset >= kMaxFileSize) return dosOk;
    uint64_t end = std::min<uint64_t>(offset + count, kMaxFileSize);
    uint64_t need = (end + clusterBytes_ - 1) / clusterBytes_;
    if (need > node.clusters.size()) {
        // Clusters the entry held beyond its size are let go before the file grows.
        if (node.clusters.empty() && node.first != 0) {
            freeChain(node.first);
            node.first = 0;
            node.changed = true;
        } else if (!node.clusters.empty() && !isEnd(fat(node.clusters.back()))) {
            uint16_t tail = fat(node.clusters.back());
            setFat(node.clusters.back(), endMark());
            if (inVolume(tail)) freeChain(tail);
        }
        // A full medium takes what fits, as DOS writes up to the last free cluster.
        uint64_t most = node.clusters.size() + freeClusters_;
        if (need > most) {
            end = std::min<uint64_t>(most * clusterBytes_, kMaxFileSize);
            if (end <= offset) return dosOk;
            need = most;
        }
        while (node.clusters.size() < need) {
            uint16_t c = allocate();
            if (c == 0) return dosDiskFull; // cannot be: the free count said so
            if (node.clusters.empty())
                node.first = c;
            else
                setFat(node.clusters.back(), c);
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
    node.size = static_cast<uint32_t>(std::max<uint64_t>(node.size, end));
    node.changed = true;
    written = static_cast<uint32_t>(end - offset);
    return dosOk;
}

uint16_t FatVolume::closeFile(Node& node) {
    if (!node.changed) return dosOk;
    return writeNodeEntry(node);
}

uint16_t FatVolume::writeFat() {
    if (!fatDirty_) return dosOk;
    for (uint32_t i = 0; i < fatCopies_; ++i)
        if (uint16_t err =
                device_->write(fatPosition_ + i * fatStride_, fatBytes_.data(), fatBytes_.size()))
            return failed(err);
    fatDirty_ = false;
    return dosOk;
}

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
        freeChain(f.cluster());
        uint16_t date = 0, time = 0;
        dosNow(date, time);
        put16(f.raw + 22, time);
        put16(f.raw + 24, date);
        put16(f.raw + 26, 0);
        put32(f.raw + 28, 0);
        f.raw[11] |= kArchive;
        if (uint16_t err = writeEntryBytes(f.position, f.raw)) return err;
    } else {
        uint8_t field[11];
        if (!toField(path.back(), field)) return dosPathNotFound;
        newEntry(f.raw, field, kArchive, 0);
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
    if (isOpen(f.position)) return dosAccessDenied;
    freeChain(f.cluster());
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
    std::memcpy(raw, field, 11);
    const Dir& target = b.parent;
    if (target.root == a.parent.root && target.first == a.parent.first) {
        // In place; the long name, which no longer matches, goes.
        for (uint64_t at : a.longName) {
            const uint8_t mark = kDeleted;
            if (uint16_t err = device_->write(at, &mark, 1)) return failed(err);
        }
        return writeEntryBytes(a.position, raw);
    }
    uint64_t position = 0;
    if (uint16_t err = addEntry(target, raw, position)) return err;
    if (uint16_t err = removeEntry(a)) return err;
    if (!a.isDirectory() || !inVolume(a.cluster())) return dosOk;
    // The moved directory's ".." names its new parent.
    uint64_t dotDot = clusterPosition(a.cluster()) + kEntryBytes;
    uint8_t parent[32];
    if (device_->read(dotDot, parent, 32)) return dosReadFault;
    if (parent[0] != '.' || parent[1] != '.') return dosOk;
    put16(parent + 26, target.root ? 0 : target.first);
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
    uint16_t cluster = allocate();
    if (cluster == 0) return dosAccessDenied;
    // A fresh cluster holding "." and "..", the rest marked unused.
    std::vector<uint8_t> bytes(clusterBytes_, 0);
    uint8_t dot[11], dotDot[11];
    std::memset(dot, ' ', 11);
    std::memset(dotDot, ' ', 11);
    dot[0] = dotDot[0] = dotDot[1] = '.';
    uint8_t entries[2][32];
    newEntry(entries[0], dot, kDirectory, cluster);
    newEntry(entries[1], dotDot, kDirectory, f.parent.root ? uint16_t{0} : f.parent.first);
    std::memcpy(bytes.data(), entries, sizeof entries);
    if (uint16_t err = device_->write(clusterPosition(cluster), bytes.data(), bytes.size())) {
        setFat(cluster, 0);
        return failed(err);
    }
    uint8_t raw[32];
    newEntry(raw, field, kDirectory, cluster);
    uint64_t position = 0;
    if (uint16_t err = addEntry(f.parent, raw, position)) {
        setFat(cluster, 0);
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
    bool empty = true;
    if (uint16_t err = scan(dir, [&](uint64_t, const uint8_t* e) {
            if (e[0] == 0) return false;
            if (e[0] == kDeleted || e[11] == kLongName || (e[11] & kVolumeLabel) || isDotEntry(e))
                return true;
            empty = false;
            return false;
        }))
        return err;
    if (!empty) return dosAccessDenied;
    freeChain(f.cluster());
    return removeEntry(f);
}

uint16_t FatVolume::list(const DosPath& directory, std::vector<DriveEntry>& entries) {
    entries.clear();
    Found f;
    if (uint16_t err = resolve(directory, f)) return err;
    if (!f.exists || !f.isDirectory()) return dosPathNotFound;
    Dir dir;
    if (uint16_t err = dirOf(f, dir)) return err;
    return scan(dir, [&](uint64_t, const uint8_t* e) {
        if (e[0] == 0) return false;
        if (e[0] == kDeleted || e[11] == kLongName || (e[11] & kVolumeLabel) || isDotEntry(e))
            return true;
        std::string name = fromField(e);
        if (name.empty()) return true;
        bool isDir = (e[11] & kDirectory) != 0;
        entries.push_back(
            DriveEntry{std::move(name), isDir, (e[11] & kReadOnly) != 0, isDir ? 0 : le32(e + 28)});
        return true;
    });
}

std::optional<uint64_t> FatVolume::mediumFreeBytes() {
    return static_cast<uint64_t>(freeClusters_) * clusterBytes_;
}

std::string FatVolume::fileIdentity(const DosPath& path) {
    Found f;
    if (resolve(path, f) || !f.exists) return {};
    return "fat:" + device_->identity() + "@" + std::to_string(volumeOffset_) + ":" +
           std::to_string(f.position);
}

} // namespace kz
