// A first installation of the demo distribution from four diskette images made by mkfs.fat and
// mcopy.
#include <gtest/gtest.h>

#include "demo_diskettes.h"
#include "fat_image_test.h"

using namespace kztest;

namespace {

bool screenShows(const LoggedScreen& s, int row, const std::string& text) {
    return s.rows.size() >= static_cast<size_t>(row) &&
           s.rows[static_cast<size_t>(row - 1)].find(text) != std::string::npos;
}

TEST(ImageDriveInstall, FirstInstallationFromFourDisketteImages) {
    TempDir t;
    std::string error;
    ASSERT_TRUE(kzdemo::writeDemoDiskettes(t / "disks", error)) << error;
    std::vector<fs::path> images;
    for (int i = 1; i <= kzdemo::demoDisketteCount; ++i) {
        std::vector<ImageFile> files;
        for (const auto& e : fs::directory_iterator(t / "disks" / ("DISK" + std::to_string(i))))
            files.push_back({e.path().filename().string(), readFile(e.path())});
        fs::path img = t / ("DISK" + std::to_string(i) + ".IMG");
        ASSERT_TRUE(makeImage(img, 1440, files, {"-n", "KZDISK" + std::to_string(i)}));
        images.push_back(img);
    }
    std::vector<std::string> before;
    for (const auto& img : images)
        before.push_back(readFile(img));

    std::string set, swaps;
    for (size_t i = 0; i < images.size(); ++i) {
        set += (i ? "," : "") + images[i].string();
        if (i) swaps += " @A=" + images[i].string() + " Enter";
    }
    fs::path c = t / "C";
    fs::create_directories(c);
    // The keys end at the main menu, before a save rewrites the executables' blocks: the run
    // stops there (code 3) with the files as the installation left them.
    RunResult r = runKzsetup({"--drive", "A=" + set, "--drive", "C=" + c.string(), "--cd", "A:\\",
                              "--keys", "Enter" + swaps},
                             t.path());
    ASSERT_EQ(r.exitCode, 3) << r.err;
    ASSERT_TRUE(screenShows(r.last(), 1, "Scrivello 3.00 Setup")) << r.err;

    size_t prompts = 0;
    for (const LoggedScreen& s : r.screens)
        if (screenShows(s, 12, "Please insert Typeface Disk " + std::to_string(prompts + 1)))
            ++prompts;
    EXPECT_EQ(prompts, 3u);
    fs::path kz = c / "KZ";
    EXPECT_TRUE(readFile(kz / "KZSETUP.EXE") == kzdemo::demoSetupProgram().bytes);
    for (const auto& member : kzdemo::demoArchiveMembers()) {
        if (member.name == "NETC.KZ" || member.name == "NETL.KZ" || member.name == "KZNET.EXE")
            EXPECT_FALSE(fs::exists(kz / member.name)) << member.name; // single-user: removed
        else
            EXPECT_TRUE(readFile(kz / member.name) == member.bytes) << member.name << " differs";
    }
    for (size_t i = 0; i < images.size(); ++i)
        EXPECT_TRUE(readFile(images[i]) == before[i]) << images[i] << " changed";
}

} // namespace
