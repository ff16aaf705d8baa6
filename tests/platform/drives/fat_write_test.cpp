// Writable FAT images: DOS services change them as they change a folder, and fsck.fat and
// mtools, which share no code with ours, judge the result.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <functional>

#include "fat_image_test.h"
#include "platform/dos_services.h"
#include "platform/drives/fat_volume.h"
#include "platform/drives/image_file.h"

using namespace kz;
using namespace kztest;

namespace {

using Tree = std::map<std::string, std::string>;

::testing::AssertionResult sameTree(const Tree& got, const Tree& want) {
    // Walking both trees lets one failure name the missing, the differing and the unexpected paths
    // together, instead of stopping at the first.
    std::string problems;
    for (const auto& [name, bytes] : want) {
        auto it = got.find(name);
        if (it == got.end())
            problems += " missing " + name + ";";
        else if (it->second != bytes)
            problems += " " + name + " holds " + std::to_string(it->second.size()) +
                        " bytes instead of " + std::to_string(bytes.size()) + " or differs;";
    }
    for (const auto& [name, bytes] : got)
        if (!want.count(name)) problems += " unexpected " + name + ";";
    if (problems.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << problems;
}

// Writes `bytes` through a fresh handle in pieces of `piece` bytes.
uint16_t writeAll(DosServices& dos, const std::string& name, const std::string& bytes,
                  size_t piece = 4096) {
    // Returns dosOk or the first DOS error. Empty `bytes` skip the loop, so the file is just
    // created and closed, with length 0.
    uint16_t h = 0;
    if (uint16_t err = dos.create(name, h)) return err;
    for (size_t at = 0; at < bytes.size(); at += piece) {
        uint32_t n = static_cast<uint32_t>(std::min(piece, bytes.size() - at)), written = 0;
        if (uint16_t err = dos.write(h, bytes.data() + at, n, written)) return err;
        // DOS reports a full medium as a successful write with a smaller count, so the count has
        // to be compared; this turns the short write into an error the caller can test.
        if (written != n) return dosDiskFull;
    }
    return dos.close(h);
}

// Gives back the content and sets `err` to the result of the open or of the last read; the result
// of the close is not passed on.
std::string readAll(DosServices& dos, const std::string& name, uint16_t& err) {
    uint16_t h = 0;
    err = dos.open(name, OpenMode::read, h);
    if (err) return {};
    std::string out;
    char buf[1000];
    uint32_t got = 0;
    // A read shorter than the buffer marks the end. A file of 3000 bytes takes three full reads
    // and a fourth that gets 0; one of 20001 bytes ends with a read of 1 byte.
    do {
        err = dos.read(h, buf, sizeof buf, got);
        out.append(buf, got);
    } while (!err && got == sizeof buf);
    dos.close(h);
    return out;
}

// The volumes every sequence runs on: diskettes of both FAT12 cluster sizes, FAT16 bare and
// behind a partition table.
struct Medium {
    // Becomes part of the test name through sequenceName, so it must be unique and hold nothing
    // but letters, digits and underscores, as GoogleTest demands.
    const char* what;
    int kilobytes;
    std::vector<std::string> mkfsOptions;
    uint8_t partitionType; // 0: none
    // Where the volume begins in the image, in bytes: 63 * 512 = 32256 behind a partition table,
    // otherwise 0. fsckPasses and imageTree need it, because byte 0 of a partitioned image belongs
    // to the table and not to the volume.
    uint64_t offset() const { return partitionType ? 63u * 512 : 0; }
};

// Tests pick a medium by its index here. The last two rows differ in the partition type alone, so
// the same kind of volume must work under both.
const Medium media[] = {
    {"360k", 360, {}, 0},
    {"1440k", 1440, {}, 0},
    {"fat16", 16384, {"-F", "16"}, 0},
    {"partitioned", 8000, {"-F", "16", "-s", "2"}, 0x06},
    {"fat32", 40000, {"-F", "32"}, 0},
    {"fat32part0c", 40000, {"-F", "32"}, 0x0C},
    {"fat32part0e", 40000, {"-F", "32"}, 0x0E},
};

// startTree and the sequences refer to these by index, so a new file goes at the end and also
// needs its line in startTree. BIG.BIN is long enough to need a chain of many clusters: 69 of them
// at 1 KB each.
const std::vector<ImageFile> startFiles = {
    {"README.TXT", "Read me first.\r\n"},
    {"BIG.BIN", patternBytes(70000, 7)},
    {"FONTS/KZ.FNT", patternBytes(3000, 9)},
};

// A folder is a key with a trailing slash and no content. It needs its own line even when it holds
// files, or sameTree would call it unexpected.
Tree startTree() {
    return {{"README.TXT", startFiles[0].bytes},
            {"BIG.BIN", startFiles[1].bytes},
            {"FONTS/", ""},
            {"FONTS/KZ.FNT", startFiles[2].bytes}};
}

// A sequence of DOS calls on drive C: and what the volume holds afterwards.
struct Sequence {
    const char* what;
    // Stops at the first step that gives an unexpected result. Relative paths start at the root of
    // C:, which the test makes current beforehand.
    std::function<::testing::AssertionResult(DosServices&)> run;
    // Turns the start tree into the wanted one. It must mirror what `run` does, since the two are
    // written separately and compared through the image.
    std::function<void(Tree&)> expect;
};

// Evaluates the call once and, on a mismatch, returns from the function around it, which therefore
// must return an AssertionResult. The do-while makes it a single statement, as the loops without
// braces below need.
#define STEP(call, want)                                                                           \
    do {                                                                                           \
        uint16_t got_ = (call);                                                                    \
        if (got_ != (want))                                                                        \
            return ::testing::AssertionFailure()                                                   \
                   << #call << " gave " << got_ << ", not " << (want);                             \
    } while (0)

// A sequence never sees what another one did, because the fixture builds a new image for each
// test.
const Sequence sequences[] = {
    {"create and write, in the root and a new folder",
     [](DosServices& dos) {
         // The lower-case name must arrive in the directory as NEW.TXT, which is the key the
         // wanted tree uses.
         STEP(writeAll(dos, "c:\\new.txt", "hello"), dosOk);
         STEP(dos.makeDirectory("C:\\KZ"), dosOk);
         // Pieces of 3000 bytes do not match 512-byte sectors, so most writes start or end inside
         // one and must keep what the previous piece put there. 100000 bytes make 33 such pieces
         // and a last one of 1000.
         STEP(writeAll(dos, "C:\\KZ\\PROGRAM.EXE", patternBytes(100000, 3), 3000), dosOk);
         STEP(writeAll(dos, "C:\\KZ\\EMPTY.DAT", ""), dosOk);
         return ::testing::AssertionSuccess();
     },
     [](Tree& t) {
         t["NEW.TXT"] = "hello";
         t["KZ/"] = "";
         t["KZ/PROGRAM.EXE"] = patternBytes(100000, 3);
         t["KZ/EMPTY.DAT"] = "";
     }},
    {"a seek past the end leaves zeros; writes in the middle change only their bytes",
     [](DosServices& dos) {
         uint16_t h = 0;
         uint32_t written = 0;
         STEP(dos.create("GAP.BIN", h), dosOk);
         STEP(dos.write(h, "ab", 2, written), dosOk);
         // The file is 2 bytes long here, so the next write leaves a gap of 20000 - 2 = 19998
         // bytes and makes the file 20001 bytes long. Clusters taken for the gap may hold old
         // data, which must not show through.
         STEP(dos.seek(h, 20000), dosOk);
         STEP(dos.write(h, "x", 1, written), dosOk);
         STEP(dos.close(h), dosOk);
         uint16_t err = 0;
         // This reads the file back before the commit, so it also shows that reads see changes the
         // image does not hold yet.
         std::string back = readAll(dos, "GAP.BIN", err);
         if (back != "ab" + std::string(19998, '\0') + "x")
             return ::testing::AssertionFailure() << "the gap does not read as zeros";
         STEP(dos.open("BIG.BIN", OpenMode::readWrite, h), dosOk);
         STEP(dos.seek(h, 1000), dosOk);
         // Bytes 1000 to 1006 lie inside the sector that covers 512 to 1023, so the write has to
         // merge with the rest of that sector.
         STEP(dos.write(h, "CHANGED", 7, written), dosOk);
         STEP(dos.close(h), dosOk);
         return ::testing::AssertionSuccess();
     },
     [](Tree& t) {
         t["GAP.BIN"] = "ab" + std::string(19998, '\0') + "x";
         t["BIG.BIN"].replace(1000, 7, "CHANGED");
     }},
    {"create over a file truncates it; erase frees it",
     [](DosServices& dos) {
         // The file shrinks from 70000 bytes to 9. The clusters it no longer needs must be freed,
         // or fsck.fat finds chains that belong to no file.
         STEP(writeAll(dos, "BIG.BIN", "short now"), dosOk);
         STEP(dos.erase("README.TXT"), dosOk);
         // The second erase shows that the entry is gone at once, before any commit.
         STEP(dos.erase("README.TXT"), dosFileNotFound);
         STEP(dos.erase("FONTS"), dosAccessDenied);
         return ::testing::AssertionSuccess();
     },
     [](Tree& t) {
         t["BIG.BIN"] = "short now";
         t.erase("README.TXT");
     }},
    {"rename in place, across folders, and a folder into another",
     [](DosServices& dos) {
         STEP(dos.rename("README.TXT", "READ.ME"), dosOk);
         STEP(dos.rename("BIG.BIN", "FONTS\\BIG.BIN"), dosOk);
         STEP(dos.makeDirectory("KZ"), dosOk);
         // A folder that moves takes along its \"..\" entry, which must then name the new parent;
         // fsck.fat checks this afterwards.
         STEP(dos.rename("FONTS", "KZ\\FONTS"), dosOk);
         // Allowing this would cut the folder off from the root, with a loop of folders that no
         // path reaches.
         STEP(dos.rename("KZ", "KZ\\FONTS\\KZ"), dosAccessDenied); // into itself
         STEP(dos.rename("READ.ME", "KZ"), dosAccessDenied);       // onto a folder
         STEP(dos.rename("NOPE", "X"), dosFileNotFound);
         uint16_t err = 0;
         // The path goes up from the moved folder and down again, which works only if its parent
         // is now KZ: the root, its old parent, has no FONTS any more.
         if (readAll(dos, "KZ\\FONTS\\..\\FONTS\\KZ.FNT", err) != patternBytes(3000, 9))
             return ::testing::AssertionFailure() << "the moved folder's file reads wrong";
         return ::testing::AssertionSuccess();
     },
     [](Tree& t) {
         // Nearly every path changes, so the tree is built anew instead of edited.
         t = {{"READ.ME", startFiles[0].bytes},
              {"KZ/", ""},
              {"KZ/FONTS/", ""},
              {"KZ/FONTS/BIG.BIN", startFiles[1].bytes},
              {"KZ/FONTS/KZ.FNT", startFiles[2].bytes}};
     }},
    {"make and remove folders",
     [](DosServices& dos) {
         STEP(dos.makeDirectory("A"), dosOk);
         STEP(dos.makeDirectory("A\\B"), dosOk);
         STEP(dos.makeDirectory("A\\B"), dosAccessDenied);
         // A missing parent gives a different error from a name that is already taken, as in the
         // step before.
         STEP(dos.makeDirectory("NONE\\B"), dosPathNotFound);
         STEP(dos.removeDirectory("A"), dosAccessDenied); // not empty
         STEP(dos.removeDirectory("A\\B"), dosOk);
         STEP(dos.removeDirectory("A"), dosOk);
         STEP(dos.removeDirectory("README.TXT"), dosAccessDenied);
         STEP(dos.makeDirectory("KEEP"), dosOk);
         // The file that follows has no folder in its name and must land in KEEP, so this also
         // tests creation relative to the current directory.
         STEP(dos.changeDirectory("KEEP"), dosOk);
         STEP(writeAll(dos, "IN.TXT", "inside"), dosOk);
         return ::testing::AssertionSuccess();
     },
     [](Tree& t) {
         t["KEEP/"] = "";
         t["KEEP/IN.TXT"] = "inside";
     }},
    {"a folder grows by clusters",
     [](DosServices& dos) {
         STEP(dos.makeDirectory("MANY"), dosOk);
         // With \".\" and \"..\" the folder holds 152 entries of 32 bytes, 4864 bytes in all. That
         // is 10 clusters of 512 bytes or 5 of 1 KB, so it must grow several times from the one it
         // started with.
         for (int i = 0; i < 150; ++i)
             STEP(writeAll(dos, "MANY\\F" + std::to_string(i) + ".TXT", std::to_string(i)), dosOk);
         // Erasing 50 of the 150 files leaves holes among the entries, and the new file afterwards
         // has to go in without disturbing the 100 that stay.
         for (int i = 0; i < 150; i += 3)
             STEP(dos.erase("MANY\\F" + std::to_string(i) + ".TXT"), dosOk);
         STEP(writeAll(dos, "MANY\\AGAIN.TXT", "again"), dosOk);
         return ::testing::AssertionSuccess();
     },
     [](Tree& t) {
         t["MANY/"] = "";
         for (int i = 0; i < 150; ++i)
             if (i % 3) t["MANY/F" + std::to_string(i) + ".TXT"] = std::to_string(i);
         t["MANY/AGAIN.TXT"] = "again";
     }},
};

// Gives names such as 360k_0: the medium, then the index of the sequence, whose own description
// has spaces and could not be used.
std::string sequenceName(const ::testing::TestParamInfo<std::tuple<int, int>>& info) {
    std::string s = std::string(media[std::get<0>(info.param)].what) + "_" +
                    std::to_string(std::get<1>(info.param));
    return s;
}

// The parameter is a pair of indexes: the first into `media`, the second into `sequences`.
class FatWrites : public ::testing::TestWithParam<std::tuple<int, int>> {
  protected:
    // A failed assertion here keeps the test body from running, so no sequence works on an image
    // that was not made.
    void SetUp() override {
        if (medium().partitionType)
            ASSERT_TRUE(makePartitionedImage(img, medium().kilobytes, medium().partitionType,
                                             startFiles, medium().mkfsOptions));
        else
            ASSERT_TRUE(makeImage(img, medium().kilobytes, startFiles, medium().mkfsOptions));
    }
    const Medium& medium() const { return media[std::get<0>(GetParam())]; }
    // Must stay before `img`, whose initializer uses it: members are initialized in the order of
    // their declaration.
    TempDir tmp;
    fs::path img = tmp / "hd.img";
};

TEST_P(FatWrites, SequencesLeaveAVolumeThatFsckAndMtoolsAgreeWith) {
    const Sequence& s = sequences[std::get<1>(GetParam())];
    SCOPED_TRACE(s.what);
    {
        // The inner block ends the DosServices before the outside tools look at the image, so
        // nothing can still be held back or written later.
        DosServices dos;
        ASSERT_EQ(dos.mapDrive('C', img), dosOk);
        ASSERT_EQ(dos.changeDirectory("C:\\"), dosOk);
        ASSERT_TRUE(s.run(dos));
        ASSERT_EQ(dos.commitAll(), dosOk);
    }
    EXPECT_TRUE(fsckPasses(img, medium().offset()));
    Tree want = startTree();
    s.expect(want);
    EXPECT_TRUE(sameTree(imageTree(img, medium().offset()), want));
    // A journal left behind would mean that the commit did not finish its work.
    EXPECT_FALSE(fs::exists(imageJournal(img)));
}

// Seven media times six sequences make 42 tests. The ranges come from the array sizes, so a new
// row in either array is picked up by itself.
INSTANTIATE_TEST_SUITE_P(
    Media, FatWrites,
    ::testing::Combine(::testing::Range(0, static_cast<int>(std::size(media))),
                       ::testing::Range(0, static_cast<int>(std::size(sequences)))),
    sequenceName);

// The root directory has its fixed size: the entry after the last gives DOS's 5; a full
// medium cuts the write short at its last free cluster, and erasing gives the space back.
TEST(FatLimits, FullRootAndFullMedium) {
    TempDir tmp;
    fs::path img = tmp / "small.img";
    ASSERT_TRUE(makeImage(img, 360, {})); // 112 root entries, 1 KB clusters
    {
        DosServices dos;
        ASSERT_EQ(dos.mapDrive('C', img), dosOk);
        int made = 0;
        uint16_t err = dosOk;
        // The bound of 200 ends the loop even if the root never fills up; the check for 112 then
        // fails instead of the test hanging.
        while (err == dosOk && made < 200) {
            err = writeAll(dos, "C:\\F" + std::to_string(made) + ".TXT", "x");
            if (err == dosOk) ++made;
        }
        EXPECT_EQ(err, dosAccessDenied);
        EXPECT_EQ(made, 112);

        std::shared_ptr<Drive> drive = dos.drive('C');
        uint64_t free = drive->mediumFreeBytes().value_or(0);
        // 242 clusters, or 247808 bytes. The create that failed must not have taken a cluster, or
        // the number would be lower.
        EXPECT_EQ(free, (354u - 112u) * 1024u); // 354 clusters, one taken by each file
        // This gives back 12 root entries and 12 clusters, which leaves 254 clusters or 260096
        // bytes free.
        for (int i = 0; i < 12; ++i)
            ASSERT_EQ(dos.erase("C:\\F" + std::to_string(i) + ".TXT"), dosOk);
        free = drive->mediumFreeBytes().value_or(0);
        uint16_t h = 0;
        uint32_t written = 0;
        std::string big = patternBytes(free + 5000, 4);
        ASSERT_EQ(dos.create("C:\\FULL.BIN", h), dosOk);
        // Running out of space is no error to DOS: the call succeeds and the count tells how much
        // fitted, here 5000 bytes less than asked.
        EXPECT_EQ(dos.write(h, big.data(), static_cast<uint32_t>(big.size()), written), dosOk);
        EXPECT_EQ(written, free);
        EXPECT_EQ(dos.write(h, "y", 1, written), dosOk);
        EXPECT_EQ(written, 0u);
        // The fallback of 1 makes the check fail if the drive cannot tell its free space; 0 would
        // hide that.
        EXPECT_EQ(drive->mediumFreeBytes().value_or(1), 0u);
        // The root has 11 entries free by now, so the refusal comes from the lack of a cluster for
        // the folder itself.
        EXPECT_EQ(dos.makeDirectory("C:\\F0DIR"), dosAccessDenied);
        ASSERT_EQ(dos.close(h), dosOk);
        ASSERT_EQ(dos.commitAll(), dosOk);
        Tree tree = imageTree(img);
        // 112 files less the 12 erased, plus FULL.BIN. The count also shows that the refused
        // folder left no entry.
        EXPECT_EQ(tree.size(), 101u);
        EXPECT_TRUE(tree["FULL.BIN"] == big.substr(0, free));
    }
    EXPECT_TRUE(fsckPasses(img));
}

// Entries carry the local date and time of the change; every FAT copy holds the same bytes.
TEST(FatLimits, DatesAndFatCopies) {
    TempDir tmp;
    fs::path img = tmp / "d.img";
    ASSERT_TRUE(makeImage(img, 1440, startFiles));
    std::time_t before = std::time(nullptr);
    {
        // There is no commitAll here: the image read below must hold the changes once the
        // DosServices is gone.
        DosServices dos;
        ASSERT_EQ(dos.mapDrive('C', img), dosOk);
        ASSERT_EQ(writeAll(dos, "C:\\DATED.TXT", patternBytes(9000)), dosOk);
        // Freeing a long chain changes many FAT entries, which gives the comparison of the copies
        // something to find.
        ASSERT_EQ(dos.erase("C:\\BIG.BIN"), dosOk);
    }
    ImageLayout layout(img);
    std::string all = readFile(img);
    // The name is given as a directory entry stores it: eight characters padded with blanks, then
    // three for the extension, without a dot.
    uint64_t entry = layout.rootEntryOffset(img, "DATED   TXT");
    // Offset 0 is the boot sector, so it can never be that of a root entry.
    ASSERT_NE(entry, 0u);
    auto u16 = [&](uint64_t at) {
        // Values are little-endian on the disk. The casts to uint8_t keep a char above 127 from
        // spreading its sign into the other byte.
        return static_cast<uint16_t>(static_cast<uint8_t>(all[at]) |
                                     (static_cast<uint8_t>(all[at + 1]) << 8));
    };
    std::tm tm{};
    localtime_r(&before, &tm);
    // A directory entry holds the time of the last write at byte 22 and its date at byte 24.
    uint16_t date = u16(entry + 24), time = u16(entry + 22);
    // The date packs the years since 1980 into the top 7 bits, the month into 4 and the day into
    // 5: year 44, month 5, day 17 give 44 * 512 + 5 * 32 + 17 = 22705. The C library counts years
    // from 1900 and months from 0, hence the corrections.
    EXPECT_EQ(date >> 9, tm.tm_year + 1900 - 1980);
    EXPECT_EQ((date >> 5) & 15, tm.tm_mon + 1);
    EXPECT_EQ(date & 31, tm.tm_mday);
    // Minutes and seconds are left out, since they may move on between taking `before` and the
    // write.
    EXPECT_EQ(time >> 11, tm.tm_hour);
    // On a FAT12 volume the root directory follows the FATs directly, so the space between the two
    // offsets is both copies and half of it is one.
    uint64_t fatBytes = (layout.rootOffset - layout.fatOffset) / 2;
    EXPECT_TRUE(
        all.compare(layout.fatOffset, fatBytes, all, layout.fatOffset + fatBytes, fatBytes) == 0)
        << "the FAT copies differ";
    EXPECT_TRUE(fsckPasses(img));
}

// Files that other systems gave long names: erasing or renaming one takes its long-name
// pieces with it, so that none is left orphaned.
TEST(FatLimits, LongNamePiecesGoWithTheirEntry) {
    TempDir tmp;
    fs::path img = tmp / "vfat.img", src = tmp / "x";
    ASSERT_TRUE(makeImage(img, 1440, {}));
    writeFile(src, "long");
    ::unsetenv("MTOOLS_NO_VFAT");
    // With the variable unset, mcopy stores these as long names: extra entries in front of a short
    // one such as LONGFI~1.TXT, which is the name the DOS calls below use.
    for (const char* name :
         {"::Long File Name.txt", "::another long one.dat", "::kept long name.bin"})
        ASSERT_TRUE(runTool({"mcopy", "-i", img.string(), src.string(), name}));
    {
        DosServices dos;
        ASSERT_EQ(dos.mapDrive('C', img), dosOk);
        EXPECT_EQ(dos.erase("C:\\LONGFI~1.TXT"), dosOk);
        EXPECT_EQ(dos.rename("C:\\ANOTHE~1.DAT", "C:\\SHORT.DAT"), dosOk);
        ASSERT_EQ(dos.makeDirectory("C:\\SUB"), dosOk);
        // This rename moves the entry to another folder, so the long-name pieces have to go from
        // the root, not from the place where the new entry is.
        EXPECT_EQ(dos.rename("C:\\KEPTLO~1.BIN", "C:\\SUB\\KEPT.BIN"), dosOk);
    }
    EXPECT_TRUE(fsckPasses(img));
    EXPECT_TRUE(
        sameTree(imageTree(img), {{"SHORT.DAT", "long"}, {"SUB/", ""}, {"SUB/KEPT.BIN", "long"}}));
}

// Changes are kept until the commit, which writes them into the image itself (its inode and
// mode stay) and leaves no journal; another program's change to the image wins.
TEST(ImageWorkingCopy, TheImageChangesOnlyAtTheCommit) {
    TempDir tmp;
    fs::path img = tmp / "hd.img";
    ASSERT_TRUE(makeImage(img, 1440, startFiles));
    ::chmod(img.c_str(), 0640);
    struct stat was {};
    ASSERT_EQ(::stat(img.c_str(), &was), 0);
    std::string before = readFile(img);
    std::string error;
    // The test works on the volume directly, without DosServices, so that it decides itself when
    // the commit happens.
    auto volume = FatVolume::open(openImageFile(img, true, error), error);
    ASSERT_TRUE(volume) << error;
    std::unique_ptr<DriveFile> file;
    ASSERT_EQ(volume->create({"NEW.TXT"}, file), dosOk);
    uint32_t written = 0;
    ASSERT_EQ(file->write(0, "new", 3, written), dosOk);
    ASSERT_EQ(file->close(), dosOk);
    // Closing the file is not a commit: the image must still be the same byte for byte.
    EXPECT_TRUE(readFile(img) == before);
    EXPECT_FALSE(fs::exists(imageJournal(img)));
    ASSERT_EQ(volume->commit(), dosOk);
    EXPECT_FALSE(fs::exists(imageJournal(img)));
    struct stat st {};
    ASSERT_EQ(::stat(img.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // The same inode shows that the image was written in place and not replaced by a new file,
    // which would also lose its mode and any hard links.
    EXPECT_EQ(st.st_ino, was.st_ino);
    EXPECT_EQ(imageTree(img)["NEW.TXT"], "new");
    // Changes after a commit reach the image at the next.
    ASSERT_EQ(volume->erase({"NEW.TXT"}), dosOk);
    ASSERT_EQ(volume->commit(), dosOk);
    EXPECT_FALSE(imageTree(img).count("NEW.TXT"));
    EXPECT_TRUE(fsckPasses(img));
}

// A writable diskette's changes reach its image when another diskette takes its place, while
// a file opened before goes on reading the diskette it came from.
TEST(ImageWorkingCopy, ADisketteLeavingItsDriveIsCommitted) {
    TempDir tmp;
    fs::path one = tmp / "one.img", two = tmp / "two.img";
    ASSERT_TRUE(makeImage(one, 720, startFiles));
    ASSERT_TRUE(makeImage(two, 720, {}));
    std::string error;
    DosServices dos;
    ASSERT_EQ(dos.mapDrive('A', FatVolume::open(openImageFile(one, true, error), error)), dosOk);
    ASSERT_EQ(writeAll(dos, "A:\\NEW.TXT", "on disk one"), dosOk);
    uint16_t h = 0;
    // The handle must be opened before the exchange, as it is what still refers to the first
    // diskette afterwards.
    ASSERT_EQ(dos.open("A:\\BIG.BIN", OpenMode::read, h), dosOk);
    EXPECT_FALSE(imageTree(one).count("NEW.TXT"));
    // Mapping the second diskette is what commits the first; nothing here calls commitAll.
    ASSERT_EQ(dos.mapDrive('A', FatVolume::open(openImageFile(two, true, error), error)), dosOk);
    EXPECT_EQ(imageTree(one)["NEW.TXT"], "on disk one");
    EXPECT_FALSE(fs::exists(imageJournal(one)));
    std::string big(70000, '\0');
    uint32_t got = 0;
    EXPECT_EQ(dos.read(h, big.data(), 70000, got), dosOk);
    // BIG.BIN exists on the first diskette alone, since the second was made empty, so these bytes
    // can come from nowhere else.
    EXPECT_TRUE(big == startFiles[1].bytes);
    EXPECT_EQ(dos.close(h), dosOk);
    EXPECT_TRUE(fsckPasses(one));
}

// Another program may write before our first change or between it and the commit. The first case
// must be refused at the create and the second at the commit, and both times the other program's
// file must survive.
TEST(ImageWorkingCopy, AnImageChangedByAnotherProgramIsNotOverwritten) {
    const struct {
        const char* what;
        bool beforeFirstWrite, timeSetBack;
    } cases[] = {
        {"changed before the first write", true, false},
        {"changed after it", false, false},
        {"changed before the first write, its modification time set back", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const bool beforeFirstWrite = c.beforeFirstWrite;
        TempDir tmp;
        fs::path img = tmp / "hd.img";
        ASSERT_TRUE(makeImage(img, 1440, startFiles));
        // Taken before the other program runs, so that its times can be put back in the third
        // case.
        struct stat opened {};
        ASSERT_EQ(::stat(img.c_str(), &opened), 0);
        std::string error;
        auto volume = FatVolume::open(openImageFile(img, true, error), error);
        ASSERT_TRUE(volume) << error;
        std::unique_ptr<DriveFile> file;
        // The assertions inside leave just this lambda, which has to return void for them to
        // compile.
        auto otherProgram = [&] {
            ASSERT_TRUE(fillImage(img, {{"EMU.TXT", "the emulator's"}}));
            if (!c.timeSetBack) return;
            const struct timespec times[2] = {opened.st_atim, opened.st_mtim};
            // With the old modification time restored, a comparison of that time alone would see
            // no change, yet the create must still be refused.
            ASSERT_EQ(::utimensat(AT_FDCWD, img.c_str(), times, 0), 0);
        };
        if (beforeFirstWrite) otherProgram();
        uint16_t err = volume->create({"NEW.TXT"}, file);
        if (!beforeFirstWrite) {
            ASSERT_EQ(err, dosOk);
            otherProgram();
            EXPECT_EQ(volume->commit(), dosAccessDenied);
        } else {
            EXPECT_EQ(err, dosAccessDenied);
        }
        EXPECT_NE(volume->takeProblem().reason.find("changed by another program"),
                  std::string::npos);
        // Destroying the volume must not write the refused change after all, so the image is
        // looked at after this.
        volume.reset();
        Tree tree = imageTree(img);
        EXPECT_EQ(tree["EMU.TXT"], "the emulator's");
        EXPECT_FALSE(tree.count("NEW.TXT"));
        EXPECT_FALSE(fs::exists(imageJournal(img)));
    }
}

// An image file without its owner-write bit is write-protected, also for root (who may write
// any file), as a read-only file in a folder is.
TEST(ImageWorkingCopy, AReadOnlyImageFileStaysWriteProtected) {
    TempDir tmp;
    fs::path img = tmp / "hd.img";
    ASSERT_TRUE(makeImage(img, 1440, startFiles));
    ::chmod(img.c_str(), 0444);
    DosServices dos;
    // Mapping a protected image succeeds; it is the first change that gets refused, before any
    // journal is made.
    ASSERT_EQ(dos.mapDrive('C', img), dosOk);
    uint16_t h = 0;
    EXPECT_EQ(dos.create("C:\\NEW.TXT", h), dosWriteProtected);
    EXPECT_FALSE(fs::exists(imageJournal(img)));
}

// A chain merely longer than its file is no damage (fsck.fat would cut it; DOS leaves it): its
// tail, which no other entry holds, is freed when the file is replaced, and nothing else is
// lost. Damaged volumes are refused for writing (tests/reliability/fat_damage_test.cpp).
TEST(FatDamage, AChainLongerThanItsFileTakesChanges) {
    const std::string other = patternBytes(5000, 3);
    TempDir tmp;
    fs::path img = tmp / "hd.img";
    ASSERT_TRUE(makeImage(img, 20480,
                          {{"KZ/OLD.TXT", "old"}, {"OTHER.BIN", other}, {"KZ.BAT", "hello"}},
                          {"-F", "16"}));
    ImageLayout l(img);
    // The five bytes of KZ.BAT need one cluster, but its chain now goes on to cluster 1000, which
    // the next line marks as the end. The few small files do not reach that far, so the cluster
    // was free.
    l.setFat16(img, l.firstCluster(img, "KZ      BAT"), 1000);
    l.setFat16(img, 1000, 0xFFFF);
    std::string error;
    auto volume = FatVolume::open(openImageFile(img, true, error), error);
    ASSERT_TRUE(volume) << error;
    std::unique_ptr<DriveFile> file;
    uint32_t written = 0;
    // Creating over the file must free both clusters of the old chain. If it went by the length of
    // the file, cluster 1000 would stay taken without an owner and fsck.fat would complain below.
    ASSERT_EQ(volume->create({"KZ.BAT"}, file), dosOk);
    ASSERT_EQ(file->write(0, "new", 3, written), dosOk);
    ASSERT_EQ(file->close(), dosOk);
    ASSERT_EQ(volume->commit(), dosOk);
    EXPECT_TRUE(fsckPasses(img));
    Tree tree = imageTree(img);
    EXPECT_EQ(tree["KZ.BAT"], "new");
    // Freeing the tail must not touch a neighbour's clusters, so the other files are compared as
    // well.
    EXPECT_TRUE(tree["OTHER.BIN"] == other);
    EXPECT_EQ(tree["KZ/OLD.TXT"], "old");
}

} // namespace
