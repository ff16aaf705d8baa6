// Disk images are outside input: whatever the bytes, opening the image and walking every
// directory and file of it ends, without a fault, in data or in a DOS error; so do changes
// made to it as a writable hard disk, and none of them loses a byte of a file it did not
// touch (whatever the image's chains share, loop into or leave out).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "drive_walk.h"
#include "fat_writer_model.h"
#include "platform/drives/fat_volume.h"
#include "platform/drives/image_file.h"

namespace fs = std::filesystem;

namespace {

// One scratch image file per fuzzing process, removed when the process ends.
struct ScratchImage {
    fs::path path =
        fs::temp_directory_path() / ("kzfuzz-image-" + std::to_string(::getpid()) + ".img");
    ~ScratchImage() {
        std::error_code ec;
        fs::remove(path, ec);
    }
};

const fs::path& imageFile() {
    static const ScratchImage scratch;
    return scratch.path;
}

// The whole of a file not larger than 64 KB; false when it cannot be read so.
bool readWhole(kz::FatVolume& volume, const kz::DosPath& path, std::string& bytes) {
    std::unique_ptr<kz::DriveFile> file;
    if (volume.open(path, kz::OpenMode::read, file) != 0) return false;
    bool whole = file->size() <= 65536;
    bytes.assign(whole ? static_cast<size_t>(file->size()) : 0, '\0');
    uint32_t got = 0;
    whole = whole && file->read(0, bytes.data(), static_cast<uint32_t>(bytes.size()), got) == 0 &&
            got == bytes.size();
    file->close();
    return whole;
}

struct Kept {
    kz::DosPath path;
    std::string bytes;
};

// The files below `path` that can be read whole, a bounded number of them.
void collect(kz::FatVolume& volume, kz::DosPath& path, std::vector<Kept>& kept) {
    if (path.size() > 6 || kept.size() >= 64) return;
    std::vector<kz::DriveEntry> entries;
    if (volume.list(path, entries) != 0) return;
    for (const auto& e : entries) {
        path.push_back(e.name);
        std::string bytes;
        if (e.directory)
            collect(volume, path, kept);
        else if (!(path.size() == 2 && e.name == "IN.TXT") && readWhole(volume, path, bytes))
            kept.push_back({path, std::move(bytes)});
        path.pop_back();
    }
}

// A few changes of every kind on a writable copy in memory, then the volume read again.
void change(const uint8_t* data, size_t size) {
    auto device = std::make_shared<kzfat::MemoryDevice>(std::vector<uint8_t>(data, data + size));
    std::string error;
    auto volume = kz::FatVolume::open(device, error);
    // It opened read-only from the same bytes: only the audit of a writable volume refuses it,
    // and says why.
    if (!volume) {
        if (error.find("it is not written") == std::string::npos) __builtin_trap();
        return;
    }
    std::vector<kz::DriveEntry> entries;
    volume->list({}, entries);
    // The files inside directories of the root, which the changes below only move (with their
    // directory, into NEWDIR). A name the root holds twice is left out: which of the two a
    // path means changes when the first moves.
    std::vector<Kept> kept;
    std::map<std::string, int> seen;
    for (const auto& e : entries)
        ++seen[e.name];
    for (const auto& e : entries)
        if (e.directory && seen[e.name] == 1) {
            kz::DosPath path{e.name};
            collect(*volume, path, kept);
        }
    std::map<std::string, bool> moved;
    std::vector<uint8_t> bytes(20000, 0x5A);
    std::unique_ptr<kz::DriveFile> file;
    uint32_t written = 0;
    if (volume->create({"NEW.BIN"}, file) == 0) {
        file->write(0, bytes.data(), static_cast<uint32_t>(bytes.size()), written);
        file->close();
    }
    volume->makeDirectory({"NEWDIR"});
    for (const auto& e : entries) {
        if (e.directory) {
            if (volume->create({e.name, "IN.TXT"}, file) == 0) {
                file->write(0, bytes.data(), 700, written);
                file->close();
            }
            moved[e.name] = volume->rename({e.name}, {"NEWDIR", e.name}) == 0;
        } else if (volume->open({e.name}, kz::OpenMode::readWrite, file) == 0) {
            file->write(e.size / 2, bytes.data(), 3000, written);
            file->close();
            volume->erase({e.name});
        }
    }
    volume->commit();
    kz::DosPath path;
    kzfuzz::walkDrive(*volume, path);
    volume.reset();
    volume = kz::FatVolume::open(device, error);
    if (!volume) __builtin_trap();
    for (const Kept& k : kept) {
        kz::DosPath now = k.path;
        if (moved[k.path.front()]) now.insert(now.begin(), "NEWDIR");
        std::string bytes;
        if (!readWhole(*volume, now, bytes) || bytes != k.bytes) __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    {
        std::ofstream out(imageFile(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    std::string error;
    auto device = kz::openImageFile(imageFile(), false, error);
    auto volume = device ? kz::FatVolume::open(device, error) : nullptr;
    if (!volume) {
        if (error.find(imageFile().string()) == std::string::npos) __builtin_trap();
        return 0;
    }
    volume->label();
    kz::DosPath path;
    kzfuzz::walkDrive(*volume, path);
    change(data, size);
    return 0;
}
