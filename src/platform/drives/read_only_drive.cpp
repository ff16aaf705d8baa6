/*
 * Answers drive calls for a medium that can't be changed, turning each path into a node through
 * the derived class's find and picking a DOS error from what that node is. Changing calls touch
 * nothing: they return find's own error, or one that depends on whether the name exists, is a
 * directory or is read-only. Opened files are wrapped so that reads go to the medium's file while
 * writes are refused in the wrapper. No state is kept between calls.
 */
#include "platform/drives/read_only_drive.h"

namespace kz {

namespace {

// A file of a read-only medium: a write fails as the open mode and the medium say.
class ReadOnlyFile : public DriveFile {
  public:
    ReadOnlyFile(std::unique_ptr<DriveFile> inner, bool openedForWriting)
        : inner_(std::move(inner)), openedForWriting_(openedForWriting) {}
    uint64_t size() const override { return inner_->size(); }
    uint16_t read(uint64_t offset, void* buffer, uint32_t count, uint32_t& got) override {
        return inner_->read(offset, buffer, count, got);
    }
    uint16_t write(uint64_t, const void*, uint32_t, uint32_t& written) override {
        written = 0;
        // A handle opened for reading only is refused for its mode, before the medium matters; a
        // read-write handle gets the medium's error.
        return openedForWriting_ ? dosWriteProtected : dosAccessDenied;
    }
    uint16_t close() override { return inner_->close(); }

  private:
    std::unique_ptr<DriveFile> inner_;
    bool openedForWriting_;
};

} // namespace

uint16_t ReadOnlyDrive::lookup(const DosPath& path, DriveNode& out) {
    out = DriveNode{};
    Node n;
    bool exists = false;
    if (uint16_t err = find(path, n, exists)) return err;
    out.exists = exists;
    out.directory = exists && n.directory;
    out.readOnly = exists && n.readOnly;
    // A directory reports size 0, whatever its node holds.
    out.size = exists && !n.directory ? n.size : 0;
    return dosOk;
}

// As on a write-protected diskette, a read-write open works (an open writes nothing), even of a
// file with the read-only attribute, and each write through it fails; a write-only open could
// serve nothing but writes, so it fails at once.
uint16_t ReadOnlyDrive::open(const DosPath& path, OpenMode mode, std::unique_ptr<DriveFile>& out) {
    Node n;
    bool exists = false;
    if (uint16_t err = find(path, n, exists)) return err;
    if (!exists) return dosFileNotFound;
    if (n.directory) return dosAccessDenied;
    if (mode == OpenMode::write) return dosWriteProtected;
    std::unique_ptr<DriveFile> inner;
    if (uint16_t err = openNode(n, inner)) return err;
    // Write-only opens have already returned, so the flag is true just for read-write ones.
    out = std::make_unique<ReadOnlyFile>(std::move(inner), mode != OpenMode::read);
    return dosOk;
}

uint16_t ReadOnlyDrive::create(const DosPath& path, std::unique_ptr<DriveFile>&) {
    Node n;
    bool exists = false;
    if (uint16_t err = find(path, n, exists)) return err;
    // An empty path is the root, which can't be created over. An existing ordinary file passes
    // this test and gets the write-protect error, as a new name does.
    if (path.empty() || (exists && (n.directory || n.readOnly))) return dosAccessDenied;
    return dosWriteProtected;
}

uint16_t ReadOnlyDrive::erase(const DosPath& path) {
    Node n;
    bool exists = false;
    if (uint16_t err = find(path, n, exists)) return err;
    if (!exists) return dosFileNotFound;
    return n.directory || n.readOnly ? dosAccessDenied : dosWriteProtected;
}

uint16_t ReadOnlyDrive::rename(const DosPath& from, const DosPath& to) {
    Node n;
    bool exists = false;
    if (uint16_t err = find(from, n, exists)) return err;
    if (!exists) return dosFileNotFound;
    // `exists` is still true from the first search, so find must set it to false itself when the
    // target is missing.
    if (uint16_t err = find(to, n, exists)) return err;
    return exists ? dosAccessDenied : dosWriteProtected;
}

uint16_t ReadOnlyDrive::makeDirectory(const DosPath& path) {
    Node n;
    bool exists = false;
    if (uint16_t err = find(path, n, exists)) return err;
    return path.empty() || exists ? dosAccessDenied : dosWriteProtected;
}

uint16_t ReadOnlyDrive::removeDirectory(const DosPath& path) {
    Node n;
    bool exists = false;
    if (uint16_t err = find(path, n, exists)) return err;
    if (!exists) return dosPathNotFound;
    return path.empty() || !n.directory ? dosAccessDenied : dosWriteProtected;
}

uint16_t ReadOnlyDrive::list(const DosPath& directory, std::vector<DriveEntry>& entries) {
    // Cleared before the search, so a failed one leaves no stale entries.
    entries.clear();
    Node n;
    bool exists = false;
    if (uint16_t err = find(directory, n, exists)) return err;
    if (!exists || !n.directory) return dosPathNotFound;
    return listNode(n, entries);
}

std::string ReadOnlyDrive::fileIdentity(const DosPath& path) {
    Node n;
    bool exists = false;
    if (find(path, n, exists) || !exists) return {};
    // The dot keeps the numbers apart: key 1 with extra 23 ends in "#1.23", key 12 with extra 3 in
    // "#12.3".
    return mediumIdentity() + "#" + std::to_string(n.key) + "." + std::to_string(n.extra);
}

} // namespace kz
