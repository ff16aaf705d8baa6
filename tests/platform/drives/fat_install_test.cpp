// A first installation of the demo from its .7z and a save with F2 onto the hard disks people
// keep today: a 4 GB FAT32 image (sparse) bare and behind a partition table, and the second
// partition of a two-partition FAT16 disk given as hd.img@2. Each volume passes fsck.fat -n
// and holds, as mtools reads it, what a folder installation of the same runs holds; what lies
// outside the volume written keeps its bytes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <functional>

#include "install_judges.h"
#include "media_fixture.h"

using namespace kztest;

namespace {

// The volume that starts `offset` bytes into `image`, copied out for fsck.fat with its holes
// kept (a 4 GB volume is not read into memory).
fs::path extractVolume(const fs::path& image, uint64_t offset, const fs::path& to) {
    if (offset == 0) return image;
    EXPECT_TRUE(
        runTool({"dd", "if=" + image.string(), "of=" + to.string(), "bs=1M", "iflag=skip_bytes",
                 "skip=" + std::to_string(offset), "conv=sparse", "status=none"}));
    return to;
}

void sparseFile(const fs::path& path, uint64_t bytes) {
    fs::remove(path);
    writeFile(path, "");
    fs::resize_file(path, bytes);
}

void partitionEntry(const fs::path& image, int i, uint8_t type, uint64_t first, uint64_t count) {
    std::string e(16, '\0');
    e[4] = static_cast<char>(type);
    e.replace(8, 4, le32Bytes(static_cast<uint32_t>(first)));
    e.replace(12, 4, le32Bytes(static_cast<uint32_t>(count)));
    patchBytes(image, 446 + 16u * i, e);
    patchBytes(image, 510, "\x55\xAA");
}

TEST(FatInstall, Fat32AndASecondPartitionHoldWhatAFolderInstallationHolds) {
    TempDir t;
    const Tree want = folderInstallation(t);
    // The demo as the user downloads it: one .7z of the four diskette images.
    const fs::path archive = t / "scrivello.7z";
    std::vector<ArchiveMember> members;
    std::string keys = "Enter";
    for (int i = 1; i <= kzdemo::demoDisketteCount; ++i) {
        const std::string n = std::to_string(i);
        std::vector<ImageFile> files;
        for (const auto& e : fs::directory_iterator(t / "disks" / ("DISK" + n)))
            files.push_back({e.path().filename().string(), readFile(e.path())});
        const fs::path img = t / ("DISK" + n + ".IMG");
        ASSERT_TRUE(makeImage(img, 1440, files, {"-n", "KZDISK" + n}));
        members.push_back({"Scrivello/DISK" + n + ".IMG", readFile(img)});
        if (i > 1) keys += " @A=" + archive.string() + ":Scrivello/DISK" + n + ".IMG Enter";
    }
    ASSERT_TRUE(writeArchive(archive, "7z", members));
    auto install = [&](const std::string& c) {
        RunResult r = runKzsetup({"--drive", "A=" + archive.string(), "--drive", "C=" + c, "--cd",
                                  "A:\\", "--keys", keys},
                                 t.path());
        ASSERT_EQ(r.exitCode, 3) << r.err;
        r = runKzsetup({"--drive", "C=" + c, "--cd", "C:\\KZ", "--keys", "F2"}, t.path());
        ASSERT_EQ(r.exitCode, 0) << r.err;
    };

    constexpr uint64_t gb4 = 4ull << 30, start = 2048;
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;
        std::string suffix; // of the drive source
        uint64_t offset;    // of the volume written
    };
    const Case cases[] = {
        {"a bare 4 GB FAT32 image",
         [&](const fs::path& img) {
             sparseFile(img, gb4);
             ASSERT_TRUE(runTool({"mkfs.fat", "--invariant", "-F", "32", img.string()}));
         },
         "", 0},
        {"a 4 GB FAT32 partition of type 0Ch",
         [&](const fs::path& img) {
             sparseFile(img, gb4);
             const uint64_t sectors = gb4 / 512 - start;
             ASSERT_TRUE(runTool({"mkfs.fat", "--invariant", "-F", "32",
                                  "--offset=" + std::to_string(start), img.string(),
                                  std::to_string(sectors / 2)}));
             partitionEntry(img, 0, 0x0C, start, sectors);
         },
         "", start * 512},
        {"the second partition of a two-partition FAT16 disk",
         [&](const fs::path& img) {
             constexpr uint64_t first = 16384, second = 40960;
             sparseFile(img, (start + first + second) * 512);
             ASSERT_TRUE(runTool({"mkfs.fat", "--invariant", "-F", "16", "-s", "2",
                                  "--offset=" + std::to_string(start), img.string(),
                                  std::to_string(first / 2)}));
             ASSERT_TRUE(fillImage(img, {{"OTHER.TXT", patternBytes(30000, 3)}}, start * 512));
             ASSERT_TRUE(runTool({"mkfs.fat", "--invariant", "-F", "16",
                                  "--offset=" + std::to_string(start + first), img.string(),
                                  std::to_string(second / 2)}));
             partitionEntry(img, 0, 0x06, start, first);
             partitionEntry(img, 1, 0x0E, start + first, second);
         },
         "@2", (start + 16384) * 512},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path img = t / "hd.img";
        c.make(img);
        // What lies before the volume written (the table, the first partition) stays.
        const std::string before = c.offset ? readFile(img).substr(0, c.offset) : "";
        install(img.string() + c.suffix);
        struct stat st {};
        ASSERT_EQ(::stat(img.c_str(), &st), 0);
        EXPECT_LT(static_cast<uint64_t>(st.st_blocks) * 512, 64ull << 20) << "no longer sparse";
        if (c.offset && c.offset < (64u << 20)) {
            std::ifstream in(img, std::ios::binary);
            std::string now(c.offset, '\0');
            in.read(now.data(), static_cast<std::streamsize>(now.size()));
            EXPECT_TRUE(now == before) << "bytes before the volume changed";
        }
        EXPECT_TRUE(fsckPasses(extractVolume(img, c.offset, t / "volume.img")));
        expectSameTree(want, imageTree(img, c.offset), "mtools");
        fs::remove(t / "volume.img");
        fs::remove(img);
    }
}

} // namespace
