// A first installation of the demo and a save with F2 onto the disks emulators and virtual
// machines keep (fixed and dynamic VHD, qcow2, VMDK, VDI, VHDX made by qemu-img from a raw disk
// that mkfs.fat formatted): each keeps its format, passes qemu-img check where there is one,
// and holds what a folder installation holds as fsck.fat, mtools and the emulator's DOS read
// it; files kzsetup cannot use are refused naming what they are.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>

#include "install_judges.h"
#include "media_fixture.h"
#include "platform/drives/drive_source.h"
#include "platform/drives/vhd_image.h"
#include "qemu_fixture.h"
#include "vhd_fixture.h"

using namespace kztest;

namespace {

// The bytes the host file system holds for a file (holes take none).
uint64_t allocated(const fs::path& file) {
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_blocks) * 512 : 0;
}

struct DiskKind {
    const char* name;
    const char* driver;
    const char* options;
    bool check; // qemu-img check takes the format
};

TEST(VirtualDiskInstall, EveryKindHoldsWhatAFolderInstallationHolds) {
    if (!haveQemuImg()) GTEST_SKIP() << "qemu-img (Debian package qemu-utils) is not installed";
    const std::vector<DiskKind> kinds = {
        {"fixed VHD", "vpc", "subformat=fixed,force_size=on", false},
        {"dynamic VHD", "vpc", "subformat=dynamic,force_size=on", false},
        {"qcow2", "qcow2", "cluster_size=65536", true},
        {"VMDK", "vmdk", "subformat=monolithicSparse", true},
        {"VDI", "vdi", "static=off", true},
        {"VHDX", "vhdx", "subformat=dynamic", false},
    };
    TempDir t;
    Tree want = folderInstallation(t);
    // A file of 4 MB first, so that the installation lands in blocks a dynamic VHD made of the
    // disk has not allocated.
    ASSERT_TRUE(makeEmulatorDisk(t / "raw.img", 40));
    want["FILLER.BIN"] = patternBytes(4000000, 2);
    ASSERT_TRUE(
        fillImage(t / "raw.img", {{"FILLER.BIN", want["FILLER.BIN"]}}, emulatorVolumeOffset));
    const bool dos = haveDosbox();
    for (const DiskKind& k : kinds) {
        SCOPED_TRACE(k.name);
        fs::path image = t / (std::string("disk.") + k.driver);
        fs::remove(image);
        ASSERT_TRUE(runTool({"qemu-img", "convert", "-f", "raw", "-O", k.driver, "-o", k.options,
                             (t / "raw.img").string(), image.string()}));
        const uint64_t before = fs::file_size(image), heldBefore = allocated(image);
        installAndConfigure(t / "disks", image.string());
        EXPECT_EQ(qemuInfo(image, k.driver).format, k.driver) << "the image changed its format";
        if (k.check) {
            EXPECT_TRUE(runTool({"qemu-img", "check", "-q", "-f", k.driver, image.string()}));
        }
        if (std::string(k.name) == "dynamic VHD") {
            // Grown by whole blocks (2 MB and their bitmap sector), fewer than the disk has.
            const uint64_t grown = fs::file_size(image) - before, block = (2u << 20) + 512;
            EXPECT_EQ(grown % block, 0u);
            EXPECT_GT(grown, 0u);
            EXPECT_LT(grown / block, fs::file_size(t / "raw.img") / (2u << 20));
            // Sparse: the host holds what was written in the new blocks, not the blocks whole.
            EXPECT_LT(allocated(image) - heldBefore, grown / 2) << "the new blocks take room whole";
        }
        fs::path back = t / "back.img";
        fs::remove(back);
        ASSERT_TRUE(runTool(
            {"qemu-img", "convert", "-f", k.driver, "-O", "raw", image.string(), back.string()}));
        EXPECT_TRUE(fsckPasses(back, emulatorVolumeOffset));
        expectSameTree(want, imageTree(back, emulatorVolumeOffset), "mtools");
        if (dos) expectSameTree(want, dosboxTree(back, want), "the emulator's DOS");
        std::vector<std::string> left;
        for (const auto& e : fs::directory_iterator(t.path()))
            if (e.path().filename().string().rfind(".disk.", 0) == 0)
                left.push_back(e.path().filename().string());
        EXPECT_TRUE(left.empty()) << "left beside the image: " << left.front();
    }
}

struct Refusal {
    const char* name;
    std::function<void(const fs::path&)> make;
    const char* found;
};

void fileWith(const fs::path& path, size_t size, size_t at, const std::string& bytes) {
    std::string f(size, '\0');
    f.replace(at, bytes.size(), bytes);
    writeFile(path, f);
}

TEST(VirtualDiskInstall, WhatCannotBeUsedIsNamedWithWhatIsAccepted) {
    const std::vector<Refusal> cases = {
        {"exFAT", [](const fs::path& p) { fileWith(p, 1 << 20, 3, "EXFAT   "); },
         ": an exFAT volume, not a FAT"},
        {"NTFS", [](const fs::path& p) { fileWith(p, 1 << 20, 3, "NTFS    "); },
         ": an NTFS volume, not a FAT"},
        {"ext4", [](const fs::path& p) { fileWith(p, 1 << 20, 1024 + 56, "\x53\xEF"); },
         ": an ext2/3/4 file system, not"},
        {"empty", [](const fs::path& p) { writeFile(p, ""); }, ": an empty file, not"},
        {"short", [](const fs::path& p) { writeFile(p, std::string(100, 'x')); },
         ": a file of 100 bytes, less than one sector, not"},
        {"unformatted", [](const fs::path& p) { fileWith(p, 1 << 20, 0, ""); },
         ": a disk that holds no volume (its first sector is all zeros), not"},
        {"differencing VHD",
         [](const fs::path& p) {
             auto f = kzvhd::makeVhd({4u << 20, 2u << 20, kzvhd::vhdDifferencing, u"base.vhd"});
             writeFile(p, std::string(f.begin(), f.end()));
         },
         ": a differencing VHD image, whose sectors partly lie in its parent \"base.vhd\""},
        {"dynamic VHD of NTFS",
         [](const fs::path& p) {
             kzvhd::GrowingDevice d(kzvhd::makeVhd({4u << 20, 2u << 20, kzvhd::vhdDynamic, {}}));
             std::string error;
             auto disk = kz::openVhd(std::shared_ptr<kz::BlockDevice>(&d, [](auto*) {}), error);
             disk->write(3, "NTFS    ", 8);
             writeFile(p, std::string(d.bytes.begin(), d.bytes.end()));
         },
         ": an NTFS volume, not a FAT"},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir t;
        fs::path file = t / "disk.img";
        c.make(file);
        std::string bytes = readFile(file), error;
        EXPECT_FALSE(kz::openDriveSource(file.string(), 'C', error));
        EXPECT_EQ(error.rfind(file.string() + c.found, 0), 0u) << error;
        // What kzsetup takes follows what was found (the differencing VHD says it its own way).
        if (error.find(", not a FAT") != std::string::npos) {
            EXPECT_NE(error.find("; kzsetup takes host folders, FAT"), std::string::npos) << error;
        }
        EXPECT_TRUE(readFile(file) == bytes);
    }
}

TEST(VirtualDiskInstall, AQcow2WithoutQemuImgNamesThePackage) {
    if (!haveQemuImg()) GTEST_SKIP() << "qemu-img (Debian package qemu-utils) is not installed";
    TempDir t;
    fs::path image = t / "disk.qcow2";
    ASSERT_TRUE(runTool({"qemu-img", "create", "-q", "-f", "qcow2", image.string(), "8M"}));
    std::string path = std::getenv("PATH");
    ::setenv("PATH", (t / "nothing").c_str(), 1);
    std::string error;
    EXPECT_FALSE(kz::openDriveSource(image.string(), 'C', error));
    ::setenv("PATH", path.c_str(), 1);
    EXPECT_EQ(error, image.string() + ": a qcow2 image, which kzsetup reads through qemu-img: "
                                      "install Debian's qemu-utils package");
}

} // namespace

namespace {

// From the download to the virtual machine's disk in one run: the demo's .7z of its diskette
// folders onto a dynamic VHD and a qcow2, judged against the same run into a folder.
TEST(VirtualDiskInstall, FromTheDemo7zOntoADynamicVhdAndAQcow2) {
    if (!haveQemuImg()) GTEST_SKIP() << "qemu-img (Debian package qemu-utils) is not installed";
    TempDir t;
    std::string error;
    ASSERT_TRUE(kzdemo::writeDemoDiskettes(t / "disks", error)) << error;
    std::vector<ArchiveMember> members;
    for (auto it = fs::recursive_directory_iterator(t / "disks");
         it != fs::recursive_directory_iterator(); ++it)
        if (it->is_regular_file())
            members.push_back({it->path().lexically_relative(t / "disks").generic_string(),
                               readFile(it->path())});
    const fs::path set = t / "scrivello.7z";
    ASSERT_TRUE(writeArchive(set, "7z", members));
    auto install = [&](const std::string& c) {
        RunResult r =
            runKzsetup({"--drive", "A=" + set.string(), "--drive", "C=" + c, "--cd", "A:\\",
                        "--auto-insert", "--exit-status", "--keys", "Enter Enter Enter Enter F2"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
    };
    fs::create_directories(t / "c");
    install((t / "c").string());
    const Tree want = folderTree(t / "c");
    ASSERT_TRUE(want.count("KZ/KZ.EXE"));
    ASSERT_TRUE(makeEmulatorDisk(t / "raw.img", 40));
    for (const auto& [driver, options] : std::vector<std::pair<std::string, std::string>>{
             {"vpc", "subformat=dynamic,force_size=on"}, {"qcow2", "compat=1.1"}}) {
        SCOPED_TRACE(driver);
        fs::path image = t / ("disk." + driver);
        ASSERT_TRUE(runTool({"qemu-img", "convert", "-f", "raw", "-O", driver, "-o", options,
                             (t / "raw.img").string(), image.string()}));
        install(image.string());
        EXPECT_EQ(qemuInfo(image, driver).format, driver);
        fs::path back = t / ("back-" + driver + ".img");
        ASSERT_TRUE(runTool(
            {"qemu-img", "convert", "-f", driver, "-O", "raw", image.string(), back.string()}));
        EXPECT_TRUE(fsckPasses(back, emulatorVolumeOffset));
        expectSameTree(want, imageTree(back, emulatorVolumeOffset), "mtools");
    }
}

} // namespace
