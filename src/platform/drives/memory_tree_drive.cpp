/*
 * Builds a tree of folders and files from a flat list of paths, then answers lookups, listings and
 * opens from it. Entries sit in one vector and refer to each other by index, so links survive its
 * growth. The tree is fixed once constructed, which lets a node's key be its entry's index: find()
 * hands out the key, and openNode() and listNode() use it to get back to the entry.
 */
#include "platform/drives/memory_tree_drive.h"

#include <algorithm>
#include <cstring>

namespace kz {

namespace {

class MemoryFileReader : public ReadOnlyFileData {
  public:
    explicit MemoryFileReader(std::shared_ptr<const std::vector<uint8_t>> bytes)
        : bytes_(std::move(bytes)) {}
    uint64_t size() const override { return bytes_->size(); }
    // A read that crosses the end is cut short and one at or past the end gets 0 bytes; both
    // return dosOk, so the caller must look at `got`.
    uint16_t read(uint64_t offset, void* buffer, uint32_t count, uint32_t& got) override {
        got = 0;
        if (offset >= bytes_->size()) return dosOk;
        got = static_cast<uint32_t>(std::min<uint64_t>(count, bytes_->size() - offset));
        std::memcpy(buffer, bytes_->data() + offset, got);
        return dosOk;
    }

  private:
    std::shared_ptr<const std::vector<uint8_t>> bytes_;
};

} // namespace

MemoryTreeDrive::MemoryTreeDrive(std::string describe, std::string identity,
                                 std::vector<MemoryFile> files)
    : describe_(std::move(describe)), identity_(std::move(identity)) {
    entries_.push_back(Entry{"", true, false, nullptr, {}});
    for (MemoryFile& f : files) {
        if (f.path.empty() || !f.bytes) continue;
        size_t dir = 0;
        bool blocked = false;
        for (size_t i = 0; i + 1 < f.path.size() && !blocked; ++i) {
            size_t c = child(dir, f.path[i]);
            if (c == 0) {
                entries_.push_back(Entry{f.path[i], true, false, nullptr, {}});
                c = entries_.size() - 1;
                entries_[dir].children.push_back(c);
            }
            blocked = !entries_[c].directory;
            dir = c;
        }
        // Nothing is left behind by a skipped file: a clash needs an entry that already exists,
        // and below a newly made folder there is none. With file A present, A\B is blocked; with
        // A\B present, a file A is the repeat.
        if (blocked || child(dir, f.path.back()) != 0) continue;
        entries_.push_back(Entry{f.path.back(), false, f.readOnly, std::move(f.bytes), {}});
        entries_[dir].children.push_back(entries_.size() - 1);
    }
}

size_t MemoryTreeDrive::child(size_t dir, const std::string& name) const {
    for (size_t c : entries_[dir].children)
        if (entries_[c].name == name) return c;
    return 0;
}

ReadOnlyDrive::Node MemoryTreeDrive::nodeOf(size_t index) const {
    const Entry& e = entries_[index];
    Node n;
    n.directory = e.directory;
    n.readOnly = e.readOnly;
    n.size = e.bytes ? e.bytes->size() : 0;
    n.key = index;
    return n;
}

// An empty path finds the root. Only a missing last component gives dosOk with `exists` false and
// `node` unset; a missing folder before it, or a file used as one, gives dosPathNotFound.
uint16_t MemoryTreeDrive::find(const DosPath& path, Node& node, bool& exists) {
    size_t at = 0;
    for (size_t i = 0; i < path.size(); ++i) {
        if (!entries_[at].directory) return dosPathNotFound;
        size_t c = child(at, path[i]);
        if (c == 0) {
            if (i + 1 < path.size()) return dosPathNotFound;
            exists = false;
            return dosOk;
        }
        at = c;
    }
    exists = true;
    node = nodeOf(at);
    return dosOk;
}

// The node must be a file's, since a directory's entry has no bytes. The reader shares ownership
// of them.
uint16_t MemoryTreeDrive::openNode(const Node& node, std::unique_ptr<DriveFile>& out) {
    out = std::make_unique<MemoryFileReader>(entries_[node.key].bytes);
    return dosOk;
}

uint16_t MemoryTreeDrive::listNode(const Node& directory, std::vector<DriveEntry>& entries) {
    for (size_t c : entries_[directory.key].children) {
        const Entry& e = entries_[c];
        entries.push_back(DriveEntry{e.name, e.directory, e.readOnly, nodeOf(c).size});
    }
    return dosOk;
}

} // namespace kz
