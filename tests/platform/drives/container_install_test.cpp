// A first installation of the demo distribution straight from the archive it is downloaded
// as: a .7z of its four diskettes, two as ImageDisk files and two as raw images.
#include <gtest/gtest.h>

#include "demo_diskettes.h"
#include "fat_image_test.h"
#include "install_judges.h"
#include "media_fixture.h"

using namespace kztest;

namespace {

// The demo diskettes as a .7z: DISK1.IMD, DISK2.IMG, DISK3.IMD, DISK4.IMG, each labelled.
fs::path writeDemoSet(const TempDir& t) {
    std::string error;
    EXPECT_TRUE(kzdemo::writeDemoDiskettes(t / "disks", error)) << error;
    std::vector<ArchiveMember> members;
    for (int i = kzdemo::demoDisketteCount; i >= 1; --i) {
        const std::string n = std::to_string(i);
        std::vector<ImageFile> files;
        for (const auto& e : fs::directory_iterator(t / "disks" / ("DISK" + n)))
            files.push_back({e.path().filename().string(), readFile(e.path())});
        fs::path img = t / ("DISK" + n + ".IMG");
        EXPECT_TRUE(makeImage(img, 1440, files, {"-n", "KZDISK" + n}));
        bool imd = i % 2 == 1;
        members.push_back({"Scrivello/DISK" + n + (imd ? ".IMD" : ".IMG"),
                           imd ? writeImd(readFile(img)) : readFile(img)});
    }
    fs::path set = t / "scrivello.7z";
    EXPECT_TRUE(writeArchive(set, "7z", members));
    return set;
}

// The keys of a first installation from the set: each later diskette named inside it.
std::string installKeys(const fs::path& set) {
    std::string keys = "Enter";
    for (const char* next : {"DISK2.IMG", "DISK3.IMD", "DISK4.IMG"})
        keys += " @A=" + set.string() + ":Scrivello/" + next + " Enter";
    return keys;
}

// Every file and directory under a host folder, as imageTree gives them for an image.
TEST(ContainerInstall, FirstInstallationFromA7zOfImdAndRawImages) {
    TempDir t;
    const fs::path set = writeDemoSet(t);
    const std::string before = readFile(set);
    fs::path c = t / "C";
    fs::create_directories(c);
    RunResult r = runKzsetup({"--drive", "A=" + set.string(), "--drive", "C=" + c.string(), "--cd",
                              "A:\\", "--keys", installKeys(set)},
                             t.path());
    ASSERT_EQ(r.exitCode, 3) << r.err;
    size_t prompts = 0;
    for (const LoggedScreen& s : r.screens)
        if (s.rows.size() >= 12 &&
            s.rows[11].find("Please insert Typeface Disk " + std::to_string(prompts + 1)) !=
                std::string::npos)
            ++prompts;
    EXPECT_EQ(prompts, 3u);
    const fs::path kz = c / "KZ";
    EXPECT_TRUE(readFile(kz / "KZSETUP.EXE") == kzdemo::demoSetupProgram().bytes);
    for (const auto& member : kzdemo::demoArchiveMembers()) {
        if (member.name == "NETC.KZ" || member.name == "NETL.KZ" || member.name == "KZNET.EXE")
            continue; // a single-user installation removes them
        EXPECT_TRUE(readFile(kz / member.name) == member.bytes) << member.name << " differs";
    }
    EXPECT_TRUE(readFile(set) == before);
    // Nothing was unpacked beside the container.
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(t.path()))
        left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"C", "DISK1.IMG", "DISK2.IMG", "DISK3.IMG",
                                              "DISK4.IMG", "disks", "scrivello.7z"}));
}

// From the download to the emulator's disk in one step: the installation goes onto a FAT16
// hard-disk image made by mkfs.fat, and a configuration run saves a setting there. fsck.fat
// finds the volume sound, and mtools reads the same files a folder installation leaves.
TEST(ContainerInstall, OntoAHardDiskImageAsIntoAFolder) {
    TempDir t;
    const fs::path set = writeDemoSet(t);
    const fs::path folder = t / "C", image = t / "hd.img";
    fs::create_directories(folder);
    ASSERT_TRUE(runTool(
        {"mkfs.fat", "-C", "--invariant", "-F", "16", "-n", "HARDDISK", image.string(), "32768"}));
    for (const fs::path& c : {folder, image}) {
        RunResult first = runKzsetup({"--drive", "A=" + set.string(), "--drive", "C=" + c.string(),
                                      "--cd", "A:\\", "--keys", installKeys(set)},
                                     t.path());
        ASSERT_EQ(first.exitCode, 3) << c << ": " << first.err;
        RunResult config = runKzsetup(
            {"--drive", "C=" + c.string(), "--cd", "C:\\KZ", "--keys", "Enter Space Enter F2"},
            t.path());
        ASSERT_EQ(config.exitCode, 0) << c << ": " << config.err;
        ASSERT_GE(config.last().rows.size(), 11u);
        EXPECT_NE(config.last().rows[10].find("Your selections have been setup in KZ.EXE"),
                  std::string::npos)
            << c;
    }
    EXPECT_TRUE(fsckPasses(image));
    const auto expected = folderTree(folder);
    const auto onImage = imageTree(image);
    ASSERT_TRUE(expected.count("KZ/KZ.EXE")) << "the folder installation left no KZ.EXE";
    EXPECT_EQ(onImage.size(), expected.size());
    for (const auto& [name, bytes] : expected) {
        auto it = onImage.find(name);
        if (it == onImage.end())
            ADD_FAILURE() << name << " is not on the image";
        else
            EXPECT_TRUE(it->second == bytes) << name << " differs on the image";
    }
}

} // namespace
