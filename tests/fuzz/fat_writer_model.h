// DOS operations on a small FAT volume in memory, checked step by step against a plain model
// of files and directories that also counts clusters: every result, every byte read, every
// short write on a full medium and, after each commit, the whole volume mounted afresh (its
// tree, its free clusters, its FAT copies). Shared by the FAT-writer fuzzer and a test that
// also lets fsck.fat judge the images.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/drives/block_device.h"
#include "platform/drives/fat_volume.h"

namespace kzfat {

using kz::DosPath;

// A block device whose medium is a byte vector of fixed size. The vector is public so that the
// checker can compare raw sectors without going through the volume code. Nothing is buffered: a
// write is visible in the bytes at once.
class MemoryDevice : public kz::BlockDevice {
  public:
    explicit MemoryDevice(std::vector<uint8_t> bytes) : bytes(std::move(bytes)) {}
    std::string describe() const override { return "memory"; }
    std::string identity() const override { return "memory"; }
    uint64_t size() const override { return bytes.size(); }
    bool writable() const override { return true; }
    uint16_t read(uint64_t offset, void* buffer, size_t count) override {
        // The offset is tested first so that the subtraction cannot wrap below zero; adding offset
        // and count instead could overflow and let a bad range through. A range ending exactly at
        // the end of the medium is allowed.
        if (offset > bytes.size() || count > bytes.size() - offset) return kz::dosReadFault;
        std::memcpy(buffer, bytes.data() + offset, count);
        return kz::dosOk;
    }
    uint16_t write(uint64_t offset, const void* buffer, size_t count) override {
        if (offset > bytes.size() || count > bytes.size() - offset) return kz::dosReadFault;
        std::memcpy(bytes.data() + offset, buffer, count);
        return kz::dosOk;
    }
    std::vector<uint8_t> bytes;
};

// A freshly formatted volume: one sector per cluster, two FATs. FAT32 (at least 65,525
// clusters) keeps its root directory in cluster 2 and an FSInfo sector in sector 1.
struct Geometry {
    int bits; // 12, 16 or 32
    uint32_t clusters;
    uint32_t rootEntries; // of the fixed root; 0 on FAT32
    bool fat32() const { return bits == 32; }
    // FAT32 needs room for FSInfo in sector 1 and the backup boot sector in sector 6, hence eight
    // sectors; the other kinds reserve only the boot sector.
    uint32_t reserved() const { return fat32() ? 8 : 1; }
    uint32_t fatSectors() const {
        // The table has two entries more than there are clusters, because cluster numbers start at
        // 2. A FAT12 entry takes one and a half bytes, rounded up for the whole table: 300
        // clusters give (302 * 3 + 1) / 2 = 453 bytes, one sector. 4100 clusters on FAT16 give
        // 8204 bytes, 17 sectors.
        uint32_t bytes = bits == 32   ? (clusters + 2) * 4
                         : bits == 16 ? (clusters + 2) * 2
                                      : ((clusters + 2) * 3 + 1) / 2;
        return (bytes + 511) / 512;
    }
    // The fixed root must fill whole sectors, so rootEntries has to be a multiple of 16; the
    // division would cut off a remainder. For the FAT12 volume of 300 clusters and 16 entries this
    // gives 1 + 2 + 1 = 4.
    uint32_t dataSector() const { return reserved() + 2 * fatSectors() + rootEntries * 32 / 512; }
};

// Builds the image of an empty volume. All bytes start as zero, which already means free clusters
// and unused directory entries, so only the boot sector, the first FAT entries and the FAT32
// extras are written.
inline std::vector<uint8_t> formatVolume(const Geometry& g) {
    // With one sector to a cluster, the cluster count is also the number of data sectors.
    uint32_t total = g.dataSector() + g.clusters;
    std::vector<uint8_t> v(static_cast<size_t>(total) * 512, 0);
    // FAT fields are little-endian; writing byte by byte keeps the image the same on any host.
    auto put16 = [&](size_t at, uint32_t x) {
        v[at] = static_cast<uint8_t>(x);
        v[at + 1] = static_cast<uint8_t>(x >> 8);
    };
    auto put32 = [&](size_t at, uint32_t x) {
        put16(at, x & 0xFFFF);
        put16(at + 2, x >> 16);
    };
    v[0] = 0xEB, v[1] = 0x3C, v[2] = 0x90;
    std::memcpy(&v[3], "KZFUZZ  ", 8);
    put16(11, 512);
    v[13] = 1;
    put16(14, g.reserved());
    v[16] = 2;
    put16(17, g.rootEntries);
    v[21] = 0xF8;
    // FAT32 leaves the 16-bit sector total and FAT size at zero and uses the 32-bit fields
    // instead. Its volume label and type name also lie further back than on FAT12 and FAT16.
    if (g.fat32()) {
        put32(32, total);
        put32(36, g.fatSectors());
        put32(44, 2); // the root directory
        put16(48, 1); // FSInfo
        put16(50, 6); // the backup boot sector
        v[66] = 0x29;
        std::memcpy(&v[71], "NO NAME    ", 11);
        std::memcpy(&v[82], "FAT32   ", 8);
    } else {
        put16(19, total);
        put16(22, g.fatSectors());
        v[38] = 0x29;
        std::memcpy(&v[43], "NO NAME    ", 11);
        std::memcpy(&v[54], g.bits == 16 ? "FAT16   " : "FAT12   ", 8);
    }
    v[510] = 0x55, v[511] = 0xAA;
    // Both copies get the same start, since every commit is later checked for equal copies. The
    // first two entries belong to no cluster and are reserved.
    for (uint32_t f = 0; f < 2; ++f) {
        size_t at = (g.reserved() + static_cast<size_t>(f) * g.fatSectors()) * 512;
        if (g.fat32()) {
            put32(at, 0x0FFFFFF8);
            put32(at + 4, 0x0FFFFFFF);
            put32(at + 8, 0x0FFFFFFF); // the root directory's one cluster
        } else {
            // Two reserved entries of 12 bits fill three bytes; on FAT16 they fill four, so one
            // more byte is set.
            v[at] = 0xF8, v[at + 1] = 0xFF, v[at + 2] = 0xFF;
            if (g.bits == 16) v[at + 3] = 0xFF;
        }
    }
    if (g.fat32()) {
        // Copied only now that the boot sector is complete, its closing signature included,
        // because the checker compares the two sectors byte for byte.
        std::memcpy(&v[6 * 512], &v[0], 512);
        put32(512, 0x41615252);
        put32(512 + 484, 0x61417272);
        // The root directory already holds one cluster, so one fewer is free, and the search for a
        // free one may start at cluster 3, right behind it.
        put32(512 + 488, g.clusters - 1);
        put32(512 + 492, 3);
        put32(512 + 508, 0xAA550000);
    }
    return v;
}

// What the volume should hold.
struct Node {
    bool dir = false;
    std::string bytes;        // a file's
    // This count only grows while the directory exists: erasing or moving entries away does not
    // lower it, so the volume is expected to keep the clusters too. They come back when the
    // directory is removed.
    uint32_t dirClusters = 1; // a subdirectory's, or FAT32's root's
    std::map<std::string, Node> kids;
};

// Runs each operation on the real volume first, works out from the model what the result should
// have been, compares the two, and changes the model only if both succeeded. The model is the tree
// in root_ together with the count in free_; the open handles tie real files to model files by
// path. The first disagreement is kept as text and ends the run.
class Checker {
  public:
    explicit Checker(const Geometry& g)
        : geometry_(g), device_(std::make_shared<MemoryDevice>(formatVolume(g))),
          free_(g.clusters - (g.fat32() ? 1 : 0)) {
        root_.dir = true;
        std::string error;
        volume_ = kz::FatVolume::open(device_, error);
        // With a failure recorded here, run() performs no step and returns false, so the empty
        // volume_ is not used.
        if (!volume_) fail("the fresh volume does not open: " + error);
    }

    const std::string& failure() const { return failure_; }
    const std::vector<uint8_t>& image() const { return device_->bytes; }

    // Runs the operations the bytes describe; false at the first disagreement.
    bool run(const uint8_t* data, size_t size) {
        // The step count is not reset here, so the limit of 250 holds over all calls on one
        // checker. It is raised before each step, which makes the first step number 1 in a
        // message.
        data_ = data, size_ = size, at_ = 0;
        while (failure_.empty() && at_ < size_ && steps_++ < 250)
            step();
        // Files are closed before the last commit, so that the final comparison covers what was
        // written through them.
        for (int h = 0; h < kHandles && failure_.empty(); ++h)
            closeHandle(h);
        if (failure_.empty()) commitAndCompare();
        return failure_.empty();
    }

  private:
    static constexpr int kHandles = 4;
    struct Handle {
        std::unique_ptr<kz::DriveFile> file;
        DosPath path;
    };

    // Past the end of the input each byte reads as 0, so a step that began with the last byte
    // still has its operands and finishes.
    uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    uint32_t word() { return byte() | (static_cast<uint32_t>(byte()) << 8); }
    void fail(const std::string& why) {
        // Only the first reason is kept, since later ones may merely follow from it.
        if (failure_.empty()) failure_ = "step " + std::to_string(steps_) + ": " + why;
    }
    // Records a difference but does not leave the caller. The operations therefore test both
    // results themselves before they touch the model.
    void expect(uint16_t got, uint16_t want, const std::string& what) {
        if (got != want)
            fail(what + " gave " + std::to_string(got) + ", the model " + std::to_string(want));
    }
    static std::string show(const DosPath& p) {
        std::string s;
        for (const auto& c : p)
            s += "\\" + c;
        return s.empty() ? "\\" : s;
    }

    // One byte makes a path: the low three bits choose the parent, the high five the name. 47
    // gives parent 7 and name 5, so \D\E\F5; 0 gives \A. A path always has at least one component,
    // which parentOf relies on.
    DosPath path() {
        // Mostly the root, so that the folders below it get made before they are used.
        static const char* parents[][2] = {
            {nullptr, nullptr}, {nullptr, nullptr}, {nullptr, nullptr}, {nullptr, nullptr},
            {"D", nullptr},     {"D", nullptr},     {"E", nullptr},     {"D", "E"}};
        static const char* names[] = {"A", "B.TXT", "D", "E", "LONGNAME.EXT"};
        uint8_t b = byte();
        DosPath p;
        for (const char* c : parents[b & 7])
            if (c) p.push_back(c);
        // A few names that meet often, and enough others to fill a root and grow a folder.
        uint8_t n = static_cast<uint8_t>(b >> 3);
        p.push_back(n < 5 ? std::string(names[n]) : "F" + std::to_string(n));
        return p;
    }

    // Rounds up: 513 bytes take two clusters, and an empty file takes none.
    uint32_t clustersOf(uint64_t bytes) const { return static_cast<uint32_t>((bytes + 511) / 512); }
    uint32_t slotsPerCluster() const { return 512 / 32; }

    // The directory `p` names, or the error resolving it gives (3 for a missing one or a file).
    uint16_t dirAt(const DosPath& p, Node*& out) {
        // out is set only on success, so callers must look at the result before they use the
        // directory. An empty path names the root.
        Node* n = &root_;
        for (const auto& c : p) {
            auto it = n->kids.find(c);
            if (it == n->kids.end() || !it->second.dir) return kz::dosPathNotFound;
            n = &it->second;
        }
        out = n;
        return kz::dosOk;
    }
    static DosPath parentOf(const DosPath& p) { return DosPath(p.begin(), p.end() - 1); }
    bool isOpen(const DosPath& p) const {
        for (const auto& h : handles_)
            if (h.file && h.path == p) return true;
        return false;
    }
    bool isRoot(const Node* n) const { return n == &root_; }
    // Whether `dir` can take one more entry, and how many clusters that costs.
    uint16_t roomFor(Node* dir, uint32_t& cost) const {
        // A fixed root cannot grow and refuses an entry once it is full. Elsewhere the answer is
        // always yes with a cost of 0 or 1, and the caller must compare that cost with the free
        // clusters.
        cost = 0;
        if (isRoot(dir) && !geometry_.fat32())
            return dir->kids.size() < geometry_.rootEntries ? kz::dosOk : kz::dosAccessDenied;
        // A subdirectory's "." and ".." take two slots; FAT32's root has neither.
        const size_t dots = isRoot(dir) ? 0 : 2;
        // Each entry counts as one slot because the names path() makes all fit the 8.3 form. A new
        // subdirectory has 16 slots, two of them taken, so it holds 14 entries and the fifteenth
        // costs a cluster.
        if (dir->kids.size() + dots < dir->dirClusters * slotsPerCluster()) return kz::dosOk;
        cost = 1;
        return kz::dosOk;
    }
    uint32_t clustersIn(const Node& n) const {
        if (!n.dir) return clustersOf(n.bytes.size());
        // The fixed root lies in front of the data area and uses no clusters; FAT32's root is a
        // chain like a subdirectory's.
        uint32_t sum = isRoot(&n) && !geometry_.fat32() ? 0 : n.dirClusters;
        for (const auto& [name, kid] : n.kids)
            sum += clustersIn(kid);
        return sum;
    }

    void step() {
        // The cases are weighted by repetition: of 16 values, four write and three create, so that
        // files appear and the medium fills up, while reading, erasing and the like get one each.
        switch (byte() % 16) {
        case 0:
        case 1:
        case 2: create(); break;
        case 3: open(); break;
        case 4:
        case 5:
        case 6:
        case 7: write(); break;
        case 8: read(); break;
        case 9: closeHandle(byte() % kHandles); break;
        case 10: erase(); break;
        case 11: rename(); break;
        case 12:
        case 13: makeDirectory(); break;
        case 14: removeDirectory(); break;
        case 15: commitAndCompare(); break;
        }
    }

    int freeHandle() {
        for (int h = 0; h < kHandles; ++h)
            if (!handles_[h].file) return h;
        return -1;
    }

    void create() {
        DosPath p = path();
        int h = freeHandle();
        // With all four handles in use the step does nothing, on the volume or in the model.
        if (h < 0) return;
        std::unique_ptr<kz::DriveFile> file;
        uint16_t got = volume_->create(p, file);
        Node* dir = nullptr;
        uint16_t want = dirAt(parentOf(p), dir);
        uint32_t cost = 0;
        if (!want) {
            auto it = dir->kids.find(p.back());
            // Creating over an existing file empties it and needs no new slot, but a directory or
            // an open file is refused. A new name needs a slot, and a free cluster if its
            // directory must grow.
            if (it != dir->kids.end()) {
                if (it->second.dir || isOpen(p)) want = kz::dosAccessDenied;
            } else if ((want = roomFor(dir, cost)) == 0 && cost > free_) {
                want = kz::dosAccessDenied;
            }
        }
        expect(got, want, "create " + show(p));
        if (got || want) return;
        auto it = dir->kids.find(p.back());
        if (it != dir->kids.end()) {
            // The old content's clusters become free again. A new file takes none until something
            // is written; only growth of its directory is charged.
            free_ += clustersOf(it->second.bytes.size());
            it->second.bytes.clear();
        } else {
            dir->kids[p.back()] = Node{};
            free_ -= cost;
            dir->dirClusters += cost;
        }
        handles_[h] = Handle{std::move(file), p};
    }

    // Unlike create, this does not ask whether the file is already open. Two handles may share a
    // file, and both then lead to the same model node.
    void open() {
        DosPath p = path();
        int h = freeHandle();
        if (h < 0) return;
        std::unique_ptr<kz::DriveFile> file;
        uint16_t got = volume_->open(p, kz::OpenMode::readWrite, file);
        Node* dir = nullptr;
        uint16_t want = dirAt(parentOf(p), dir);
        if (!want) {
            auto it = dir->kids.find(p.back());
            want = it == dir->kids.end() ? kz::dosFileNotFound
                   : it->second.dir      ? kz::dosAccessDenied
                                         : kz::dosOk;
        }
        expect(got, want, "open " + show(p));
        if (!got && !want) handles_[h] = Handle{std::move(file), p};
    }

    // Looks the file up by path at each use instead of keeping a pointer. This needs the path to
    // stay true: an open file is not erased or renamed, and rename() corrects the paths below a
    // moved directory. A stale path would silently add an empty file to the model.
    Node& fileOf(const Handle& h) {
        Node* dir = nullptr;
        dirAt(parentOf(h.path), dir);
        return dir->kids[h.path.back()];
    }

    void write() {
        // All operands are read before the handle is tested, so a write to a closed handle uses up
        // the same number of input bytes as a real one. Offsets reach 262,140 and counts 32,767.
        Handle& h = handles_[byte() % kHandles];
        uint32_t offset = word() * (1 + byte() % 4);
        uint32_t count = (word() & 0x7FFF) >> (byte() % 8);
        uint32_t seed = byte();
        if (!h.file) return;
        // Bytes that differ from one write to the next, so that a misplaced cluster shows.
        static const std::string pattern = [] {
            std::string p(0x7FFF + 0x100, '\0'); // the largest count from the largest seed
            for (size_t i = 0; i < p.size(); ++i)
                p[i] = static_cast<char>(i * 7 + (i >> 8) + (i >> 13));
            return p;
        }();
        std::string data = pattern.substr(seed, count);
        uint32_t written = 0;
        uint16_t got = h.file->write(offset, data.data(), count, written);
        // A full medium is no error here: the write still returns dosOk and only the written count
        // falls short.
        expect(got, kz::dosOk, "write to " + show(h.path));
        Node& f = fileOf(h);
        // The file grows by whole clusters, as far as the free ones reach.
        uint64_t end = static_cast<uint64_t>(offset) + count;
        uint32_t have = clustersOf(f.bytes.size());
        // The highest byte the file can reach: the clusters it has plus all the free ones. A file
        // of 600 bytes has two, so with three free this is 5 * 512 = 2560.
        uint64_t most = static_cast<uint64_t>(have + free_) * 512;
        // A write of no bytes, or one starting at or beyond the reach, leaves the file as it was;
        // it is not even extended up to the offset. With a reach of 2560, 1000 bytes at 2000 are
        // cut to 560, and at 2560 to none.
        if (count == 0 || (end > most && offset >= most)) end = offset;
        end = std::min(end, std::max<uint64_t>(most, f.bytes.size()));
        uint32_t want = end > offset ? static_cast<uint32_t>(end - offset) : 0;
        if (written != want)
            fail("write to " + show(h.path) + " wrote " + std::to_string(written) + ", the model " +
                 std::to_string(want));
        if (!want) return;
        // A write beyond the end leaves a gap that must read as zeros, not as what the clusters
        // held before.
        if (f.bytes.size() < end) f.bytes.resize(end, '\0');
        f.bytes.replace(offset, want, data, 0, want);
        uint32_t now = clustersOf(f.bytes.size());
        // Only clusters added by this write are charged; overwriting, or filling up the last
        // cluster, costs nothing.
        free_ -= now - have;
        if (h.file->size() != f.bytes.size()) fail("size after a write to " + show(h.path));
    }

    void read() {
        Handle& h = handles_[byte() % kHandles];
        uint32_t offset = word() * (1 + byte() % 4);
        uint32_t count = (word() & 0x7FFF) >> (byte() % 8);
        if (!h.file) return;
        std::string buffer(count, '\0');
        uint32_t got = 0;
        expect(h.file->read(offset, buffer.data(), count, got), kz::dosOk, "read " + show(h.path));
        const std::string& bytes = fileOf(h).bytes;
        // Reading at or past the end gives no bytes. Otherwise the count is cut at the end of the
        // file, and comparing the whole strings also catches a wrong length.
        std::string want = offset < bytes.size() ? bytes.substr(offset, count) : std::string{};
        if (buffer.substr(0, got) != want) fail("read of " + show(h.path) + " differs");
    }

    void closeHandle(int h) {
        if (!handles_[h].file) return;
        expect(handles_[h].file->close(), kz::dosOk, "close " + show(handles_[h].path));
        // The handle is emptied even if the close reported an error, so its slot can be used
        // again.
        handles_[h] = Handle{};
    }

    void erase() {
        DosPath p = path();
        uint16_t got = volume_->erase(p);
        Node* dir = nullptr;
        uint16_t want = dirAt(parentOf(p), dir);
        if (!want) {
            auto it = dir->kids.find(p.back());
            want = it == dir->kids.end()         ? kz::dosFileNotFound
                   : it->second.dir || isOpen(p) ? kz::dosAccessDenied
                                                 : kz::dosOk;
        }
        expect(got, want, "erase " + show(p));
        if (got || want) return;
        // Only the file's clusters return; the directory keeps its own even if it is now empty.
        free_ += clustersOf(dir->kids[p.back()].bytes.size());
        dir->kids.erase(p.back());
    }

    void rename() {
        // The order of the checks below decides which error is expected when several apply: the
        // source's directory, the source, the target's directory, and only then whether the move
        // is allowed.
        DosPath a = path(), b = path();
        uint16_t got = volume_->rename(a, b);
        Node *from = nullptr, *to = nullptr;
        uint16_t want = dirAt(parentOf(a), from);
        uint32_t cost = 0;
        bool openInside = false;
        if (!want && !from->kids.count(a.back())) want = kz::dosFileNotFound;
        if (!want) want = dirAt(parentOf(b), to);
        if (!want) {
            bool isDir = from->kids[a.back()].dir;
            // A rename within one directory reuses its slot, so it works even in a full root; only
            // a move to another directory needs room there.
            bool sameParent = parentOf(a) == parentOf(b);
            // An existing target is refused, which includes renaming something to its own name. An
            // open file is refused too, but a directory with open files inside may move.
            if (to->kids.count(b.back()) || isOpen(a))
                want = kz::dosAccessDenied;
            else if (isDir && b.size() > a.size() && std::equal(a.begin(), a.end(), b.begin()))
                want = kz::dosAccessDenied;
            else if (!sameParent && (want = roomFor(to, cost)) == 0 && cost > free_)
                want = kz::dosAccessDenied;
            for (const auto& h : handles_)
                if (h.file && h.path.size() > a.size() &&
                    std::equal(a.begin(), a.end(), h.path.begin()))
                    openInside = true;
        }
        expect(got, want, "rename " + show(a) + " to " + show(b));
        if (got || want) return;
        // The node is taken out before its entry is erased. The pointer to the target directory
        // stays valid, because map nodes do not move and a directory cannot be moved below itself.
        Node moved = std::move(from->kids[a.back()]);
        from->kids.erase(a.back());
        to->kids[b.back()] = std::move(moved);
        to->dirClusters += cost;
        free_ -= cost;
        if (openInside)
            for (auto& h : handles_)
                if (h.file && h.path.size() > a.size() &&
                    std::equal(a.begin(), a.end(), h.path.begin())) {
                    // The moved directory's path is replaced and the rest kept: when \D becomes
                    // \F7, a handle on \D\E\A continues as \F7\E\A. Without this, fileOf would
                    // look in the old place.
                    DosPath moved2 = b;
                    moved2.insert(moved2.end(), h.path.begin() + static_cast<long>(a.size()),
                                  h.path.end());
                    h.path = moved2;
                }
    }

    void makeDirectory() {
        DosPath p = path();
        uint16_t got = volume_->makeDirectory(p);
        Node* dir = nullptr;
        uint16_t want = dirAt(parentOf(p), dir);
        uint32_t cost = 0;
        if (!want) {
            // A new directory needs a cluster of its own at once, and a second if its parent must
            // grow. With one cluster free and a full parent it is refused.
            if (dir->kids.count(p.back()) || free_ == 0)
                want = kz::dosAccessDenied;
            else if ((want = roomFor(dir, cost)) == 0 && cost + 1 > free_)
                want = kz::dosAccessDenied;
        }
        expect(got, want, "make directory " + show(p));
        if (got || want) return;
        Node d;
        d.dir = true;
        dir->kids[p.back()] = std::move(d);
        dir->dirClusters += cost;
        free_ -= cost + 1;
    }

    void removeDirectory() {
        DosPath p = path();
        uint16_t got = volume_->removeDirectory(p);
        Node* dir = nullptr;
        uint16_t want = dirAt(parentOf(p), dir);
        if (!want) {
            auto it = dir->kids.find(p.back());
            // A missing directory gives path not found here, whereas erase gives file not found
            // for a missing file. A file, or a directory that still has entries, is refused.
            want = it == dir->kids.end()                         ? kz::dosPathNotFound
                   : !it->second.dir || !it->second.kids.empty() ? kz::dosAccessDenied
                                                                 : kz::dosOk;
        }
        expect(got, want, "remove directory " + show(p));
        if (got || want) return;
        // Returns every cluster the directory had grown to, not just its first.
        free_ += dir->kids[p.back()].dirClusters;
        dir->kids.erase(p.back());
    }

    // Mounts the committed volume afresh and compares all of it with the model.
    void commitAndCompare() {
        expect(volume_->commit(), kz::dosOk, "commit");
        std::string error;
        // A second volume is opened on the same device while the first stays in use, so only what
        // the commit really wrote is seen, not anything the first still keeps in memory.
        auto fresh = kz::FatVolume::open(device_, error);
        if (!fresh) return fail("the committed volume does not open: " + error);
        uint64_t freeBytes = fresh->mediumFreeBytes().value_or(0);
        if (freeBytes != static_cast<uint64_t>(free_) * 512)
            fail("free space " + std::to_string(freeBytes / 512) + " clusters, the model " +
                 std::to_string(free_) + " (lost or cross-linked clusters)");
        // Checks the model against itself: free and used clusters must add up to the whole volume,
        // or the other comparisons would mean nothing.
        if (free_ + clustersIn(root_) != geometry_.clusters) fail("the model's own count is off");

        DosPath p;
        compareTree(*fresh, root_, p);
        size_t fatBytes = static_cast<size_t>(geometry_.fatSectors()) * 512;
        const uint8_t* fat = device_->bytes.data() + geometry_.reserved() * 512;
        if (std::memcmp(fat, fat + fatBytes, fatBytes) != 0) fail("the FAT copies differ");
        if (geometry_.fat32()) {
            const uint8_t* info = device_->bytes.data() + 512 + 488;
            uint32_t count = info[0] | info[1] << 8 | info[2] << 16 | uint32_t{info[3]} << 24;
            if (count != free_)
                fail("FSInfo counts " + std::to_string(count) + " free clusters, the model " +
                     std::to_string(free_));
            // The boot sector and its copy in sector 6 were equal after formatting and must still
            // be.
            if (std::memcmp(device_->bytes.data(), device_->bytes.data() + 6 * 512, 512) != 0)
                fail("the backup boot sector differs");
        }
    }

    void compareTree(kz::FatVolume& v, const Node& dir, DosPath& p) {
        std::vector<kz::DriveEntry> entries;
        expect(v.list(p, entries), kz::dosOk, "list " + show(p));
        // Equal counts, together with each listed name being found in the model, show that no
        // entry is missing, provided the listing repeats none.
        if (entries.size() != dir.kids.size())
            fail(show(p) + " lists a different number of entries");
        for (const auto& e : entries) {
            auto it = dir.kids.find(e.name);
            if (it == dir.kids.end()) return fail(show(p) + " lists " + e.name);
            if (it->second.dir != e.directory) return fail(e.name + " changed kind");
            p.push_back(e.name);
            if (e.directory) {
                compareTree(v, it->second, p);
            } else {
                std::unique_ptr<kz::DriveFile> f;
                expect(v.open(p, kz::OpenMode::read, f), kz::dosOk, "reopen " + show(p));
                if (f) {
                    // The buffer takes the size the volume reports, so a wrong file size shows up
                    // as different bytes.
                    std::string bytes(f->size(), '\0');
                    uint32_t got = 0;
                    f->read(0, bytes.data(), static_cast<uint32_t>(bytes.size()), got);
                    if (bytes != it->second.bytes) fail(show(p) + " holds other bytes");
                    f->close();
                }
            }
            p.pop_back();
        }
    }

    Geometry geometry_;
    std::shared_ptr<MemoryDevice> device_;
    std::shared_ptr<kz::FatVolume> volume_;
    Node root_;
    // Free clusters according to the model. The count is unsigned, so each operation checks that
    // its cost fits before subtracting it.
    uint32_t free_;
    Handle handles_[kHandles];
    std::string failure_;
    // Points into the caller's input and is not owned; it is used only while run() is working.
    const uint8_t* data_ = nullptr;
    size_t size_ = 0, at_ = 0;
    int steps_ = 0;
};

// The volumes the bytes choose from: mostly a small FAT12 one with a small root, which fills up
// soon, a FAT16 one just above the FAT12 limit, and a FAT32 one just above the FAT16 limit
// (32 MB), whose root grows by clusters.
inline Geometry geometryFor(uint8_t b) {
    // Tested first because a low part of 4 would also pass the FAT16 test below. Of the eight
    // values of the low three bits, 4 gives FAT32, 0 gives FAT16 and the other six FAT12.
    if ((b & 7) == 4) return Geometry{32, 65530, 0};
    return (b & 3) == 0 ? Geometry{16, 4100, 32} : Geometry{12, 300, 16};
}

} // namespace kzfat
