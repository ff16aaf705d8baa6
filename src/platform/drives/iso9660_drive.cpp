/*
 * Serves an ISO 9660 image as a DOS drive: opening it keeps the block size, label and root record
 * of the primary volume descriptor, and lookups walk down from that root one path component at a
 * time. A directory is read whole, parsed into records with DOS names and kept in a small cache
 * that lookup and listing share. A Node carries a record's extent and size from lookup to listing
 * or file opening, so neither walks the path again. File contents are read straight from the
 * device and are not cached.
 */
#include "platform/drives/iso9660_drive.h"

#include <algorithm>
#include <cstring>

#include "platform/byte_order.h"
#include "platform/dos_name.h"

namespace kz {

namespace {

constexpr uint64_t kDescriptorStart = 16 * 2048; // system area: 16 sectors of 2048 bytes
constexpr size_t kDescriptorBytes = 2048;
// Bounds the scan on an image whose descriptor set has no terminator: at most 64 * 2048 bytes, 128
// KiB, are looked at.
constexpr int kMaxDescriptors = 64;
// Some 25,000 entries: more than any directory a DOS program came on. Refusing larger ones
// bounds the memory a directory takes.
constexpr uint32_t kMaxDirectoryBytes = 1u << 20;
// The recorded bytes of the directories kept parsed at once.
constexpr uint64_t kMaxCachedBytes = 4u << 20;
// These are bits of the flags byte, at offset 25 of a directory record.
constexpr uint8_t kHiddenFlag = 0x01;
constexpr uint8_t kDirectoryFlag = 0x02;
constexpr uint8_t kMultiExtentFlag = 0x80;

// The DOS form of a recorded name ("README.TXT;1" -> "README.TXT", "FILE.;1" -> "FILE"); empty
// when it does not fit 8.3.
std::string recordedDosName(std::string_view recorded) {
    // Without a ';' find() gives npos and substr() keeps the whole name.
    std::string_view name = recorded.substr(0, recorded.find(';'));
    if (!name.empty() && name.back() == '.') name.remove_suffix(1);
    return dosFormOf(name);
}

// The text of a descriptor field without its padding spaces.
std::string trimmed(const uint8_t* p, size_t n) {
    std::string s(reinterpret_cast<const char*>(p), n);
    size_t end = s.find_last_not_of(' ');
    // A field of nothing but spaces becomes the empty string.
    s.resize(end == std::string::npos ? 0 : end + 1);
    for (char& c : s)
        if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    return s;
}

} // namespace

bool looksLikeIso9660(BlockDevice& device) {
    uint8_t d[8];
    // The size is tested first, so a medium too short for one whole descriptor is refused without
    // a read. Byte 0 is the descriptor's type, hence the comparison from byte 1.
    return device.size() >= kDescriptorStart + kDescriptorBytes &&
           device.read(kDescriptorStart, d, sizeof d) == dosOk &&
           std::memcmp(d + 1, "CD001", 5) == 0;
}

std::shared_ptr<Iso9660Drive> Iso9660Drive::open(std::shared_ptr<BlockDevice> device,
                                                 std::string& error) {
    auto fail = [&](const std::string& why) {
        error = device->describe() + ": " + why;
        return nullptr;
    };
    if (!looksLikeIso9660(*device)) return fail("not an ISO 9660 image");
    std::shared_ptr<Iso9660Drive> drive(new Iso9660Drive(device));
    uint8_t d[kDescriptorBytes];
    for (int i = 0; i < kMaxDescriptors; ++i) {
        // Descriptor 1 lies at 32768 + 2048 = 34816. A failed read or a lost signature ends the
        // scan as the terminator does.
        if (device->read(kDescriptorStart + i * kDescriptorBytes, d, sizeof d) != dosOk ||
            std::memcmp(d + 1, "CD001", 5) != 0)
            break;
        if (d[0] == 255) break; // the set's terminator
        // Other types are passed over, supplementary descriptors (type 2, used by Joliet) among
        // them, so their long names are not looked at.
        if (d[0] != 1) continue;
        // ISO 9660 records its numbers in both byte orders, little-endian half first; le16 and
        // le32 read that half here and in the directory records.
        uint32_t block = le16(d + 128);
        if (block != 512 && block != 1024 && block != 2048)
            return fail("logical block size " + std::to_string(block));
        const uint8_t* root = d + 156;
        // A record is 33 fixed bytes and a name of at least one byte, so 34 is the least length.
        if (root[0] < 34 || !(root[25] & kDirectoryFlag))
            return fail("the root directory record is damaged");
        drive->blockBytes_ = block;
        drive->root_.directory = true;
        drive->root_.extent = le32(root + 2);
        drive->root_.size = le32(root + 10);
        drive->label_ = trimmed(d + 40, 32);
        return drive;
    }
    return fail("no primary volume descriptor");
}

// Packs what openNode and listNode need into the node: key is the extent, the low 32 bits of extra
// the recorded size, and bit 32 marks a directory. A directory at extent 20 with 2048 bytes gets
// key 20 and extra 0x100000800, while its visible size is 0.
ReadOnlyDrive::Node Iso9660Drive::nodeOf(const Record& r) {
    Node n;
    n.directory = r.directory;
    n.readOnly = true;
    n.size = r.directory ? 0 : r.size;
    n.key = r.extent;
    n.extra = r.size | (r.directory ? uint64_t{1} << 32 : 0);
    return n;
}

// Hands out shared ownership, so a directory a caller holds outlives the clearing of the cache.
// One that fails to parse is not cached and is read again next time.
uint16_t Iso9660Drive::directory(uint32_t extent, uint32_t size,
                                 std::shared_ptr<const Directory>& out) {
    uint64_t key = (static_cast<uint64_t>(extent) << 32) | size;
    if (auto it = cache_.find(key); it != cache_.end()) {
        out = it->second;
        return dosOk;
    }
    auto parsed = std::make_shared<Directory>();
    if (uint16_t err = readDirectory(extent, size, *parsed)) return err;
    // readDirectory has refused anything over 1 MiB, so after a clear the new directory fits and
    // the total stays within 4 MiB.
    if (cachedBytes_ + size > kMaxCachedBytes) {
        cache_.clear();
        cachedBytes_ = 0;
    }
    cache_.emplace(key, parsed);
    cachedBytes_ += size;
    out = std::move(parsed);
    return dosOk;
}

uint16_t Iso9660Drive::readDirectory(uint32_t extent, uint32_t size, Directory& out) {
    out = Directory{};
    if (size > kMaxDirectoryBytes) return dosReadFault;
    // Widened before multiplying: a 32-bit extent times 2048 does not fit 32 bits.
    uint64_t start = static_cast<uint64_t>(extent) * blockBytes_;
    std::vector<uint8_t> bytes(size);
    if (size && device_->read(start, bytes.data(), size) != dosOk) return dosReadFault;
    size_t at = 0;
    while (at < size) {
        uint8_t length = bytes[at];
        if (length == 0) {
            // Records never cross a block: the rest of this block is padding.
            at = (at / blockBytes_ + 1) * blockBytes_;
            continue;
        }
        // The order matters: the name length at offset 32 may be read once the record is known to
        // hold 34 bytes within the directory.
        if (length < 34 || at + length > size || 33u + bytes[at + 32] > length) return dosReadFault;
        const uint8_t* r = bytes.data() + at;
        at += length;
        uint8_t flags = r[25];
        uint8_t nameLength = r[32];
        std::string_view recorded(reinterpret_cast<const char*>(r + 33), nameLength);
        if (nameLength == 1 && (r[33] == 0 || r[33] == 1)) continue; // "." and ".."
        // Hidden entries, files split in extents and interleaved files are what a DOS
        // CD-ROM driver leaves aside too.
        if ((flags & (kHiddenFlag | kMultiExtentFlag)) || r[26] != 0 || r[27] != 0) continue;
        Record rec;
        rec.name = recordedDosName(recorded);
        if (rec.name.empty()) continue;
        rec.directory = (flags & kDirectoryFlag) != 0;
        rec.extent = le32(r + 2);
        rec.size = le32(r + 10);
        // Of two records with the same DOS name the first stays. The index is taken before the
        // push, so it is the slot the record is about to fill.
        if (out.byName.emplace(rec.name, out.records.size()).second)
            out.records.push_back(std::move(rec));
    }
    return dosOk;
}

// An empty path gives the root. A missing last component is success with `exists` false, while a
// missing or non-directory component before it is dosPathNotFound.
uint16_t Iso9660Drive::find(const DosPath& path, Node& node, bool& exists) {
    Record at = root_;
    std::shared_ptr<const Directory> dir;
    for (size_t i = 0; i < path.size(); ++i) {
        if (!at.directory) return dosPathNotFound;
        if (uint16_t err = directory(at.extent, at.size, dir)) return err;
        auto it = dir->byName.find(path[i]);
        if (it == dir->byName.end()) {
            if (i + 1 < path.size()) return dosPathNotFound;
            exists = false;
            return dosOk;
        }
        // Copied out of the directory, because `dir` is replaced on the next turn.
        at = dir->records[it->second];
    }
    exists = true;
    node = nodeOf(at);
    return dosOk;
}

namespace {

class IsoFile : public ReadOnlyFileData {
  public:
    IsoFile(std::shared_ptr<BlockDevice> device, uint64_t start, uint32_t size)
        : device_(std::move(device)), start_(start), size_(size) {}
    uint64_t size() const override { return size_; }
    uint16_t read(uint64_t offset, void* buffer, uint32_t count, uint32_t& got) override {
        got = 0;
        if (offset >= size_) return dosOk;
        // A read over the end is cut short: 512 bytes asked at offset 900 of a 1000-byte file give
        // 100.
        uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(count, size_ - offset));
        if (uint16_t err = device_->read(start_ + offset, buffer, n)) return err;
        got = n;
        return dosOk;
    }

  private:
    std::shared_ptr<BlockDevice> device_;
    uint64_t start_;
    uint32_t size_;
};

} // namespace

uint16_t Iso9660Drive::openNode(const Node& node, std::unique_ptr<DriveFile>& out) {
    out = std::make_unique<IsoFile>(device_, node.key * blockBytes_,
                                    static_cast<uint32_t>(node.size));
    return dosOk;
}

uint16_t Iso9660Drive::listNode(const Node& directory, std::vector<DriveEntry>& entries) {
    std::shared_ptr<const Directory> dir;
    // The cast drops the directory bit of extra and leaves the size nodeOf stored, so the cache
    // key is the one find() used.
    if (uint16_t err = this->directory(static_cast<uint32_t>(directory.key),
                                       static_cast<uint32_t>(directory.extra), dir))
        return err;
    for (const Record& r : dir->records)
        entries.push_back(DriveEntry{r.name, r.directory, true, r.directory ? 0 : r.size});
    return dosOk;
}

} // namespace kz
