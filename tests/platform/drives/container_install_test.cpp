// A first installation of the demo distribution straight from the archive it is downloaded
// as: a .7z of its four diskettes, two as ImageDisk files and two as raw images.
#include <gtest/gtest.h>

#include "demo_diskettes.h"
#include "fat_image_test.h"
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

TEST(ContainerInstall, FirstInstallationFromA7zOfImdAndRawImages) {
    TempDir t;
    const fs::path set = writeDemoSet(t);
    const std::string before = readFile(set);
    fs::path c = t / "C";
    fs::create_directories(c);
    // Each later diskette is named inside the container, as a key script can.
    std::string keys = "Enter";
    for (const char* next : {"DISK2.IMG", "DISK3.IMD", "DISK4.IMG"})
        keys += " @A=" + set.string() + ":Scrivello/" + next + " Enter";
    RunResult r = runKzsetup({"--drive", "A=" + set.string(), "--drive", "C=" + c.string(), "--cd",
                              "A:\\", "--keys", keys},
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

} // namespace
