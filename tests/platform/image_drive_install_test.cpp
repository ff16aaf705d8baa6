// A first installation from four diskette images made by mkfs.fat and mcopy.
#include <gtest/gtest.h>

#include "driver/install_fixture.h"
#include "fat_image_test.h"

using namespace kztest;

namespace {

// The four made disks become 1440 KB images, the first sits in A: from the start, and the scripted
// keys bring in the others as the program asks for them.
TEST(ImageDriveInstall, FirstInstallationFromFourDisketteImages) {
    TempDir t;
    Distribution d = makeDistribution(t.path());
    std::vector<fs::path> images;
    for (size_t i = 0; i < d.disks.size(); ++i) {
        std::vector<ImageFile> files;
        for (const auto& e : fs::directory_iterator(d.disks[i]))
            files.push_back({e.path().filename().string(), readFile(e.path())});
        fs::path img = t / ("DISK" + std::to_string(i + 1) + ".IMG");
        ASSERT_TRUE(makeImage(img, 1440, files, {"-n", "KZDISK" + std::to_string(i + 1)}));
        images.push_back(img);
    }
    // The image bytes are kept from before the run, so that the last loop can show that installing
    // from an image leaves it unchanged.
    std::vector<std::string> before;
    for (const auto& img : images)
        before.push_back(readFile(img));

    std::string set, swaps;
    for (size_t i = 0; i < images.size(); ++i) {
        set += (i ? "," : "") + images[i].string();
        // The drive already holds the first image, so only the later ones need a swap; i = 1 adds
        // " @A=<folder>/DISK2.IMG Enter", the Enter answering the prompt once the diskette is in.
        if (i) swaps += " @A=" + images[i].string() + " Enter";
    }
    fs::path c = t / "C";
    fs::create_directories(c);
    RunResult r = runKzsetup({"--drive", "A=" + set, "--drive", "C=" + c.string(), "--cd", "A:\\",
                              "--keys", "Enter" + swaps + " Esc"},
                             t.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;

    size_t prompts = 0;
    // The count also names the disk looked for next, so the prompts must come in the order 1, 2,
    // 3. A prompt that stays over several logged screens counts once, because the search has moved
    // on to the next number.
    for (const LoggedScreen& s : r.screens)
        if (screenHas(s, 12, "Please insert Typeface Disk " + std::to_string(prompts + 1)))
            ++prompts;
    EXPECT_EQ(prompts, 3u);
    fs::path kz = c / "KZ";
    EXPECT_TRUE(readFile(kz / "KZSETUP.EXE") == setupProgram());
    for (const auto& [name, data] : d.files) {
        if (name == "NETC.KZ" || name == "NETL.KZ" || name == "KZNET.EXE") continue;
        EXPECT_TRUE(readFile(kz / name) == data) << name << " differs";
    }
    for (size_t i = 0; i < images.size(); ++i)
        EXPECT_TRUE(readFile(images[i]) == before[i]) << images[i] << " changed";
}

} // namespace
