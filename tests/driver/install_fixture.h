// Distributions for the installation tests: product files with the product's names, packed
// into a four-volume program archive on four diskette folders (KZSETUP.EXE and KZ1.PRG on the
// first), and a prepared network directory.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "archive_writer.h"
#include "support/test_machine.h"

namespace kztest {

inline std::string noise(size_t n, uint32_t seed) {
    std::string s(n, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // Every third stretch repeats, so the members both pack and stay large.
        s[i] = (i / 512) % 3 == 2 ? static_cast<char>('a' + i % 23) : static_cast<char>(x);
    }
    return s;
}

// The product's files by name.
inline std::map<std::string, std::string> productFiles() {
    const std::pair<const char*, size_t> sizes[] = {
        {"KZ.EXE", 21000},      {"RUN_KZ.EXE", 6000},  {"WINLINK.EXE", 5000},
        {"KZSYS.DRV", 3000},    {"KZNET.EXE", 4000},   {"NETC.KZ", 500},
        {"NETL.KZ", 600},       {"OUTLINK.EXE", 7000}, {"OUTLINES.KZS", 9000},
        {"DEMOSETS.KZS", 3000}, {"ROMAN.KZF", 8000},   {"SANS.KZF", 8000},
    };
    std::map<std::string, std::string> files;
    uint32_t seed = 1;
    for (const auto& [name, size] : sizes)
        files[name] = noise(size, seed++);
    return files;
}

inline const std::string& setupProgram() {
    static const std::string bytes = noise(2500, 99);
    return bytes;
}

struct Distribution {
    std::map<std::string, std::string> files;
    std::vector<fs::path> disks; // DISK1 ... DISKn
    std::string driveSet() const {
        std::string s;
        for (const fs::path& d : disks) {
            if (!s.empty()) s += ',';
            s += d.string();
        }
        return s;
    }
};

// The archive over `disks` diskettes, each volume on a diskette of its own.
inline Distribution makeDistribution(const fs::path& root, int disks = 4) {
    Distribution dist;
    dist.files = productFiles();
    std::vector<kz::ArchiveMember> members;
    for (const auto& [name, data] : dist.files)
        members.push_back({name, std::vector<uint8_t>(data.begin(), data.end())});
    std::vector<uint8_t> stream;
    std::string error;
    EXPECT_TRUE(kz::buildArchiveStream(members, {}, stream, error)) << error;
    const uint64_t volume = stream.size() / static_cast<uint64_t>(disks) + 1;
    std::vector<fs::path> written;
    fs::path staging = root / "volumes";
    fs::create_directories(staging);
    EXPECT_TRUE(kz::writeVolumes(staging, stream, '1', {}, volume, written, error)) << error;
    EXPECT_EQ(written.size(), static_cast<size_t>(disks));
    for (int i = 1; i <= disks; ++i) {
        fs::path d = root / ("DISK" + std::to_string(i));
        fs::create_directories(d);
        const std::string volumeName = "KZ" + std::to_string(i) + ".PRG";
        fs::rename(staging / volumeName, d / volumeName);
        dist.disks.push_back(d);
    }
    writeFile(dist.disks[0] / "KZSETUP.EXE", setupProgram());
    return dist;
}

// A directory as a network installation leaves it: the program executables set aside.
inline void writeNetworkDirectory(const fs::path& dir) {
    for (const auto& [name, data] : productFiles()) {
        std::string stored = name;
        if (name == "KZ.EXE" || name == "RUN_KZ.EXE" || name == "WINLINK.EXE") stored.back() = '$';
        writeFile(dir / stored, data);
    }
    writeFile(dir / "KZSETUP.EXE", setupProgram());
}

// 28 backspaces clear any proposal from the directory field.
inline std::string retypeDirectory(const std::string& dir) {
    std::string keys;
    for (int i = 0; i < 28; ++i)
        keys += "Backspace ";
    return keys + "\"" + dir + "\" Enter";
}

inline std::string rowsText(const LoggedScreen& s) {
    std::string all;
    for (const std::string& r : s.rows)
        all += r + "\n";
    return all;
}

inline bool screenHas(const LoggedScreen& s, int row, const std::string& text) {
    return static_cast<size_t>(row) <= s.rows.size() &&
           s.rows[static_cast<size_t>(row - 1)].find(text) != std::string::npos;
}

} // namespace kztest
