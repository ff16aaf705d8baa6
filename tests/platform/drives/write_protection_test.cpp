// Targets that take no changes: each refusal is named on stderr after the run with the drive, the
// host file and why, and an installation's failure screen with the step it comes from; the
// screens themselves show only their DOS number.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "demo_diskettes.h"
#include "demo_product.h"
#include "fat_image_test.h"
#include "media_fixture.h"

using namespace kztest;

namespace {

std::string demoSet(const fs::path& disks) {
    std::string set;
    for (int i = 1; i <= kzdemo::demoDisketteCount; ++i)
        set += (i > 1 ? "," : "") + (disks / ("DISK" + std::to_string(i))).string();
    return set;
}

TEST(WriteProtection, EveryRefusedTargetIsNamedWithWhy) {
    struct Case {
        const char* what;
        // Makes the target in DIR and gives the --drive C= source.
        std::string (*target)(const fs::path& dir);
        std::vector<std::string> lines; // DIR stands for the scratch folder
    };
    const std::string copyStep = "kzsetup: the installation stopped while copying KZSETUP.EXE to "
                                 "C:\\KZ\\KZSETUP.EXE, status 3: a directory not found (the "
                                 "target directory could not be made)";
    const Case cases[] = {
        {"an image given with :ro",
         [](const fs::path& dir) {
             EXPECT_TRUE(makeImage(dir / "hd.img", 1440, {}));
             return (dir / "hd.img").string() + ":ro";
         },
         {copyStep, "kzsetup: C:\\KZ: DIR/hd.img: write-protected: the image was given with :ro "
                    "(DOS error 19)"}},
        {"an image without its owner-write bit",
         [](const fs::path& dir) {
             EXPECT_TRUE(makeImage(dir / "hd.img", 1440, {}));
             ::chmod((dir / "hd.img").c_str(), 0444);
             return (dir / "hd.img").string();
         },
         {copyStep, "kzsetup: C:\\KZ: DIR/hd.img: write-protected: the owner-write bit is clear "
                    "(DOS error 19)"}},
        {"a CD image",
         [](const fs::path& dir) {
             EXPECT_TRUE(writeArchive(dir / "cd.iso", "iso", {{"README.TXT", "x"}}));
             return (dir / "cd.iso").string();
         },
         {copyStep, "kzsetup: C:\\KZ: DIR/cd.iso: a CD image is read-only (DOS error 19)"}},
        {"a disk image inside a container",
         [](const fs::path& dir) {
             EXPECT_TRUE(makeImage(dir / "HD.IMG", 1440, {}));
             EXPECT_TRUE(
                 writeArchive(dir / "set.zip", "zip", {{"HD.IMG", readFile(dir / "HD.IMG")}}));
             return (dir / "set.zip").string() + ":HD.IMG";
         },
         {copyStep, "kzsetup: C:\\KZ: DIR/set.zip:HD.IMG: a container's diskette is read-only "
                    "(DOS error 19)"}},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.what);
        TempDir dir;
        std::string error;
        ASSERT_TRUE(kzdemo::writeDemoDiskettes(dir / "disks", error)) << error;
        const std::string c = t.target(dir.path());
        RunResult r =
            runKzsetup({"--drive", "A=" + demoSet(dir / "disks"), "--drive", "C=" + c, "--cd",
                        "A:\\", "--auto-insert", "--exit-status", "--keys", "Enter C"},
                       dir.path());
        EXPECT_EQ(r.exitCode, 7) << r.err;
        ASSERT_FALSE(r.screens.empty());
        EXPECT_NE(r.screens[1].rows[3].find("expanding the program files (3)."), std::string::npos)
            << r.screens[1].rows[3];
        for (std::string line : t.lines) {
            for (size_t at; (at = line.find("DIR")) != std::string::npos;)
                line.replace(at, 3, dir.path().string());
            EXPECT_NE(r.err.find(line + "\n"), std::string::npos)
                << "no line\n  " << line << "\nin\n"
                << r.err;
        }
    }
}

// As root too: a KZ.EXE without its owner-write bit is a read-only file, which the settings
// cannot be loaded from (the missing-product screen); stderr says it is read-only, not missing.
TEST(WriteProtection, AReadOnlyProductIsNamedAsReadOnly) {
    TempDir dir;
    std::string error;
    ASSERT_TRUE(kzdemo::writeDemoProduct(dir / "c" / "KZ", {}, error)) << error;
    const fs::path exe = dir / "c" / "KZ" / "KZ.EXE";
    ASSERT_EQ(::chmod(exe.c_str(), 0444), 0);
    RunResult r = runKzsetup(
        {"--drive", "C=" + (dir / "c").string(), "--cd", "C:\\KZ", "--keys", "", "--exit-status"},
        dir.path());
    EXPECT_EQ(r.exitCode, 5) << r.err;
    ASSERT_FALSE(r.screens.empty());
    EXPECT_NE(r.last().rows[6].find("The file KZ.EXE is not in the current directory."),
              std::string::npos);
    EXPECT_NE(r.err.find("kzsetup: C:\\KZ\\KZ.EXE: " + exe.string() +
                         ": the owner-write bit is clear (DOS error 5)\n"),
              std::string::npos)
        << r.err;
}

} // namespace
