/*
 * Answers DOS drive calls from a FAT image that is only read. Each path call resolves its path
 * through find, which passes it to FatImage::lookup, and turns the entry it gets into data or a
 * DOS error code. The calls that would change the medium end in an error on every path: first what
 * a writable disk would refuse as well, such as a file that does not exist or a read-only entry,
 * then write protection. An opened file holds its own cluster chain and a share of the image, so
 * it does not need the drive object.
 */
#include "platform/drives/fat_image_drive.h"

namespace kz {

namespace {

// An open file on the image. Its chain is collected once, at open, and handed to each read.
class ImageFile : public DriveFile {
  public:
    ImageFile(std::shared_ptr<const FatImage> image, FatChain chain, bool writable)
        : image_(std::move(image)), chain_(std::move(chain)), writable_(writable) {}
    uint64_t size() const override { return chain_.size; }
    uint16_t read(uint64_t offset, void* buffer, uint32_t count, uint32_t& got) override {
        got = 0;
        // Tested on the full 64 bits before the offset is narrowed: the size is a 32-bit value, so
        // an offset that passes fits. Otherwise 0x100000000 would be cut to 0 and read the file's
        // start. At or past the end, a read succeeds with 0 bytes.
        if (offset >= chain_.size) return dosOk;
        return image_->read(chain_, static_cast<uint32_t>(offset), buffer, count, got);
    }
    uint16_t write(uint64_t, const void*, uint32_t, uint32_t& written) override {
        written = 0;
        return writable_ ? dosWriteProtected : dosAccessDenied;
    }
    uint16_t close() override { return dosOk; }

  private:
    // The image stays readable while the file is open, even when another diskette is
    // inserted meanwhile.
    std::shared_ptr<const FatImage> image_;
    FatChain chain_;
    // Chooses which error a write gives; neither value lets one through.
    bool writable_;
};

} // namespace

// A last component that does not exist is no error here, so callers must test `exists` before they
// use the entry.
uint16_t FatImageDrive::find(const DosPath& path, FatEntry& entry, bool& exists) {
    return image_->lookup(path, entry, exists);
}

uint16_t FatImageDrive::lookup(const DosPath& path, DriveNode& node) {
    // Reset first, so that a failed lookup does not leave the result of an earlier call behind.
    node = DriveNode{};
    FatEntry e;
    bool exists = false;
    if (uint16_t err = find(path, e, exists)) return err;
    node.exists = exists;
    node.directory = exists && e.isDirectory();
    node.readOnly = exists && e.readOnly();
    node.size = exists && !node.directory ? e.size : 0;
    return dosOk;
}

// As on DOS with a write-protected diskette, opening a file on an image for reading and
// writing works (nothing is written by an open); each write through it then fails. A file
// opened for writing only could serve nothing but writes, so that open fails at once.
uint16_t FatImageDrive::open(const DosPath& path, OpenMode mode, std::unique_ptr<DriveFile>& out) {
    FatEntry e;
    bool exists = false;
    if (uint16_t err = find(path, e, exists)) return err;
    if (!exists) return dosFileNotFound;
    if (e.isDirectory()) return dosAccessDenied;
    // Tested before write protection, so a read-only file gives the same error it would on a
    // writable disk.
    if (mode != OpenMode::read && e.readOnly()) return dosAccessDenied;
    if (mode == OpenMode::write) return dosWriteProtected;
    // A damaged chain does not stop the open; the fault comes from the read that reaches the
    // damage.
    out = std::make_unique<ImageFile>(image_, image_->chainOf(e), mode != OpenMode::read);
    return dosOk;
}

uint16_t FatImageDrive::create(const DosPath& path, std::unique_ptr<DriveFile>&) {
    FatEntry e;
    bool exists = false;
    if (uint16_t err = find(path, e, exists)) return err;
    if (path.empty() || (exists && (e.isDirectory() || e.readOnly()))) return dosAccessDenied;
    return dosWriteProtected;
}

uint16_t FatImageDrive::erase(const DosPath& path) {
    FatEntry e;
    bool exists = false;
    if (uint16_t err = find(path, e, exists)) return err;
    if (!exists) return dosFileNotFound;
    return e.isDirectory() || e.readOnly() ? dosAccessDenied : dosWriteProtected;
}

// Renaming a file to its own name finds the target present and is denied.
uint16_t FatImageDrive::rename(const DosPath& from, const DosPath& to) {
    FatEntry e;
    bool exists = false;
    if (uint16_t err = find(from, e, exists)) return err;
    if (!exists) return dosFileNotFound;
    if (uint16_t err = find(to, e, exists)) return err;
    return exists ? dosAccessDenied : dosWriteProtected;
}

uint16_t FatImageDrive::makeDirectory(const DosPath& path) {
    FatEntry e;
    bool exists = false;
    if (uint16_t err = find(path, e, exists)) return err;
    return path.empty() || exists ? dosAccessDenied : dosWriteProtected;
}

uint16_t FatImageDrive::removeDirectory(const DosPath& path) {
    FatEntry e;
    bool exists = false;
    if (uint16_t err = find(path, e, exists)) return err;
    if (!exists) return dosPathNotFound;
    return path.empty() || !e.isDirectory() ? dosAccessDenied : dosWriteProtected;
}

uint16_t FatImageDrive::list(const DosPath& directory, std::vector<DriveEntry>& entries) {
    entries.clear();
    FatEntry dir;
    bool exists = false;
    if (uint16_t err = find(directory, dir, exists)) return err;
    if (!exists || !dir.isDirectory()) return dosPathNotFound;
    // Collected apart from the result, so a directory that cannot be read leaves `entries` empty.
    std::vector<FatEntry> found;
    if (uint16_t err = image_->list(dir, found)) return err;
    for (const FatEntry& f : found)
        entries.push_back(DriveEntry{f.name, f.isDirectory(), f.readOnly(), f.size});
    return dosOk;
}

// Built from the host's device and inode, so two drives on the same image file give one key for
// the same path. Device 5, inode 77 and the path FONTS, KZ.FNT give "image:5:77\FONTS\KZ.FNT". A
// failed lookup and a file that does not exist both give an empty string.
std::string FatImageDrive::fileIdentity(const DosPath& path) {
    FatEntry e;
    bool exists = false;
    if (find(path, e, exists) || !exists) return {};
    std::string key =
        "image:" + std::to_string(image_->device()) + ":" + std::to_string(image_->inode());
    for (const auto& p : path)
        key += "\\" + p;
    return key;
}

} // namespace kz
