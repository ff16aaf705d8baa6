// Attacks on disk images by whoever controls the image's folder: names the image code makes
// beside the image taken over while it works.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/drives/qemu_fixture.h"
#include "platform/drives/qemu_image.h"

namespace kztest {
namespace {

// While qemu-img converts the working copy back, the new file's name beside the image is
// replaced by a link to a file outside (the wrapper plays the attacker at that moment, which a
// watcher of the folder can hit at will): the file outside keeps its bytes, and the image is
// either its old self or the new version, never the attacker's link.
TEST(ImageAttack, ALinkAtTheNewImagesNameDuringTheConversionLeadsNowhere) {
    if (!haveQemuImg()) GTEST_SKIP() << "qemu-img (Debian package qemu-utils) is not installed";
    TempDir t;
    fs::create_directory(t / "images");
    const fs::path image = t / "images" / "d.qcow2", outside = t / "outside";
    ASSERT_TRUE(runTool({"qemu-img", "create", "-q", "-f", "qcow2", image.string(), "1M"}));
    writeFile(outside, "precious");
    writeFile(t / "wrap", "#!/bin/sh\n"
                          "for last; do :; done\n"
                          "case \"$last\" in *kzsetup-new|/proc/self/fd/*)\n"
                          "  rm -f .d.qcow2.kzsetup-new; ln -s '" +
                              outside.string() +
                              "' .d.qcow2.kzsetup-new;;\n"
                              "esac\n"
                              "exec qemu-img \"$@\"\n");
    ::chmod((t / "wrap").c_str(), 0755);
    const std::string before = readFile(image);

    std::string error;
    auto disk =
        kz::openQemuImage(image, kz::QemuFormat::qcow2, true, error, {(t / "wrap").string(), 60});
    ASSERT_TRUE(disk) << error;
    ASSERT_EQ(disk->beginChanges(), kz::dosOk);
    ASSERT_EQ(disk->write(0, "changed", 7), kz::dosOk);
    uint16_t flushed = disk->flush();
    std::string failure = disk->takeFailure();
    disk.reset();

    EXPECT_TRUE(readFile(outside) == "precious") << "qemu-img wrote through the planted link";
    struct stat st {};
    ASSERT_EQ(::lstat(image.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << "the image was replaced by the planted link";
    if (flushed == kz::dosOk) {
        EXPECT_EQ(qemuInfo(image, "qcow2").virtualSize, 1u << 20);
    } else {
        EXPECT_EQ(readFile(image), before);
        EXPECT_NE(failure.find("kzsetup-new"), std::string::npos) << failure;
    }
}

// A small qcow2 whose compressed clusters expand to far more than its own size: the raw working
// copy would take more than the free space (given here as 4 MB), so the image is refused before
// qemu-img fills the disk, with both sizes; nothing is left beside it. A large disk holding
// little data opens.
TEST(ImageAttack, AnImageThatExpandsBeyondTheFreeSpaceIsRefusedBeforeItIsCopied) {
    if (!haveQemuImg()) GTEST_SKIP() << "qemu-img (Debian package qemu-utils) is not installed";
    TempDir t;
    fs::create_directory(t / "images");
    const fs::path image = t / "images" / "bomb.qcow2";
    writeFile(t / "ff.raw", std::string(16u << 20, '\xff'));
    ASSERT_TRUE(runTool({"qemu-img", "convert", "-q", "-c", "-f", "raw", "-O", "qcow2",
                         (t / "ff.raw").string(), image.string()}));
    ASSERT_LT(fs::file_size(image), 4u << 20);
    const std::string before = readFile(image);
    std::string error;
    kz::QemuImageOptions small;
    small.freeBytes = 4u << 20;
    EXPECT_FALSE(kz::openQemuImage(image, kz::QemuFormat::qcow2, true, error, small));
    EXPECT_NE(error.find("would take 16777216 bytes, more than the 4194304 bytes free"),
              std::string::npos)
        << error;
    EXPECT_TRUE(readFile(image) == before);
    EXPECT_EQ(std::distance(fs::directory_iterator(t / "images"), fs::directory_iterator{}), 1);

    // What counts is the data, not the disk's size: 64 MB holding two runs of data apart and a
    // run of zeros opens with the same 4 MB free.
    const fs::path sparse = t / "images" / "sparse.qcow2";
    ASSERT_TRUE(runTool({"qemu-img", "create", "-q", "-f", "qcow2", sparse.string(), "64M"}));
    ASSERT_TRUE(runTool({"sh", "-c",
                         "qemu-io -c 'write -P 1 0 64k' -c 'write -P 2 1M 64k' -c 'write -z 2M "
                         "64k' '" +
                             sparse.string() + "' >/dev/null"}));
    auto disk = kz::openQemuImage(sparse, kz::QemuFormat::qcow2, true, error, small);
    ASSERT_TRUE(disk) << error;
    EXPECT_EQ(disk->size(), 64u << 20);
}

} // namespace
} // namespace kztest
