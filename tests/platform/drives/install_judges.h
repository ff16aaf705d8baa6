// Judges of an installation onto a disk image: the tree of a folder installation of the same
// run, and the DOS of an emulator from Debian (`dosbox`, run headless) reading or writing a
// partitioned hard-disk image.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "demo_diskettes.h"
#include "fat_image_test.h"

namespace kztest {

using Tree = std::map<std::string, std::string>;

// Every file under a host folder, by its path from there ("KZ/KZ.EXE"; "KZ/" for a folder).
inline Tree folderTree(const fs::path& root) {
    Tree tree;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        std::string rel = it->path().lexically_relative(root).generic_string();
        tree[it->is_directory() ? rel + "/" : rel] = it->is_directory() ? "" : readFile(it->path());
    }
    return tree;
}

// Names, sizes and bytes of `got` against `want`, every difference reported.
inline void expectSameTree(const Tree& want, const Tree& got, const std::string& judge) {
    EXPECT_GT(want.size(), 1u) << "nothing to compare";
    for (const auto& [name, bytes] : want) {
        auto it = got.find(name);
        if (it == got.end())
            ADD_FAILURE() << judge << ": " << name << " is missing";
        else if (it->second != bytes)
            ADD_FAILURE() << judge << ": " << name << " differs (" << it->second.size()
                          << " bytes, " << bytes.size() << " wanted)";
    }
    for (const auto& [name, bytes] : got)
        if (!want.count(name)) ADD_FAILURE() << judge << ": " << name << " should not be there";
}

// A first installation from the demo diskettes (folders in `disks`) onto drive C:, then a
// configuration run that saves with F2; `c` is a folder or an image.
inline void installAndConfigure(const fs::path& disks, const std::string& c) {
    std::string set, swaps;
    for (int i = 1; i <= kzdemo::demoDisketteCount; ++i) {
        fs::path d = disks / ("DISK" + std::to_string(i));
        set += (i > 1 ? "," : "") + d.string();
        if (i > 1) swaps += " @A=" + d.string() + " Enter";
    }
    RunResult r = runKzsetup(
        {"--drive", "A=" + set, "--drive", "C=" + c, "--cd", "A:\\", "--keys", "Enter" + swaps});
    ASSERT_EQ(r.exitCode, 3) << r.err;
    r = runKzsetup({"--drive", "C=" + c, "--cd", "C:\\KZ", "--keys", "F2"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
}

// The demo diskettes written into `t`/disks, and the tree a first installation and a save leave
// in the folder `t`/c: the reference an image installation is judged by.
inline Tree folderInstallation(const TempDir& t) {
    std::string error;
    EXPECT_TRUE(kzdemo::writeDemoDiskettes(t / "disks", error)) << error;
    fs::create_directories(t / "c");
    installAndConfigure(t / "disks", (t / "c").string());
    return folderTree(t / "c");
}

// A hard-disk image as the emulator takes one: whole cylinders of 16 heads and 63 sectors, an
// MBR whose one partition (type 06h, from sector 63) holds a FAT16 volume made by mkfs.fat.
constexpr uint64_t emulatorCylinderBytes = 16 * 63 * 512;
constexpr uint64_t emulatorVolumeOffset = 63 * 512;

inline ::testing::AssertionResult makeEmulatorDisk(const fs::path& image, int cylinders) {
    const uint32_t sectors = static_cast<uint32_t>(cylinders) * 16 * 63 - 63;
    fs::remove(image);
    {
        std::ofstream out(image, std::ios::binary);
        out.seekp(static_cast<std::streamoff>(cylinders * emulatorCylinderBytes - 1));
        out.put('\0');
    }
    auto r = runTool({"mkfs.fat", "--invariant", "-F", "16", "--offset=63", image.string(),
                      std::to_string(sectors / 2)});
    if (!r) return r;
    std::string entry = {'\x80', 0, 0, 0, '\x06', 0, 0, 0};
    entry += le32Bytes(63) + le32Bytes(sectors);
    patchBytes(image, 446, entry);
    patchBytes(image, 510, "\x55\xAA");
    return ::testing::AssertionSuccess();
}

inline bool haveDosbox() {
    return runTool({"dosbox", "-version"});
}

// Runs the emulator's DOS headless on `commands`, with C: the hard-disk image, D: the host
// folder `out` (imgmount's own messages land in D:\MOUNT.TXT) and E: `in` when given. Its
// settings and home stay in a folder of the test's.
inline ::testing::AssertionResult runDosbox(const fs::path& image, const fs::path& out,
                                            const std::vector<std::string>& commands,
                                            const fs::path& in = {}) {
    TempDir t;
    const uint64_t cylinders = fs::file_size(image) / emulatorCylinderBytes;
    std::string conf = "[sdl]\noutput=surface\n[dosbox]\nmemsize=16\n[cpu]\ncore=normal\n"
                       "cycles=max\n[mixer]\nnosound=true\n[speaker]\npcspeaker=false\n"
                       "[midi]\nmpu401=none\n[sblaster]\nsbtype=none\n[gus]\ngus=false\n"
                       "[dos]\nkeyboardlayout=none\n[autoexec]\n";
    conf += "mount d " + out.string() + "\n";
    if (!in.empty()) conf += "mount e " + in.string() + "\n";
    conf += "imgmount c " + image.string() + " -t hdd -fs fat -size 512,63,16," +
            std::to_string(cylinders) + " > d:\\MOUNT.TXT\n";
    for (const std::string& c : commands)
        conf += c + "\n";
    conf += "exit\n";
    writeFile(t / "judge.conf", conf);
    auto r = runTool({"env", "HOME=" + t.path().string(), "SDL_VIDEODRIVER=dummy",
                      "SDL_AUDIODRIVER=dummy", "timeout", "120", "dosbox", "-conf",
                      (t / "judge.conf").string(), "-noconsole"});
    if (!r) return r;
    std::string mounted = readFile(out / "MOUNT.TXT");
    if (mounted.find("Drive C is mounted") == std::string::npos)
        return ::testing::AssertionFailure() << "the emulator did not mount the image: " << mounted;
    return ::testing::AssertionSuccess();
}

// What the emulator's DOS reads of every directory `tree` names: each one's files copied out
// into `out`/COPY, read back as a tree.
inline Tree dosboxTree(const fs::path& image, const Tree& tree) {
    TempDir t;
    std::vector<std::string> commands = {"md d:\\COPY", "copy c:\\*.* d:\\COPY > nul"};
    for (const auto& [name, bytes] : tree) {
        if (name.back() != '/') continue;
        std::string dos = name.substr(0, name.size() - 1);
        for (char& c : dos)
            if (c == '/') c = '\\';
        commands.push_back("md d:\\COPY\\" + dos);
        commands.push_back("copy c:\\" + dos + "\\*.* d:\\COPY\\" + dos + " > nul");
    }
    EXPECT_TRUE(runDosbox(image, t.path(), commands));
    if (!fs::exists(t / "COPY")) return {};
    return folderTree(t / "COPY");
}

} // namespace kztest
