// A first installation of the demo distribution from four diskette images made by mkfs.fat and
// mcopy.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "demo_diskettes.h"
#include "driver/setup_context.h"
#include "fat_image_test.h"
#include "install_judges.h"
#include "platform/drives/image_file.h"
#include "platform/scripting/key_script.h"
#include "platform/scripting/screen_log.h"
#include "support/in_process_run.h"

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

namespace {

TEST(ImageDriveInstall, OntoAFat16HardDiskImageAsIntoAFolder) {
    TempDir t;
    std::string error;
    ASSERT_TRUE(kzdemo::writeDemoDiskettes(t / "disks", error)) << error;
    fs::create_directories(t / "c");
    installAndConfigure(t / "disks", t / "c");
    fs::path img = t / "hd.img";
    ASSERT_TRUE(makePartitionedImage(img, 20000, 0x06, {}));
    installAndConfigure(t / "disks", img);
    constexpr uint64_t offset = 63 * 512;
    EXPECT_TRUE(fsckPasses(img, offset));
    auto want = folderTree(t / "c");
    auto got = imageTree(img, offset);
    EXPECT_GT(want.size(), 10u);
    for (const auto& [name, bytes] : want)
        EXPECT_TRUE(got.count(name) && got[name] == bytes) << name << " differs or is missing";
    for (const auto& [name, bytes] : got)
        EXPECT_TRUE(want.count(name)) << name << " is no file of the folder installation";
}

} // namespace

namespace {

// An image too small for the product: the disk-full screen appears where the image's own
// clusters run out, and what stays on it is whole.
TEST(ImageDriveInstall, ASmallImageFillsAtItsOwnBoundary) {
    TempDir t;
    std::string error;
    ASSERT_TRUE(kzdemo::writeDemoDiskettes(t / "disks", error)) << error;
    std::map<std::string, std::string> shipped;
    for (const auto& m : kzdemo::demoArchiveMembers())
        shipped[m.name] = m.bytes;
    shipped["KZSETUP.EXE"] = kzdemo::demoSetupProgram().bytes;
    for (int kilobytes : {100, 120}) {
        SCOPED_TRACE(std::to_string(kilobytes) + " KB");
        fs::path img = t / "small.img";
        ASSERT_TRUE(makeImage(img, kilobytes, {}));
        std::string set, swaps;
        for (int i = 1; i <= kzdemo::demoDisketteCount; ++i) {
            fs::path d = t / "disks" / ("DISK" + std::to_string(i));
            set += (i > 1 ? "," : "") + d.string();
            if (i > 1) swaps += " @A=" + d.string() + " Enter";
        }
        RunResult r = runKzsetup({"--drive", "A=" + set, "--drive", "C=" + img.string(), "--cd",
                                  "A:\\", "--keys", "Enter" + swaps});
        bool full = false;
        for (const LoggedScreen& s : r.screens)
            for (const std::string& row : s.rows)
                full =
                    full || row.find("The disk became full while expanding the program files.") !=
                                std::string::npos;
        EXPECT_TRUE(full) << r.err;
        EXPECT_TRUE(fsckPasses(img));
        auto tree = imageTree(img);
        EXPECT_GT(tree.size(), 3u);
        for (const auto& [name, bytes] : tree) {
            if (name == "KZ/") continue;
            ASSERT_EQ(name.rfind("KZ/", 0), 0u) << name;
            auto it = shipped.find(name.substr(3));
            EXPECT_TRUE(it != shipped.end() && it->second == bytes) << name << " is not whole";
        }
    }
}

} // namespace

namespace {

// The demo diskettes as folders: the set for --drive A= and the keys of a first installation
// that change diskettes with @A=.
struct DemoSet {
    std::string set, keys = "Enter";
    explicit DemoSet(const fs::path& disks) {
        for (int i = 1; i <= kzdemo::demoDisketteCount; ++i) {
            fs::path d = disks / ("DISK" + std::to_string(i));
            set += (i > 1 ? "," : "") + d.string();
            if (i > 1) keys += " @A=" + d.string() + " Enter";
        }
    }
};

bool anyScreenShows(const RunResult& r, const std::string& text) {
    for (const LoggedScreen& s : r.screens)
        for (const std::string& row : s.rows)
            if (row.find(text) != std::string::npos) return true;
    return false;
}

// A hard-disk image whose KZ.BAT shares its chain with another file or with the KZ directory
// the installation goes to: kzsetup refuses to start on it (exit 1) with the damage named, and
// the image keeps every byte, so nothing another file held is lost.
TEST(ImageDriveInstall, ACrossLinkedImageTakesNoInstallation) {
    TempDir t;
    std::string error;
    ASSERT_TRUE(kzdemo::writeDemoDiskettes(t / "disks", error)) << error;
    DemoSet demo(t / "disks");
    const std::string other = patternBytes(5000, 5);
    for (const char* joined : {"OTHER   BIN", "KZ         "}) {
        SCOPED_TRACE(std::string("KZ.BAT's chain joins ") + joined);
        fs::path img = t / "hd.img";
        ASSERT_TRUE(makeImage(img, 20480, {}, {"-F", "16"}));
        ASSERT_TRUE(runTool({"mmd", "-i", img.string(), "::KZ"}));
        ASSERT_TRUE(fillImage(img, {{"OTHER.BIN", other}, {"KZ.BAT", "hello"}}));
        ImageLayout layout(img);
        layout.setFat16(img, layout.firstCluster(img, "KZ      BAT"),
                        layout.firstCluster(img, joined));
        const std::string damaged = readFile(img);
        RunResult r = runKzsetup({"--drive", "A=" + demo.set, "--drive", "C=" + img.string(),
                                  "--cd", "A:\\", "--keys", demo.keys + " C Esc"},
                                 t.path());
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_FALSE(anyScreenShows(r, "Enjoy")) << r.err;
        EXPECT_NE(r.err.find(img.string() + ": the image is damaged: cross-linked clusters; it "
                                            "is not written (check it with fsck.fat"),
                  std::string::npos)
            << r.err;
        EXPECT_TRUE(readFile(img) == damaged);
        EXPECT_FALSE(fs::exists(kz::imageJournal(img)));
    }
}

// Another program (an emulator) relabels the image while the installation waits for a key:
// the installation is not put over its change, and the run says so on the closing screen and
// in its diagnostics.
TEST(ImageDriveInstall, AnImageChangedDuringAKeyWaitKeepsTheOtherProgramsChange) {
    TempDir t;
    std::string error;
    ASSERT_TRUE(kzdemo::writeDemoDiskettes(t / "disks", error)) << error;
    fs::path img = t / "hd.img";
    ASSERT_TRUE(makeImage(img, 20480, {}, {"-F", "16"}));
    kz::PlatformServices platform(kz::DosServices{}, kz::MachineProfile{});
    kz::DosServices& dos = platform.dos;
    std::vector<fs::path> disks;
    for (int i = 1; i <= kzdemo::demoDisketteCount; ++i)
        disks.push_back(t / "disks" / ("DISK" + std::to_string(i)));
    ASSERT_EQ(platform.diskettes.setSet('A', disks), kz::dosOk);
    ASSERT_EQ(dos.mapDrive('C', img), kz::dosOk);
    ASSERT_EQ(dos.changeDirectory("A:\\"), kz::dosOk);
    dos.setProgramPath("A:\\KZSETUP.EXE");
    bool relabelled = false;
    int reads = 0;
    const int code =
        kztest::runSetupInProcess(platform, DemoSet(t / "disks").keys + " Esc", [&](int) {
            // Once the installation has begun to change the image: at the first diskette prompt.
            if (relabelled || reads++ < 1) return;
            relabelled = true;
            EXPECT_TRUE(runTool({"mlabel", "-i", img.string(), "::EMU"}));
        });
    EXPECT_EQ(code, 0);
    ASSERT_TRUE(relabelled);
    EXPECT_NE(kz::screenText(platform.screen, false)
                  .find("One or more files was not available for installation."),
              std::string::npos)
        << kz::screenText(platform.screen, false);
    bool told = false;
    for (const std::string& line : kz::hostFailureLines(platform.dos.hostFailures()))
        told = told || line == "kzsetup: C:\\: " + img.string() +
                                   ": the image was changed by another program while kzsetup "
                                   "worked on it; its changes were not written (DOS error 5)";
    EXPECT_TRUE(told);
    auto tree = imageTree(img);
    EXPECT_TRUE(tree.empty()) << tree.size() << " files"; // the other program's version
    EXPECT_TRUE(fsckPasses(img));
    EXPECT_NE(readFile(img).find("EMU        "), std::string::npos);
    EXPECT_FALSE(fs::exists(kz::imageJournal(img)));
}

} // namespace
