/*
 * Reads files and directories out of a FAT12 or FAT16 disk image without ever writing to it.
 * Opening finds the volume, at the start of the image or in a partition, checks its boot sector
 * and loads one FAT into memory; the geometry kept then serves every later call. A path is
 * resolved by listing one directory after another, a file's entry is turned into its list of
 * clusters, and reads go through that list. Stored positions count from the start of the image
 * file, the partition's offset included.
 */
#include "platform/drives/fat_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/drives/drive.h"

namespace kz {

namespace {

// The size of one directory slot, for the fixed root area and for directories in clusters alike.
constexpr uint32_t kEntryBytes = 32;
constexpr uint8_t kLongNameAttributes = 0x0F;
constexpr uint8_t kVolumeLabelAttribute = 0x08;
// Above this count of clusters a volume is FAT16, above the next FAT32 (which DOS of this
// program's time does not know).
constexpr uint32_t kMaxFat12Clusters = 4084;
constexpr uint32_t kMaxFat16Clusters = 65524;

uint16_t le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

bool powerOfTwo(uint32_t v) {
    // v & (v - 1) clears the lowest set bit, so only a power of two leaves 0: 8 & 7 = 0, but 6 & 5
    // = 4. Zero is excluded apart, since it would pass that test.
    return v != 0 && (v & (v - 1)) == 0;
}

char upperAscii(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

std::string upperName(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = upperAscii(c);
    return out;
}

std::string trimmedField(const uint8_t* p, size_t n) {
    std::string s(reinterpret_cast<const char*>(p), n);
    size_t end = s.find_last_not_of(' ');
    s.resize(end == std::string::npos ? 0 : end + 1);
    return s;
}

} // namespace

FatImage::~FatImage() {
    // Also runs when open fails after the file was opened, as the unfinished image is then
    // destroyed.
    if (fd_ >= 0) ::close(fd_);
}

std::unique_ptr<FatImage> FatImage::open(const std::filesystem::path& file, std::string& error) {
    std::unique_ptr<FatImage> image(new FatImage());
    image->file_ = file;
    // Returns null for open to pass on, with the file's name put before the reason.
    auto fail = [&](const std::string& why) {
        error = file.string() + ": " + why;
        return nullptr;
    };
    // Never blocks on a device or pipe given in its place; only a regular file is an image.
    image->fd_ = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (image->fd_ < 0)
        return fail(std::string("cannot open the disk image: ") + std::strerror(errno));
    struct stat st {};
    if (::fstat(image->fd_, &st) != 0 || !S_ISREG(st.st_mode)) return fail("not a disk image file");
    image->device_ = st.st_dev;
    image->inode_ = st.st_ino;
    image->fileSize_ = static_cast<uint64_t>(st.st_size);

    std::string why;
    // The whole image is tried as a volume first. Its reason for failing is kept in why and
    // reported below if there is no partition table either.
    if (image->mount(0, why)) return image;

    // Not a volume from its first sector on: a hard-disk image whose first sector is a
    // partition table. The first FAT12 or FAT16 partition is the drive.
    uint8_t mbr[512];
    if (!image->readBytes(0, mbr, sizeof mbr)) return fail("not a FAT disk image: " + why);
    if (mbr[510] != 0x55 || mbr[511] != 0xAA) return fail("not a FAT disk image: " + why);
    bool sawPartition = false;
    for (int i = 0; i < 4; ++i) {
        // The table's four entries of 16 bytes start at byte 446; in each, byte 4 is the type and
        // bytes 8 to 11 the first sector.
        const uint8_t* e = mbr + 446 + 16 * i;
        uint8_t type = e[4];
        uint32_t start = le32(e + 8);
        if (type == 0) continue;
        sawPartition = true;
        if (type != 0x01 && type != 0x04 && type != 0x06 && type != 0x0E) continue;
        if (start == 0) continue;
        std::string partWhy;
        // The start counts sectors of 512 bytes, whatever sector size the volume's own boot sector
        // gives: start 63 is byte 32,256. If this partition does not mount, the later ones are not
        // tried.
        if (image->mount(static_cast<uint64_t>(start) * 512, partWhy)) return image;
        return fail("partition " + std::to_string(i + 1) +
                    " is not a usable FAT volume: " + partWhy);
    }
    if (sawPartition)
        return fail("the partition table holds no FAT12 or FAT16 partition (type 1, 4, 6 or 0Eh)");
    return fail("not a FAT disk image: " + why);
}

// Checks the boot sector at offset and takes the volume over. The order of the checks matters:
// each division and subtraction below relies on the ranges tested before it.
bool FatImage::mount(uint64_t offset, std::string& why) {
    uint8_t boot[512];
    if (!readBytes(offset, boot, sizeof boot)) {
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
    // The 16-bit count is 0 when the volume has too many sectors for it; the 32-bit field then
    // holds the count.
    if (total == 0) total = le32(boot + 32);

    if (bps < 512 || bps > 4096 || !powerOfTwo(bps)) {
        why = "bad boot sector: " + std::to_string(bps) + " bytes per sector";
        return false;
    }
    // powerOfTwo also refuses 0, which would otherwise be a divisor below.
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
    // Rounded up to whole sectors. A 1.44 MB diskette has 224 entries, 7,168 bytes or 14 sectors;
    // with 1 reserved sector and two FATs of 9, the data starts at sector 33.
    uint64_t rootSectors = (static_cast<uint64_t>(rootEntries) * kEntryBytes + bps - 1) / bps;
    uint64_t firstData = reserved + static_cast<uint64_t>(fats) * fatSectors + rootSectors;
    if (total == 0 || firstData >= total) {
        why = "bad boot sector: the FATs and the root directory do not fit in the volume";
        return false;
    }
    // Sectors left over that do not fill a cluster are dropped. The diskette has (2,880 - 33) / 1
    // = 2,847 clusters, so it is FAT12.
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
    // Two entries come before that of the first cluster. FAT12 takes a byte and a half for each,
    // rounded up: 2,849 entries need 4,274 bytes. FAT16 takes two bytes each.
    uint64_t fatNeeded = kind == Kind::fat12 ? ((clusters + 2) * 3 + 1) / 2 : (clusters + 2) * 2;
    if (static_cast<uint64_t>(fatSectors) * bps < fatNeeded) {
        why = "bad boot sector: a FAT of " + std::to_string(fatSectors) + " sectors cannot hold " +
              std::to_string(clusters) + " clusters";
        return false;
    }
    // Only the part before the clusters has to be present. An image cut short further on still
    // mounts, and reading a cluster it lacks fails then.
    uint64_t systemEnd = offset + firstData * bps;
    if (fileSize_ < systemEnd) {
        why = "the image ends inside its FAT or root directory (" + std::to_string(fileSize_) +
              " bytes, at least " + std::to_string(systemEnd) + " needed)";
        return false;
    }
    // Only the first FAT copy is read, and only as far as its entries cover the clusters.
    std::vector<uint8_t> fat(fatNeeded);
    if (!readBytes(offset + static_cast<uint64_t>(reserved) * bps, fat.data(), fat.size())) {
        why = "the FAT cannot be read";
        return false;
    }
    // Members are set only once nothing can fail any more, so a failed attempt at offset 0 leaves
    // nothing behind for the attempt at a partition.
    kind_ = kind;
    volumeOffset_ = offset;
    bytesPerSector_ = bps;
    clusterBytes_ = bps * spc;
    clusterCount_ = static_cast<uint32_t>(clusters);
    rootPosition_ = offset + (reserved + static_cast<uint64_t>(fats) * fatSectors) * bps;
    rootBytes_ = rootEntries * kEntryBytes;
    dataPosition_ = systemEnd;
    fat_ = std::move(fat);
    return true;
}

bool FatImage::readBytes(uint64_t position, void* buffer, size_t count) const {
    auto* p = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < count) {
        // pread takes its position as an argument, so reads do not depend on or move a shared file
        // position. It may return fewer bytes than asked for, hence the loop.
        ssize_t n = ::pread(fd_, p + done, count - done, static_cast<off_t>(position + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false; // an error, or the end of the image file
        done += static_cast<size_t>(n);
    }
    return true;
}

uint64_t FatImage::clusterPosition(uint16_t cluster) const {
    // Clusters are numbered from 2, which lies right at dataPosition_. A smaller number must not
    // come here; callers pass numbers that walk has checked.
    return dataPosition_ + static_cast<uint64_t>(cluster - 2) * clusterBytes_;
}

bool FatImage::nextCluster(uint16_t cluster, uint16_t& next, bool& end) const {
    end = false;
    uint32_t value;
    if (kind_ == Kind::fat12) {
        // Two FAT12 entries share three bytes. Clusters 4 and 5 are read at bytes 6 and 7: the
        // even one is the low 12 bits of its word, the odd one the high 12.
        size_t at = cluster + cluster / 2u;
        if (at + 1 >= fat_.size()) return false;
        value = le16(fat_.data() + at);
        value = (cluster & 1) ? value >> 4 : value & 0x0FFF;
        if (value >= 0x0FF8) end = true;
    } else {
        size_t at = 2u * cluster;
        if (at + 1 >= fat_.size()) return false;
        value = le16(fat_.data() + at);
        if (value >= 0xFFF8) end = true;
    }
    if (end) return true;
    // Free, reserved, bad or beyond the volume: a chain cannot go on there.
    if (value < 2 || value >= clusterCount_ + 2) return false;
    // The cast loses nothing: with at most 65,524 clusters the highest number is 65,525.
    next = static_cast<uint16_t>(value);
    return true;
}

// Follows a chain from first and appends its clusters to out. Limit 0 asks for the whole chain up
// to its end mark; any other limit asks for exactly that many clusters. On false, out keeps those
// found before the fault.
bool FatImage::walk(uint16_t first, size_t limit, std::vector<uint16_t>& out) const {
    // A cluster seen twice is a loop; marking them bounds the walk by the cluster count.
    std::vector<bool> seen(clusterCount_ + 2, false);
    uint16_t cluster = first;
    for (;;) {
        if (cluster < 2 || cluster >= clusterCount_ + 2 || seen[cluster]) return false;
        seen[cluster] = true;
        out.push_back(cluster);
        // Stops before looking at the next entry, so whatever follows the clusters a file needs
        // does not count as damage.
        if (limit != 0 && out.size() == limit) return true;
        bool end = false;
        uint16_t next = 0;
        if (!nextCluster(cluster, next, end)) return false;
        // With a limit, an end mark here means the chain is shorter than the file's size requires.
        if (end) return limit == 0;
        cluster = next;
    }
}

FatChain FatImage::chainOf(const FatEntry& file) const {
    FatChain chain;
    chain.size = file.size;
    if (file.size == 0) return chain;
    // Rounded up: 1,025 bytes in clusters of 512 need 3.
    uint64_t needed = (static_cast<uint64_t>(file.size) + clusterBytes_ - 1) / clusterBytes_;
    if (needed > clusterCount_ || file.firstCluster == 0) {
        chain.damaged = true;
        return chain;
    }
    chain.clusters.reserve(static_cast<size_t>(needed));
    // A damaged chain keeps its sound beginning, so read can still deliver the data up to the
    // break.
    chain.damaged = !walk(file.firstCluster, static_cast<size_t>(needed), chain.clusters);
    return chain;
}

uint16_t FatImage::read(const FatChain& chain, uint32_t offset, void* buffer, uint32_t count,
                        uint32_t& got) const {
    got = 0;
    if (offset >= chain.size) return dosOk;
    // The test above keeps this subtraction from wrapping. A read across the file's end is
    // shortened and still succeeds.
    uint32_t want = std::min(count, chain.size - offset);
    auto* p = static_cast<uint8_t*>(buffer);
    while (got < want) {
        uint64_t position = static_cast<uint64_t>(offset) + got;
        uint64_t index = position / clusterBytes_;
        if (index >= chain.clusters.size()) return dosReadFault;
        uint32_t within = static_cast<uint32_t>(position % clusterBytes_);
        // Each turn stays within one cluster, as neighbours in the chain may lie apart in the
        // image. With clusters of 1,024 bytes, 100 bytes from offset 1,000 come as 24 and then 76.
        uint32_t n = std::min(clusterBytes_ - within, want - got);
        if (!readBytes(clusterPosition(chain.clusters[index]) + within, p + got, n))
            return dosReadFault;
        // Counted only after a piece has been read whole, so on a fault got tells how many bytes
        // in the buffer are good.
        got += n;
    }
    return dosOk;
}

uint16_t FatImage::directoryBytes(const FatEntry& directory, std::vector<uint8_t>& bytes) const {
    if (directory.root) {
        bytes.resize(rootBytes_);
        return readBytes(rootPosition_, bytes.data(), bytes.size()) ? dosOk : dosReadFault;
    }
    std::vector<uint16_t> clusters;
    // A directory's entry gives no usable size, so its chain is followed to the end mark. One with
    // first cluster 0 fails here.
    if (!walk(directory.firstCluster, 0, clusters)) return dosReadFault;
    bytes.resize(clusters.size() * static_cast<size_t>(clusterBytes_));
    for (size_t i = 0; i < clusters.size(); ++i)
        if (!readBytes(clusterPosition(clusters[i]), bytes.data() + i * clusterBytes_,
                       clusterBytes_))
            return dosReadFault;
    return dosOk;
}

uint16_t FatImage::list(const FatEntry& directory, std::vector<FatEntry>& entries) const {
    entries.clear();
    std::vector<uint8_t> bytes;
    if (uint16_t err = directoryBytes(directory, bytes)) return err;
    for (size_t at = 0; at + kEntryBytes <= bytes.size(); at += kEntryBytes) {
        const uint8_t* e = bytes.data() + at;
        if (e[0] == 0x00) break; // no entry was ever used from here on
        if (e[0] == 0xE5) continue;
        uint8_t attributes = e[11];
        if (attributes == kLongNameAttributes || (attributes & kVolumeLabelAttribute)) continue;
        std::string base = trimmedField(e, 8), ext = trimmedField(e + 8, 3);
        if (base.empty() || base == "." || base == "..") continue;
        // Done after the test for deleted slots, since on disk E5h would mean just that.
        if (static_cast<uint8_t>(base[0]) == 0x05) base[0] = static_cast<char>(0xE5);
        FatEntry entry;
        // Upper case here and in lookup makes the comparison of names there ignore the case of
        // ASCII letters.
        entry.name = upperName(ext.empty() ? base : base + "." + ext);
        entry.attributes = attributes;
        entry.time = le16(e + 22);
        entry.date = le16(e + 24);
        entry.firstCluster = le16(e + 26);
        entry.size = entry.isDirectory() ? 0 : le32(e + 28);
        entries.push_back(std::move(entry));
    }
    return dosOk;
}

// Resolves a path from the root; no parts at all give the root itself. If only the last part is
// missing, the result is dosOk with exists false and entry holding just the upper-case name. A
// missing or non-directory part before it gives dosPathNotFound.
uint16_t FatImage::lookup(const std::vector<std::string>& parts, FatEntry& entry,
                          bool& exists) const {
    FatEntry current;
    current.root = true;
    current.attributes = FatEntry::directoryAttribute;
    exists = true;
    std::vector<FatEntry> entries;
    for (size_t i = 0; i < parts.size(); ++i) {
        bool last = i + 1 == parts.size();
        if (uint16_t err = list(current, entries)) return err;
        std::string wanted = upperName(parts[i]);
        auto it = std::find_if(entries.begin(), entries.end(),
                               [&](const FatEntry& e) { return e.name == wanted; });
        if (it == entries.end()) {
            if (!last) return dosPathNotFound;
            exists = false;
            entry = FatEntry{};
            entry.name = wanted;
            return dosOk;
        }
        if (!last && !it->isDirectory()) return dosPathNotFound;
        // A copy, because the next call of list clears the vector that it points into.
        current = *it;
    }
    entry = current;
    return dosOk;
}

} // namespace kz
