// Damaged FAT volumes, told one way: a volume opened for writing is audited when it is opened,
// and one that reaches beyond its partition or its image file, whose FAT copies differ, whose
// FAT holds a value no chain can hold, or whose chains are unsound, is refused then (kzsetup
// exits with 1, the damage named); write-protected, the same volume is read as it is, and a
// read that meets the damage or a missing sector fails with DOS error 30. The volumes are
// written byte by byte (fat_image_writer.h), each judged by fsck.fat -n as well.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/drives/fat_image_test.h"
#include "platform/drives/fat_image_writer.h"
#include "platform/drives/fat_volume.h"
#include "platform/drives/image_file.h"
#include "support/test_machine.h"

namespace kztest {
namespace {

using kz::DosPath;
using kz::DriveFile;
using kz::FatVolume;

// A FAT16 volume of 16 MB (2 KB clusters), or a FAT32 one of 34 MB (512-byte clusters, its root
// directory in cluster 2), holding KEEP.TXT (clusters c(2)-c(3)), OTHER.BIN (c(4)-c(8)), and the
// folder SUB (c(9)) with INNER.TXT (c(10)); the clusters after are free.
struct Sample {
    explicit Sample(bool fat32)
        : w(fat32 ? 70000 : 32768, fat32 ? 1 : 4), shift(fat32 ? 1 : 0),
          keep(patternBytes(w.clusterBytes() * 3 / 2, 1)),
          other(patternBytes(w.clusterBytes() * 9 / 2, 2)) {
        w.addFile(w.root(), "KEEP    TXT", keep, FatImageWriter::run(c(2), 2));
        otherEntry = w.addFile(w.root(), "OTHER   BIN", other, FatImageWriter::run(c(4), 5));
        w.addDirectory(w.root(), "SUB        ", c(9));
        w.addFile(c(9), "INNER   TXT", inner, {c(10)});
    }
    // Cluster n of the FAT16 layout, moved past FAT32's root.
    uint32_t c(uint32_t n) const { return n + shift; }
    FatImageWriter w;
    uint32_t shift;
    std::string keep, other, inner = "inner";
    uint64_t otherEntry = 0;
};

std::string readWhole(FatVolume& volume, const DosPath& path, uint16_t& err) {
    std::unique_ptr<DriveFile> file;
    err = volume.open(path, kz::OpenMode::read, file);
    if (err) return {};
    std::string bytes(file->size(), '\0');
    uint32_t got = 0;
    err = file->read(0, bytes.data(), static_cast<uint32_t>(bytes.size()), got);
    bytes.resize(got);
    return bytes;
}

TEST(FatDamageRule, DamagedVolumesAreRefusedForWritingAtStartAndReadAsTheyAre) {
    struct Case {
        const char* what;
        std::function<void(Sample&)> damage;
        const char* reason; // nullptr: a sound volume, written as ever
    };
    const Case cases[] = {
        {"sound", [](Sample&) {}, nullptr},
        {"OTHER.BIN's chain joins KEEP.TXT's", [](Sample& s) { s.w.setFat(s.c(5), s.c(3)); },
         "cross-linked clusters"},
        {"KEEP.TXT's chain joins the folder SUB", [](Sample& s) { s.w.setFat(s.c(2), s.c(9)); },
         "cross-linked clusters"},
        {"OTHER.BIN's chain loops", [](Sample& s) { s.w.setFat(s.c(8), s.c(4)); },
         "a cluster chain that loops"},
        {"OTHER.BIN's chain runs into a free cluster",
         [](Sample& s) { s.w.setFat(s.c(5), s.c(100)); },
         "a cluster chain that runs into a free cluster"},
        {"OTHER.BIN's chain leaves the volume",
         [](Sample& s) { s.w.setFat(s.c(5), s.w.endMark() - 15); },
         "a FAT entry that names no cluster (cluster "},
        {"OTHER.BIN larger than its chain",
         [](Sample& s) {
             s.w.image().replace(s.otherEntry + 28, 4, le32Bytes(s.w.clusterBytes() * 6));
         },
         "a file larger than its cluster chain"},
        {"a cluster used in the second FAT copy only",
         [](Sample& s) { s.w.setFat(50, s.w.endMark(), 1); },
         "FAT copies that differ (cluster 50: 0h in the first, 0FFF"},
        {"a cluster used in the first FAT copy only",
         [](Sample& s) { s.w.setFat(50, s.w.endMark(), 0); }, "FAT copies that differ (cluster 50"},
        {"a free cluster's entry holding a cluster number past the volume",
         [](Sample& s) { s.w.setFat(60, s.w.clusterCount() + 2); },
         "a FAT entry that names no cluster (cluster 60 holds"},
    };
    for (bool fat32 : {false, true})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(fat32 ? "FAT32: " : "FAT16: ") + c.what);
            TempDir tmp;
            const fs::path img = tmp / "hd.img";
            Sample s(fat32);
            c.damage(s);
            writeFile(img, s.w.image());
            EXPECT_EQ(static_cast<bool>(fsckPasses(img)), c.reason == nullptr);

            std::string error;
            auto volume = FatVolume::open(kz::openImageFile(img, true, error), error);
            if (!c.reason) {
                ASSERT_TRUE(volume) << error;
                std::unique_ptr<DriveFile> file;
                uint32_t written = 0;
                ASSERT_EQ(volume->create({"SUB", "NEW.TXT"}, file), kz::dosOk);
                ASSERT_EQ(file->write(0, "new", 3, written), kz::dosOk);
                ASSERT_EQ(file->close(), kz::dosOk);
                ASSERT_EQ(volume->erase({"KEEP.TXT"}), kz::dosOk);
                ASSERT_EQ(volume->commit(), kz::dosOk);
                volume.reset();
                EXPECT_TRUE(fsckPasses(img));
                auto tree = imageTree(img);
                EXPECT_EQ(tree["SUB/NEW.TXT"], "new");
                EXPECT_TRUE(tree["OTHER.BIN"] == s.other);
                EXPECT_EQ(tree.count("KEEP.TXT"), 0u);
                continue;
            }
            EXPECT_FALSE(volume);
            EXPECT_NE(error.find(img.string() + ": the image is damaged: " + c.reason),
                      std::string::npos)
                << error;
            EXPECT_NE(error.find("fsck.fat"), std::string::npos) << error;
            EXPECT_TRUE(readFile(img) == s.w.image());
            EXPECT_FALSE(fs::exists(kz::imageJournal(img)));

            // Write-protected, what is sound reads.
            volume = FatVolume::open(kz::openImageFile(img, false, error), error);
            ASSERT_TRUE(volume) << error;
            uint16_t err = 0;
            EXPECT_EQ(readWhole(*volume, {"SUB", "INNER.TXT"}, err), s.inner);
            EXPECT_EQ(err, kz::dosOk);
        }
}

// FAT32's FSInfo sector only hints: a free count larger than the volume and a next-free hint
// that names no cluster are no damage (the FAT decides), are never followed, and the first save
// writes both as the FAT has them, which fsck.fat then agrees with.
TEST(FatDamageRule, FsInfoHintsThatNameNoClusterAreRewritten) {
    TempDir tmp;
    const fs::path img = tmp / "hd.img";
    Sample s(true);
    s.w.image().replace(512 + 488, 4, le32Bytes(s.w.clusterCount() + 100));
    s.w.image().replace(512 + 492, 4, le32Bytes(0x0FFFFFF0));
    writeFile(img, s.w.image());
    EXPECT_FALSE(fsckPasses(img));
    std::string error;
    auto volume = FatVolume::open(kz::openImageFile(img, true, error), error);
    ASSERT_TRUE(volume) << error;
    std::unique_ptr<DriveFile> file;
    uint32_t written = 0;
    ASSERT_EQ(volume->create({"NEW.TXT"}, file), kz::dosOk);
    ASSERT_EQ(file->write(0, "new", 3, written), kz::dosOk);
    ASSERT_EQ(file->close(), kz::dosOk);
    ASSERT_EQ(volume->commit(), kz::dosOk);
    volume.reset();
    EXPECT_TRUE(fsckPasses(img));
    const std::string info = readFile(img).substr(512, 512);
    auto u32 = [&](size_t at) {
        return static_cast<uint32_t>(
            static_cast<uint8_t>(info[at]) | static_cast<uint8_t>(info[at + 1]) << 8 |
            static_cast<uint8_t>(info[at + 2]) << 16 |
            static_cast<uint32_t>(static_cast<uint8_t>(info[at + 3])) << 24);
    };
    // Every cluster but the root's, the sample's nine and the new file's is free.
    EXPECT_EQ(u32(488), s.w.clusterCount() - 1 - 9 - 1);
    EXPECT_GE(u32(492), 2u);
    EXPECT_LT(u32(492), s.w.clusterCount() + 2);
    EXPECT_EQ(imageTree(img)["NEW.TXT"], "new");
}

// The volume's boot sector claims more than its medium gives: a FAT16 image cut to half its
// volume, and a first partition whose boot sector claims 28,672 sectors while the table gives
// it 20,480, followed by a Linux partition full of data. Written, either would lose or
// overwrite data; kzsetup refuses to start on it as a hard disk, with both sizes named, and
// changes no byte. As a diskette (write-protected) the volume is read: what lies inside its
// medium reads, a file past it fails with DOS error 30.
TEST(FatDamageRule, AVolumeLargerThanItsMediumIsRefusedForWriting) {
    struct Case {
        const char* what;
        bool partitioned;
        const char* sizes; // what the refusal must say
    };
    const Case cases[] = {
        {"a 16 MB FAT16 image cut to 8 MB", false,
         "the image file is shorter than its volume: 8388608 bytes, the boot sector 16777216"},
        {"a first partition smaller than its volume", true,
         "its boot sector gives the volume 28672 sectors (14680064 bytes), more than partition 1 "
         "holds (20480 sectors, 10485760 bytes)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir t;
        const fs::path img = t / "hd.img";
        const std::string early = patternBytes(4000, 4), late = patternBytes(4000, 5);
        constexpr uint64_t start = 2048 * 512; // the first partition's offset
        if (!c.partitioned) {
            FatImageWriter w(32768, 4);
            w.addFile(0, "EARLY   TXT", early, FatImageWriter::run(2, 2));
            w.addFile(0, "LATE    TXT", late, FatImageWriter::run(6000, 2)); // at 12 MB
            writeFile(img, w.image().substr(0, 8 << 20));
        } else {
            FatImageWriter w(28672, 4);
            w.addFile(0, "EARLY   TXT", early, FatImageWriter::run(2, 2));
            w.addFile(0, "LATE    TXT", late, FatImageWriter::run(6000, 2)); // past 10 MB
            std::string disk(start + 20480ull * 512 + 4096ull * 512, '\0');
            disk.replace(start, 20480ull * 512, w.image().substr(0, 20480ull * 512));
            // The Linux partition after it, full of data.
            disk.replace(start + 20480ull * 512, 4096ull * 512, patternBytes(4096ull * 512, 6));
            auto entry = [&](int i, uint8_t type, uint32_t first, uint32_t count) {
                std::string e(16, '\0');
                e[4] = static_cast<char>(type);
                e.replace(8, 4, le32Bytes(first));
                e.replace(12, 4, le32Bytes(count));
                disk.replace(446 + 16 * i, 16, e);
            };
            entry(0, 0x06, 2048, 20480);
            entry(1, 0x83, 2048 + 20480, 4096);
            disk.replace(510, 2, "\x55\xAA");
            writeFile(img, disk);
        }
        const std::string before = readFile(img);
        RunResult r = runKzsetup({"--drive", "C=" + img.string(), "--keys", "Esc"}, t.path());
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_NE(r.err.find(img.string() + ": " + c.sizes), std::string::npos) << r.err;
        EXPECT_TRUE(readFile(img) == before);
        EXPECT_FALSE(fs::exists(kz::imageJournal(img)));

        std::string error;
        auto volume = FatVolume::open(kz::openImageFile(img, false, error), error);
        ASSERT_TRUE(volume) << error;
        uint16_t err = 0;
        EXPECT_TRUE(readWhole(*volume, {"EARLY.TXT"}, err) == early);
        EXPECT_EQ(err, kz::dosOk);
        readWhole(*volume, {"LATE.TXT"}, err);
        EXPECT_EQ(err, kz::dosReadFault);
        // A write-protected drive of kzsetup starts on it.
        r = runKzsetup({"--drive", "A=" + img.string(), "--cd", "A:\\", "--keys", "Esc"}, t.path());
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(readFile(img) == before);
    }
}

} // namespace
} // namespace kztest
