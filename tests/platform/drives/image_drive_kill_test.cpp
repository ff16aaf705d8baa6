// A first installation onto a FAT16 hard-disk image, killed with SIGKILL at random moments:
// each time the image passes fsck.fat and holds either what it held before or the whole
// installation, byte for byte as in a folder. KZ_KILL_ROUNDS sets the number of rounds
// (default 20), KZ_KILL_SEED repeats a run.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <random>
#include <thread>

#include "demo_diskettes.h"
#include "fat_image_test.h"
#include "image_journal_fixture.h"
#include "install_judges.h"
#include "platform/drives/image_file.h"
#include "platform/drives/vhd_image.h"

using namespace kztest;

namespace {

// What the disk in `img` holds as mtools reads it, and whether fsck.fat passes it; a dynamic
// VHD (after our own reader took it) and a qcow2 are read through qemu-img's raw conversion.
struct DiskView {
    std::string format; // "raw", "vpc" or "qcow2"
    fs::path scratch;
    fs::path raw(const fs::path& img) const {
        if (format == "raw") return img;
        std::string error;
        auto file = kz::openImageFile(img, false, error);
        if (format == "vpc") {
            EXPECT_TRUE(file && kz::openVhd(file, error)) << error;
        }
        fs::remove(scratch);
        EXPECT_TRUE(runTool(
            {"qemu-img", "convert", "-f", format, "-O", "raw", img.string(), scratch.string()}));
        return scratch;
    }
    Tree tree(const fs::path& img) const { return imageTree(raw(img)); }
    ::testing::AssertionResult fsck(const fs::path& img) const { return fsckPasses(raw(img)); }
};

void killRounds(const std::string& format) {
    const bool vhd = format == "vpc";
    TempDir t;
    std::string error;
    ASSERT_TRUE(kzdemo::writeDemoDiskettes(t / "disks", error)) << error;
    auto args = [&](const fs::path& c) { return demoInstallArgs(t / "disks", c); };

    // The folder installation is the reference.
    fs::create_directories(t / "c");
    int status = waitFor(startKzsetup(args(t / "c")));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3);
    const Tree installed = folderTree(t / "c");
    ASSERT_GT(installed.size(), 10u);

    fs::path img = t / "hd.img", pristine = t / "pristine.img";
    const DiskView view{format, t / "view.img"};
    std::vector<ImageFile> old = {{"AUTOEXEC.BAT", "@ECHO OFF\r\n"}};
    // On a dynamic VHD, the installation lands past the block that holds the FAT and this file,
    // in blocks the VHD adds.
    if (vhd) old.push_back({"FILLER.BIN", patternBytes(2000000, 3)});
    ASSERT_TRUE(makeImage(pristine, 16384, old, {"-F", "16"}));
    const Tree before = imageTree(pristine);
    if (format != "raw") {
        ASSERT_TRUE(runTool({"qemu-img", "convert", "-f", "raw", "-O", format, "-o",
                             vhd ? "subformat=dynamic,force_size=on" : "compat=1.1",
                             pristine.string(), (t / ("pristine." + format)).string()}));
        pristine = t / ("pristine." + format);
    }
    Tree whole = installed;
    whole.insert(before.begin(), before.end());
    // An uninterrupted run onto the image sets the window for the kills.
    fs::copy_file(pristine, img);
    auto started = std::chrono::steady_clock::now();
    status = waitFor(startKzsetup(args(img)));
    auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3);
    ASSERT_TRUE(view.tree(img) == whole);
    if (vhd) {
        ASSERT_GT(fs::file_size(img), fs::file_size(pristine)) << "the VHD took no block";
    }

    const char* roundsVar = std::getenv("KZ_KILL_ROUNDS");
    const char* seedVar = std::getenv("KZ_KILL_SEED");
    int rounds = roundsVar ? std::atoi(roundsVar) : 20;
    unsigned seed = seedVar ? static_cast<unsigned>(std::strtoul(seedVar, nullptr, 10))
                            : std::random_device{}();
    std::mt19937 random(seed);
    // A little past the whole run, so that some kills come after the last write or never land.
    auto window = std::chrono::duration_cast<std::chrono::microseconds>(took * 13 / 10).count();
    std::uniform_int_distribution<long> delay(0, std::max<long>(window, 1000));
    int unchanged = 0, complete = 0;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("KZ_KILL_SEED=" + std::to_string(seed) + ", round " + std::to_string(round));
        // A working copy a killed round left stays for the next round to clear.
        fs::copy_file(pristine, img, fs::copy_options::overwrite_existing);
        pid_t pid = startKzsetup(args(img));
        std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
        ::kill(pid, SIGKILL);
        waitFor(pid);
        // The next run that opens the image plays back what a killed commit left.
        ASSERT_TRUE(kz::openImageFile(img, false, error)) << error;
        EXPECT_FALSE(fs::exists(kz::imageJournal(img)));
        ASSERT_TRUE(view.fsck(img));
        Tree now = view.tree(img);
        if (now == before)
            ++unchanged;
        else if (now == whole)
            ++complete;
        else
            for (const auto& [name, bytes] : now)
                ASSERT_TRUE(whole.count(name) && whole.at(name) == bytes)
                    << name << " is not whole, or no file of the installation";
    }
    std::printf("kill rounds: %d left the image as it was, %d complete, %d neither\n", unchanged,
                complete, rounds - unchanged - complete);
    std::fflush(stdout);
    EXPECT_EQ(unchanged + complete, rounds);

    // A run that is not killed installs everything and leaves no working copy behind.
    fs::copy_file(pristine, img, fs::copy_options::overwrite_existing);
    status = waitFor(startKzsetup(args(img)));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3);
    EXPECT_TRUE(view.fsck(img));
    EXPECT_TRUE(view.tree(img) == whole);
    EXPECT_FALSE(fs::exists(kz::imageJournal(img)));
}

TEST(ImageDriveKill, AKilledInstallationLeavesTheImageBeforeOrWhole) {
    killRounds("raw");
}

// A dynamic VHD keeps its crash safety from the journal below it; a qcow2 from the rename of
// the file converted back over it.
TEST(ImageDriveKill, AKilledInstallationLeavesADynamicVhdOrAQcow2BeforeOrWhole) {
    if (!runTool({"qemu-img", "--version"}))
        GTEST_SKIP() << "qemu-img (Debian package qemu-utils) is not installed";
    for (const char* format : {"vpc", "qcow2"}) {
        SCOPED_TRACE(format);
        killRounds(format);
    }
}

} // namespace
