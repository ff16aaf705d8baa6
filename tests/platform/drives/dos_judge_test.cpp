// The emulator's DOS as a judge: what kzsetup installed onto a hard-disk image reads back in
// that DOS as in a folder installation of the same run, and kzsetup installs onto an image that
// DOS wrote (md, copy, del) without losing what it wrote.
#include <gtest/gtest.h>

#include "install_judges.h"

using namespace kztest;

namespace {

TEST(DosJudge, TheEmulatorsDosReadsWhatKzsetupInstalled) {
    if (!haveDosbox())
        GTEST_SKIP() << "the emulator's DOS (Debian package dosbox) is not installed";
    TempDir t;
    const Tree want = folderInstallation(t);
    fs::path image = t / "hd.img";
    ASSERT_TRUE(makeEmulatorDisk(image, 40));
    installAndConfigure(t / "disks", image.string());
    EXPECT_TRUE(fsckPasses(image, emulatorVolumeOffset));
    expectSameTree(want, dosboxTree(image, want), "the emulator's DOS");
}

TEST(DosJudge, KzsetupInstallsOntoWhatTheEmulatorsDosWrote) {
    if (!haveDosbox())
        GTEST_SKIP() << "the emulator's DOS (Debian package dosbox) is not installed";
    TempDir t;
    Tree want = folderInstallation(t);

    // The emulator's DOS makes folders, copies files in and deletes one.
    fs::path image = t / "hd.img";
    ASSERT_TRUE(makeEmulatorDisk(image, 40));
    fs::create_directories(t / "in");
    fs::create_directories(t / "out");
    const std::string a = patternBytes(70000, 5), b = patternBytes(3000, 6), c = "left alone\r\n";
    writeFile(t / "in" / "A.BIN", a);
    writeFile(t / "in" / "B.BIN", b);
    writeFile(t / "in" / "C.TXT", c);
    ASSERT_TRUE(runDosbox(image, t / "out",
                          {"md c:\\OLD", "md c:\\OLD\\SUB", "copy e:\\A.BIN c:\\OLD",
                           "copy e:\\B.BIN c:\\OLD", "copy e:\\C.TXT c:\\OLD\\SUB",
                           "copy e:\\B.BIN c:\\GONE.BIN", "del c:\\OLD\\B.BIN"},
                          t / "in"));
    const Tree before = imageTree(image, emulatorVolumeOffset);
    ASSERT_TRUE(before.count("OLD/A.BIN") && before.count("GONE.BIN") && !before.count("OLD/B.BIN"))
        << "the emulator's DOS did not write what it was told";

    installAndConfigure(t / "disks", image.string());
    EXPECT_TRUE(fsckPasses(image, emulatorVolumeOffset));
    want["OLD/"] = "";
    want["OLD/SUB/"] = "";
    want["OLD/A.BIN"] = a;
    want["OLD/SUB/C.TXT"] = c;
    want["GONE.BIN"] = b;
    expectSameTree(want, imageTree(image, emulatorVolumeOffset), "mtools");
    expectSameTree(want, dosboxTree(image, want), "the emulator's DOS");
}

} // namespace
