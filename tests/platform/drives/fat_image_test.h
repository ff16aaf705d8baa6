// Disk images for tests, made by Debian's dosfstools (mkfs.fat) and mtools (mcopy, mmd,
// mattrib), and small helpers to damage them on purpose.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "support/test_machine.h"

namespace kztest {

// Runs a program; its output is kept for the failure message.
inline ::testing::AssertionResult runTool(const std::vector<std::string>& argv) {
    TempDir tmp;
    fs::path out = tmp / "out.txt";
    pid_t pid = ::fork();
    if (pid == 0) {
        std::FILE* o = std::freopen(out.c_str(), "w", stdout);
        std::FILE* e = std::freopen(out.c_str(), "a", stderr);
        (void)o, (void)e;
        std::vector<char*> cargv;
        for (auto& a : argv)
            cargv.push_back(const_cast<char*>(a.c_str()));
        cargv.push_back(nullptr);
        ::execvp(cargv[0], cargv.data());
        _exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return ::testing::AssertionSuccess();
    std::string cmd;
    for (const auto& a : argv)
        cmd += a + " ";
    return ::testing::AssertionFailure()
           << cmd << "failed (exit " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1)
           << "; dosfstools and mtools installed?):\n"
           << readFile(out);
}

// The volume alone, for tools that know no partition tables: the bytes from `offset` on.
inline fs::path volumeFile(const fs::path& image, uint64_t offset, const fs::path& scratch) {
    if (offset == 0) return image;
    writeFile(scratch, readFile(image).substr(offset));
    return scratch;
}

// fsck.fat's verdict without changing anything: it passes only a volume without a fault.
inline ::testing::AssertionResult fsckPasses(const fs::path& image, uint64_t offset = 0) {
    TempDir tmp;
    return runTool({"fsck.fat", "-n", volumeFile(image, offset, tmp / "volume.img").string()});
}

// Every file and directory on the volume as mtools reads it: "DIR/" for a directory,
// "DIR/FILE.EXT" with its bytes for a file.
inline std::map<std::string, std::string> imageTree(const fs::path& image, uint64_t offset = 0) {
    ::setenv("MTOOLS_SKIP_CHECK", "1", 1);
    ::setenv("MTOOLS_NO_VFAT", "1", 1);
    TempDir tmp;
    std::string target = image.string() + (offset ? "@@" + std::to_string(offset) : "");
    fs::create_directories(tmp / "out");
    std::map<std::string, std::string> tree;
    fs::path listing = tmp / "list.txt";
    if (!runTool({"sh", "-c",
                  "mdir -/ -b -i '" + target + "' :: >'" + listing.string() + "' 2>/dev/null"}))
        return tree;
    if (readFile(listing).empty()) return tree;
    EXPECT_TRUE(runTool({"mcopy", "-s", "-n", "-i", target, "::*", (tmp / "out").string()}));
    for (auto it = fs::recursive_directory_iterator(tmp / "out");
         it != fs::recursive_directory_iterator(); ++it) {
        std::string rel = it->path().lexically_relative(tmp / "out").generic_string();
        if (it->is_directory())
            tree[rel + "/"] = "";
        else
            tree[rel] = readFile(it->path());
    }
    return tree;
}

// A file to put on an image: "FONTS/KZ.FNT" makes the folder FONTS first.
struct ImageFile {
    std::string path;
    std::string bytes;
};

// mtools refuses to work on images it deems odd unless told not to mind.
inline void quietMtools() {
    ::setenv("MTOOLS_SKIP_CHECK", "1", 1);
    ::setenv("MTOOLS_NO_VFAT", "1", 1);
}

// Copies files into the FAT volume that starts `offset` bytes into `image`.
inline ::testing::AssertionResult
fillImage(const fs::path& image, const std::vector<ImageFile>& files, uint64_t offset = 0) {
    quietMtools();
    TempDir tmp;
    std::string target = image.string() + (offset ? "@@" + std::to_string(offset) : "");
    std::vector<std::string> made;
    for (const auto& f : files) {
        std::string path = f.path;
        for (size_t slash = path.find('/'); slash != std::string::npos;
             slash = path.find('/', slash + 1)) {
            std::string dir = path.substr(0, slash);
            if (std::find(made.begin(), made.end(), dir) != made.end()) continue;
            made.push_back(dir);
            auto r = runTool({"mmd", "-i", target, "::" + dir});
            if (!r) return r;
        }
        fs::path src = tmp / "src.bin";
        writeFile(src, f.bytes);
        auto r = runTool({"mcopy", "-o", "-i", target, src.string(), "::" + path});
        if (!r) return r;
    }
    return ::testing::AssertionSuccess();
}

// A diskette image of `kilobytes` (160 to 2880) made by mkfs.fat, holding `files`.
inline ::testing::AssertionResult makeImage(const fs::path& image, int kilobytes,
                                            const std::vector<ImageFile>& files,
                                            std::vector<std::string> mkfsOptions = {}) {
    fs::remove(image);
    std::vector<std::string> argv = {"mkfs.fat", "-C", "--invariant"};
    argv.insert(argv.end(), mkfsOptions.begin(), mkfsOptions.end());
    argv.push_back(image.string());
    argv.push_back(std::to_string(kilobytes));
    auto r = runTool(argv);
    if (!r) return r;
    return fillImage(image, files);
}

// A hard-disk image with a partition table whose first entry (type `type`) holds a FAT volume
// of `kilobytes` starting at sector 63 (FAT16 unless `mkfsOptions` say otherwise).
inline ::testing::AssertionResult
makePartitionedImage(const fs::path& image, int kilobytes, uint8_t type,
                     const std::vector<ImageFile>& files,
                     const std::vector<std::string>& mkfsOptions = {"-F", "16", "-s", "2"}) {
    constexpr uint32_t start = 63;
    fs::remove(image);
    {
        std::ofstream out(image, std::ios::binary);
        out.seekp(static_cast<std::streamoff>(start) * 512 +
                  static_cast<std::streamoff>(kilobytes) * 1024 - 1);
        out.put('\0');
    }
    std::vector<std::string> argv = {"mkfs.fat", "--invariant"};
    argv.insert(argv.end(), mkfsOptions.begin(), mkfsOptions.end());
    argv.insert(argv.end(),
                {"--offset=" + std::to_string(start), image.string(), std::to_string(kilobytes)});
    auto r = runTool(argv);
    if (!r) return r;
    std::fstream f(image, std::ios::binary | std::ios::in | std::ios::out);
    uint8_t entry[16] = {0x80, 0, 0, 0, type, 0, 0, 0};
    uint32_t sectors = static_cast<uint32_t>(kilobytes) * 2;
    for (int i = 0; i < 4; ++i) {
        entry[8 + i] = static_cast<uint8_t>(start >> (8 * i));
        entry[12 + i] = static_cast<uint8_t>(sectors >> (8 * i));
    }
    f.seekp(446);
    f.write(reinterpret_cast<const char*>(entry), sizeof entry);
    f.seekp(510);
    f.put(static_cast<char>(0x55));
    f.put(static_cast<char>(0xAA));
    f.close();
    return fillImage(image, files, static_cast<uint64_t>(start) * 512);
}

// Bytes that look like nothing in particular, so that a misplaced cluster shows.
inline std::string patternBytes(size_t n, uint32_t seed = 1) {
    std::string s(n, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (auto& c : s) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 23);
    }
    return s;
}

inline void patchBytes(const fs::path& image, uint64_t offset, const std::string& bytes) {
    std::fstream f(image, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(static_cast<std::streamoff>(offset));
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string le16Bytes(uint16_t v) {
    return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}

inline std::string le32Bytes(uint32_t v) {
    return le16Bytes(static_cast<uint16_t>(v)) + le16Bytes(static_cast<uint16_t>(v >> 16));
}

// The layout of a diskette image's first volume, read from its boot sector.
struct ImageLayout {
    uint32_t bytesPerSector = 0, clusterBytes = 0;
    uint64_t fatOffset = 0, rootOffset = 0, dataOffset = 0;
    uint32_t rootBytes = 0, fats = 0, fatBytes = 0;

    explicit ImageLayout(const fs::path& image) {
        std::string b = readFile(image).substr(0, 512);
        auto u8 = [&](size_t i) { return static_cast<uint8_t>(b[i]); };
        auto u16 = [&](size_t i) { return static_cast<uint32_t>(u8(i) | (u8(i + 1) << 8)); };
        bytesPerSector = u16(11);
        clusterBytes = bytesPerSector * u8(13);
        fatOffset = static_cast<uint64_t>(u16(14)) * bytesPerSector;
        fats = u8(16);
        // FAT32 keeps the FAT's size at 36, its root directory in a cluster.
        const uint32_t fatSectors =
            u16(22) ? u16(22) : u16(36) | static_cast<uint32_t>(u16(38)) << 16;
        fatBytes = fatSectors * bytesPerSector;
        rootOffset = fatOffset + static_cast<uint64_t>(fats) * fatBytes;
        rootBytes = u16(17) * 32;
        dataOffset =
            rootOffset + (rootBytes + bytesPerSector - 1) / bytesPerSector * bytesPerSector;
    }
    uint64_t clusterOffset(uint16_t cluster) const {
        return dataOffset + static_cast<uint64_t>(cluster - 2) * clusterBytes;
    }
    // Where the root directory entry with the 11-character name ("BIG     BIN") lies.
    uint64_t rootEntryOffset(const fs::path& image, const std::string& name11) const {
        std::string root = readFile(image).substr(rootOffset, rootBytes);
        size_t at = root.find(name11);
        return at == std::string::npos ? 0 : rootOffset + at;
    }
    // The first cluster of the root directory entry with the 11-character name.
    uint16_t firstCluster(const fs::path& image, const std::string& name11) const {
        std::string entry = readFile(image).substr(rootEntryOffset(image, name11), 32);
        return static_cast<uint16_t>(static_cast<uint8_t>(entry[26]) |
                                     (static_cast<uint8_t>(entry[27]) << 8));
    }
    // Sets FAT16 entry `cluster` in every FAT copy, as a program that damages a volume would.
    void setFat16(const fs::path& image, uint16_t cluster, uint16_t value) const {
        for (uint32_t i = 0; i < fats; ++i)
            patchBytes(image, fatOffset + static_cast<uint64_t>(i) * fatBytes + 2u * cluster,
                       le16Bytes(value));
    }
    // Sets FAT12 entry `cluster` of the first FAT.
    void setFat12(const fs::path& image, uint16_t cluster, uint16_t value) const {
        std::string all = readFile(image);
        size_t at = fatOffset + cluster + cluster / 2;
        uint16_t old = static_cast<uint16_t>(static_cast<uint8_t>(all[at]) |
                                             (static_cast<uint8_t>(all[at + 1]) << 8));
        uint16_t v = (cluster & 1) ? static_cast<uint16_t>((old & 0x000F) | (value << 4))
                                   : static_cast<uint16_t>((old & 0xF000) | (value & 0x0FFF));
        patchBytes(image, at, le16Bytes(v));
    }
};

} // namespace kztest
