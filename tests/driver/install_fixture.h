// Distributions for the installation tests: the demo distribution (the product's files in a
// four-volume program archive on four diskette folders, KZSETUP.EXE and KZ1.PRG on the first),
// and a network directory as a network installation leaves it.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "demo_diskettes.h"
#include "support/test_machine.h"

namespace kztest {

inline const std::string& setupProgram() {
    static const std::string bytes = kzdemo::demoSetupProgram().bytes;
    return bytes;
}

struct Distribution {
    std::vector<kzdemo::DemoFile> members;    // in archive order
    std::map<std::string, std::string> files; // their bytes by name
    const kzdemo::DemoFile& member(const std::string& name) const {
        for (const kzdemo::DemoFile& f : members)
            if (f.name == name) return f;
        static const kzdemo::DemoFile none;
        ADD_FAILURE() << name << " is no member";
        return none;
    }
    std::vector<fs::path> disks; // DISK1 ... DISK4
    std::string driveSet() const {
        std::string s;
        for (const fs::path& d : disks) {
            if (!s.empty()) s += ',';
            s += d.string();
        }
        return s;
    }
};

inline Distribution makeDistribution(const fs::path& root) {
    Distribution dist;
    std::string error;
    EXPECT_TRUE(kzdemo::writeDemoDiskettes(root, error)) << error;
    dist.members = kzdemo::demoArchiveMembers();
    for (const kzdemo::DemoFile& f : dist.members)
        dist.files[f.name] = f.bytes;
    for (int i = 1; i <= kzdemo::demoDisketteCount; ++i)
        dist.disks.push_back(root / ("DISK" + std::to_string(i)));
    return dist;
}

// A directory as a network installation leaves it: the program executables set aside.
inline void writeNetworkDirectory(const fs::path& dir) {
    for (const kzdemo::DemoFile& f : kzdemo::demoArchiveMembers()) {
        std::string stored = f.name;
        if (stored == "KZ.EXE" || stored == "RUN_KZ.EXE" || stored == "WINLINK.EXE")
            stored.back() = '$';
        writeFile(dir / stored, f.bytes);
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

// Compares a host file with the bytes it should hold without printing binary contents.
inline ::testing::AssertionResult holdsBytes(const fs::path& path, const std::string& expected) {
    if (!fs::exists(path)) return ::testing::AssertionFailure() << path << " is missing";
    const std::string actual = readFile(path);
    if (actual == expected) return ::testing::AssertionSuccess();
    size_t at = 0;
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at])
        ++at;
    return ::testing::AssertionFailure() << path << ": " << actual.size() << " bytes, expected "
                                         << expected.size() << "; first difference at " << at;
}

// The same for a product executable whose settings or path block a save may have rewritten:
// everything outside the block must be as shipped.
inline ::testing::AssertionResult holdsBytesAroundBlock(const fs::path& path,
                                                        const kzdemo::DemoFile& shipped) {
    if (shipped.blockPosition < 0) return holdsBytes(path, shipped.bytes);
    const std::string actual = readFile(path);
    const size_t from = static_cast<size_t>(shipped.blockPosition), to = from + 248;
    if (actual.size() != shipped.bytes.size() || actual.compare(0, from, shipped.bytes, 0, from) ||
        actual.compare(to, std::string::npos, shipped.bytes, to, std::string::npos))
        return ::testing::AssertionFailure() << path << " differs outside its block";
    return ::testing::AssertionSuccess();
}

// A row of a screen log's attributes where every cell has `attribute`.
inline std::string attributeRow(uint8_t attribute) {
    static const char hex[] = "0123456789ABCDEF";
    std::string row;
    for (int c = 0; c < 80; ++c)
        row += {hex[attribute >> 4], hex[attribute & 0x0F]};
    return row;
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
