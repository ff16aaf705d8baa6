/*
 * Checks how a FAT volume inside an image file is opened, read, listed and looked up, and which
 * error comes back when the image is damaged. The tests build an image in a temporary directory,
 * with outside tools or from raw bytes, patch it where the case needs it, and then open it as a
 * volume, through a drive source or through the DOS services. Two helpers carry much of this path:
 * one turns an image path into a volume, the other reads a whole file from it and hands back the
 * DOS error. One list of sample files is shared, and its order and sizes are repeated as literals
 * in the tests. The test that writes commits and releases its volume before it inspects the
 * image's bytes.
 */
#include "platform/drives/fat_volume.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "fat_image_test.h"
#include "platform/dos_services.h"
#include "platform/drives/image_file.h"

using namespace kz;
using namespace kztest;

namespace {

// The files every test volume holds: a small one, an empty one, one that spans many clusters
// and one in a folder.
const std::vector<ImageFile>& volumeFiles() {
    // The tests pick files by position (0 is README.TXT, 2 is BIG.BIN), the listing test expects
    // the root entries in this order, and the sizes 70000 and 3000 are repeated there. A change
    // here must be carried through to them. The list is static, so a reference into it stays valid
    // for the whole run.
    static const std::vector<ImageFile> files = {
        {"README.TXT", "Read me first.\r\n"},
        {"EMPTY.DAT", ""},
        {"BIG.BIN", patternBytes(70000, 7)},
        {"FONTS/KZ.FNT", patternBytes(3000, 9)},
    };
    return files;
}

// Equal contents, or where they first differ (the bytes themselves are too long to print).
::testing::AssertionResult sameBytes(const std::string& got, const std::string& want) {
    if (got == want) return ::testing::AssertionSuccess();
    // The first range ends at the shorter length, so the comparison does not run past the end of
    // `want`. When one string is a prefix of the other the result is the shorter length: "abc"
    // against "abcd" reports position 3.
    size_t at =
        std::mismatch(got.begin(), got.begin() + std::min(got.size(), want.size()), want.begin())
            .first -
        got.begin();
    return ::testing::AssertionFailure()
           << got.size() << " bytes instead of " << want.size() << ", first difference at " << at;
}

// Both steps write to the same `error`, so a caller sees the message of whichever failed. A null
// device ends here, before the volume code is called.
std::shared_ptr<FatVolume> openVolume(const fs::path& img, std::string& error,
                                      bool writable = false) {
    auto device = openImageFile(img, writable, error);
    return device ? FatVolume::open(device, error) : nullptr;
}

// Reads the whole file in one call, with a buffer of the size the open file reports. If opening
// fails, `err` holds the reason and the result is empty, so an empty file can be told from a
// failure only by `err`.
std::string readAll(FatVolume& volume, const DosPath& parts, uint16_t& err) {
    std::unique_ptr<DriveFile> file;
    err = volume.open(parts, OpenMode::read, file);
    if (err) return {};
    std::string out(file->size(), '\0');
    uint32_t got = 0;
    // From here `err` is the result of the read. The text is cut to `got`, so a short read comes
    // back shorter and is not padded with zero bytes.
    err = file->read(0, out.data(), static_cast<uint32_t>(out.size()), got);
    out.resize(got);
    file->close();
    return out;
}

// One disk format to try. `kind` is what the volume must report after opening, which is checked
// separately from the options given to mkfs.
struct VolumeCase {
    const char* what;
    int kilobytes;
    // Empty options mean the tool's own choice for a bare image, but FAT16 with two sectors a
    // cluster for a partitioned one, because the test fills them in.
    std::vector<std::string> mkfsOptions;
    FatVolume::Kind kind;
    // A value other than 0 is also written as the type byte of the table entry, and the volume is
    // then expected at sector 63.
    int partitionType; // 0: no partition table
};

// GoogleTest finds this by its name and parameter type when it prints a failing parameter. Without
// it the struct would be shown as raw bytes.
void PrintTo(const VolumeCase& c, std::ostream* os) {
    *os << c.what;
}

class FatVolumes : public ::testing::TestWithParam<VolumeCase> {};

TEST_P(FatVolumes, FilesReadBackByteForByte) {
    const VolumeCase& t = GetParam();
    TempDir tmp;
    fs::path img = tmp / "disk.img";
    if (t.partitionType)
        ASSERT_TRUE(makePartitionedImage(
            img, t.kilobytes, static_cast<uint8_t>(t.partitionType), volumeFiles(),
            t.mkfsOptions.empty() ? std::vector<std::string>{"-F", "16", "-s", "2"}
                                  : t.mkfsOptions));
    else
        ASSERT_TRUE(makeImage(img, t.kilobytes, volumeFiles(), t.mkfsOptions));
    std::string error;
    auto image = openVolume(img, error);
    ASSERT_TRUE(image) << error;
    EXPECT_EQ(image->kind(), t.kind);
    // A partitioned image has its volume at 63 * 512 = 32256 bytes, a bare one at 0.
    EXPECT_EQ(image->volumeOffset(), t.partitionType ? 63u * 512 : 0u);

    for (const auto& f : volumeFiles()) {
        std::vector<std::string> parts;
        std::string path = f.path;
        // Cuts one folder off the front in each round: "FONTS/KZ.FNT" gives the part "FONTS" and
        // leaves "KZ.FNT", which is added after the loop. A path without a slash skips the loop
        // and becomes the only part.
        for (size_t s; (s = path.find('/')) != std::string::npos; path.erase(0, s + 1))
            parts.push_back(path.substr(0, s));
        parts.push_back(path);
        uint16_t err = 0;
        EXPECT_TRUE(sameBytes(readAll(*image, parts, err), f.bytes)) << f.path;
        EXPECT_EQ(err, dosOk) << f.path;
    }

    // Reads that start and end inside clusters, and reads at and past the end.
    std::unique_ptr<DriveFile> big;
    ASSERT_EQ(image->open({"BIG.BIN"}, OpenMode::read, big), dosOk);
    const std::string& want = volumeFiles()[2].bytes;
    // The offsets are chosen around borders: one byte into the file, the last byte of the first
    // cluster, the last byte of the file, exactly the end, and well past it. Reading at or past
    // the end is not an error; it succeeds with 0 bytes.
    for (uint32_t offset : {1u, image->clusterBytes() - 1, 69999u, 70000u, 80000u}) {
        std::string buf(1500, '\0');
        uint32_t got = 0;
        EXPECT_EQ(big->read(offset, buf.data(), 1500, got), dosOk);
        // The end is tested before the subtraction because the numbers are unsigned: 70000 - 80000
        // would wrap to a huge value and expect 1500 bytes. Offset 69999 expects 1 byte, offset 1
        // the full 1500.
        uint32_t expected = offset >= 70000 ? 0 : std::min(1500u, 70000 - offset);
        ASSERT_EQ(got, expected) << "offset " << offset;
        // substr throws when its start lies beyond the string, so offset 80000 is clamped to
        // 70000, which gives an empty piece.
        EXPECT_TRUE(
            sameBytes(buf.substr(0, got), want.substr(std::min<size_t>(offset, want.size()), got)))
            << "offset " << offset;
    }
}

// The last argument makes `what` the suffix of the test's name, so it must be unique and hold only
// letters, digits and underscores. The case part06fat32 puts a FAT32 volume behind type 06h and
// still expects FAT32: the kind comes from the volume, not from the type byte.
INSTANTIATE_TEST_SUITE_P(
    Sizes, FatVolumes,
    ::testing::Values(VolumeCase{"160k", 160, {}, FatVolume::Kind::fat12, 0},
                      VolumeCase{"180k", 180, {}, FatVolume::Kind::fat12, 0},
                      VolumeCase{"320k", 320, {}, FatVolume::Kind::fat12, 0},
                      VolumeCase{"360k", 360, {}, FatVolume::Kind::fat12, 0},
                      VolumeCase{"720k", 720, {}, FatVolume::Kind::fat12, 0},
                      VolumeCase{"1200k", 1200, {}, FatVolume::Kind::fat12, 0},
                      VolumeCase{"1440k", 1440, {}, FatVolume::Kind::fat12, 0},
                      VolumeCase{"2880k", 2880, {}, FatVolume::Kind::fat12, 0},
                      VolumeCase{"hd16", 16384, {"-F", "16"}, FatVolume::Kind::fat16, 0},
                      VolumeCase{"sectors1k", 1440, {"-S", "1024"}, FatVolume::Kind::fat12, 0},
                      VolumeCase{"part06", 8000, {}, FatVolume::Kind::fat16, 0x06},
                      VolumeCase{"part0e", 8000, {}, FatVolume::Kind::fat16, 0x0E},
                      VolumeCase{"fat32", 40000, {"-F", "32"}, FatVolume::Kind::fat32, 0},
                      VolumeCase{
                          "fat32_4k", 300000, {"-F", "32", "-s", "8"}, FatVolume::Kind::fat32, 0},
                      VolumeCase{"part0b", 40000, {"-F", "32"}, FatVolume::Kind::fat32, 0x0B},
                      VolumeCase{"part0c", 40000, {"-F", "32"}, FatVolume::Kind::fat32, 0x0C},
                      VolumeCase{"part06fat32", 40000, {"-F", "32"}, FatVolume::Kind::fat32, 0x06}),
    [](const auto& info) { return std::string(info.param.what); });

class FatNames : public ::testing::Test {
  protected:
    // A fatal failure here keeps GoogleTest from running the test body, so the tests may use
    // `image` without checking it.
    void SetUp() override {
        ASSERT_TRUE(makeImage(img, 1440, volumeFiles(), {"-n", "KZDISK1"}));
        std::string error;
        image = openVolume(img, error);
        ASSERT_TRUE(image) << error;
    }
    // The order of these members matters: `img` is built from `tmp`, and because members are
    // destroyed in reverse, the volume is released before the directory object goes.
    TempDir tmp;
    fs::path img = tmp / "disk.img";
    std::shared_ptr<FatVolume> image;
};

TEST_F(FatNames, LookupMatchesAsDosDoes) {
    // A missing last part is not an error: the lookup succeeds with `exists` false. Only a missing
    // folder, or a file used as one, on the way there gives the path error.
    struct Case {
        std::vector<std::string> parts;
        uint16_t error;
        bool exists;
        bool directory;
    };
    const Case cases[] = {
        {{}, dosOk, true, true},
        {{"README.TXT"}, dosOk, true, false},
        {{"readme.txt"}, dosOk, true, false},
        {{"FONTS", "KZ.FNT"}, dosOk, true, false},
        {{"FONTS"}, dosOk, true, true},
        {{"NOPE.TXT"}, dosOk, false, false},
        {{"KZDISK1"}, dosOk, false, false}, // the volume label is no file
        {{"NOPE", "X"}, dosPathNotFound, false, false},
        {{"README.TXT", "X"}, dosPathNotFound, false, false},
    };
    for (const auto& t : cases) {
        std::string name;
        for (const auto& p : t.parts)
            name += "\\" + p;
        DriveNode node;
        EXPECT_EQ(image->lookup(t.parts, node), t.error) << name;
        // After an error the node's fields mean nothing to this test, so they are not compared.
        if (t.error) continue;
        EXPECT_EQ(node.exists, t.exists) << name;
        // The directory flag is read only for a node that exists, so a missing name counts as no
        // directory whatever the flag holds.
        EXPECT_EQ(node.exists && node.directory, t.directory) << name;
    }
}

TEST_F(FatNames, ListingShowsFilesAndFoldersOnly) {
    std::vector<DriveEntry> entries;
    ASSERT_EQ(image->list({}, entries), dosOk);
    std::vector<std::string> names;
    for (const auto& e : entries)
        names.push_back(e.name + (e.directory ? "\\" : ""));
    // The order is part of the check: entries come as they lie in the root directory, not sorted.
    // The label KZDISK1 occupies an entry there too, but must be reported by label() alone.
    EXPECT_EQ(names, (std::vector<std::string>{"README.TXT", "EMPTY.DAT", "BIG.BIN", "FONTS\\"}));
    EXPECT_EQ(image->label(), "KZDISK1");
    // The vector still holds the four root entries, so the size of 1 below also shows that a
    // listing replaces what was there.
    ASSERT_EQ(image->list({"FONTS"}, entries), dosOk);
    ASSERT_EQ(entries.size(), 1u); // "." and ".." left out
    EXPECT_EQ(entries[0].name, "KZ.FNT");
    EXPECT_EQ(entries[0].size, 3000u);
}

// Damage done to a good 1.44 MB image, and what opening or reading it must give.
struct Damage {
    const char* what;
    // A plain function pointer, so the lambdas in the table can capture nothing and get all they
    // need from these two arguments. The layout is computed from the image while it is still good.
    void (*apply)(const fs::path& img, const ImageLayout& layout);
    const char* openError; // a piece of the message when the image must be refused
    uint16_t readError;    // else the error of reading BIG.BIN whole (or FONTS\KZ.FNT)
    bool inFolder = false; // read FONTS\KZ.FNT instead of BIG.BIN
};

// Reads the 16-bit little-endian cluster number at byte 26 of the root entry. `name11` is the
// stored form, padded with blanks and without a dot.
uint16_t firstClusterOf(const fs::path& img, const ImageLayout& l, const std::string& name11) {
    std::string all = readFile(img);
    uint64_t at = l.rootEntryOffset(img, name11);
    // The casts to uint8_t come first because char may be signed: a byte of 90h would otherwise
    // widen to a negative number and set all the upper bits.
    return static_cast<uint16_t>(static_cast<uint8_t>(all[at + 26]) |
                                 (static_cast<uint8_t>(all[at + 27]) << 8));
}

// A row either names a piece of the refusal message, and its readError is then not looked at, or
// has a null message and expects the image to open and the read to fail.
const Damage damages[] = {
    {"zeroed boot sector",
     [](const fs::path& img, const ImageLayout&) { patchBytes(img, 0, std::string(512, '\0')); },
     "not a FAT disk image", 0},
    {"odd bytes per sector",
     [](const fs::path& img, const ImageLayout&) { patchBytes(img, 11, le16Bytes(300)); },
     "bytes per sector", 0},
    {"three sectors per cluster",
     [](const fs::path& img, const ImageLayout&) { patchBytes(img, 13, "\x03"); },
     "sectors per cluster", 0},
    {"no FAT",
     [](const fs::path& img, const ImageLayout&) { patchBytes(img, 16, std::string(1, '\0')); },
     "FATs", 0},
    {"FAT32 fields",
     [](const fs::path& img, const ImageLayout&) { patchBytes(img, 22, le16Bytes(0)); },
     "0 sectors per FAT", 0},
    {"volume larger than its FAT can hold",
     [](const fs::path& img, const ImageLayout&) {
         // The 32-bit sector count at byte 32 is used only when the 16-bit one at byte 19 is zero,
         // so both are set. The volume then claims 60000 sectors with a FAT made for 2880.
         patchBytes(img, 19, le16Bytes(0));
         patchBytes(img, 32, le32Bytes(60000));
     },
     "cannot hold", 0},
    {"truncated inside the root directory",
     [](const fs::path& img, const ImageLayout&) { fs::resize_file(img, 8000); }, "ends inside", 0},
    {"empty file", [](const fs::path& img, const ImageLayout&) { fs::resize_file(img, 0); },
     "shorter than one sector", 0},
    {"chain loops back",
     [](const fs::path& img, const ImageLayout& l) {
         // Takes BIG.BIN to lie in consecutive clusters: the fourth one links back to the first,
         // so the walk would repeat the same four for ever if nothing stopped it.
         uint16_t first = firstClusterOf(img, l, "BIG     BIN");
         l.setFat12(img, static_cast<uint16_t>(first + 3), first);
     },
     nullptr, dosReadFault},
    {"chain leaves the volume",
     [](const fs::path& img, const ImageLayout& l) {
         // FF0h lies below FAT12's end marks, which begin at FF8h, and above any cluster that 2880
         // sectors can hold. It is therefore neither an end nor a valid link.
         uint16_t first = firstClusterOf(img, l, "BIG     BIN");
         l.setFat12(img, static_cast<uint16_t>(first + 1), 0xFF0);
     },
     nullptr, dosReadFault},
    {"chain runs into a free cluster",
     [](const fs::path& img, const ImageLayout& l) {
         // Entry value 0 marks a cluster as free. The file's first cluster then leads nowhere,
         // although its 70000 bytes need more.
         uint16_t first = firstClusterOf(img, l, "BIG     BIN");
         l.setFat12(img, first, 0);
     },
     nullptr, dosReadFault},
    {"size beyond the chain",
     [](const fs::path& img, const ImageLayout& l) {
         // 900000 is less than the 1474560 bytes of the whole image, so comparing the size with
         // the volume cannot catch it; the chain has to be found too short.
         patchBytes(img, l.rootEntryOffset(img, "BIG     BIN") + 28, le32Bytes(900000));
     },
     nullptr, dosReadFault},
    {"size beyond the whole volume",
     [](const fs::path& img, const ImageLayout& l) {
         // Close to the 32-bit limit, where rounding up to whole clusters can wrap: with 512-byte
         // clusters, FFFFFFF0h + 511 becomes 495 in 32 bits.
         patchBytes(img, l.rootEntryOffset(img, "BIG     BIN") + 28, le32Bytes(0xFFFFFFF0u));
     },
     nullptr, dosReadFault},
    {"first cluster past the end",
     [](const fs::path& img, const ImageLayout& l) {
         // F00h is 3840, more than the volume's 2880 sectors, so the chain is wrong from its very
         // start.
         patchBytes(img, l.rootEntryOffset(img, "BIG     BIN") + 26, le16Bytes(0xF00));
     },
     nullptr, dosReadFault},
    {"image cut inside the file's clusters",
     [](const fs::path& img, const ImageLayout& l) {
         // The cut falls 1000 bytes after the start of BIG.BIN's first cluster. The boot sector,
         // FATs and root directory lie before it, so the image still opens, and README.TXT must
         // lie before it too, since it is read afterwards.
         uint16_t first = firstClusterOf(img, l, "BIG     BIN");
         fs::resize_file(img, l.clusterOffset(first) + 1000);
     },
     nullptr, dosReadFault},
    {"folder chain loops",
     [](const fs::path& img, const ImageLayout& l) {
         // The folder's cluster links to itself. KZ.FNT is the folder's only file and stands near
         // its start, yet a fault is expected: the damaged chain counts even when the name could
         // be found early.
         uint16_t first = firstClusterOf(img, l, "FONTS      ");
         l.setFat12(img, first, first);
     },
     nullptr, dosReadFault, true},
    {"folder entry points outside",
     [](const fs::path& img, const ImageLayout& l) {
         // FFEh is an end mark, which may close a chain but names no cluster a folder could start
         // in.
         patchBytes(img, l.rootEntryOffset(img, "FONTS      ") + 26, le16Bytes(0xFFE));
     },
     nullptr, dosReadFault, true},
};

TEST(FatDamage, ReportedNeverCrashesOrHangs) {
    for (const auto& d : damages) {
        SCOPED_TRACE(d.what);
        TempDir tmp;
        fs::path img = tmp / "damaged.img";
        ASSERT_TRUE(makeImage(img, 1440, volumeFiles()));
        // The temporary layout is built before `apply` runs, so its offsets are those of the good
        // image even when the damage destroys the boot sector.
        d.apply(img, ImageLayout(img));
        std::string error;
        auto image = openVolume(img, error);
        if (d.openError) {
            EXPECT_FALSE(image);
            // A refusal must name the image as well as the cause, so that the user can tell which
            // drive it concerns.
            EXPECT_NE(error.find(img.string()), std::string::npos) << error;
            EXPECT_NE(error.find(d.openError), std::string::npos) << error;
            continue;
        }
        ASSERT_TRUE(image) << error;
        uint16_t err = 0;
        if (d.inFolder)
            readAll(*image, {"FONTS", "KZ.FNT"}, err);
        else
            readAll(*image, {"BIG.BIN"}, err);
        EXPECT_EQ(err, d.readError);
        // The rest of the volume stays readable.
        EXPECT_EQ(readAll(*image, {"README.TXT"}, err), volumeFiles()[0].bytes);
    }
}

TEST(FatDamage, PartitionTableWithoutFatPartitionIsRefused) {
    TempDir tmp;
    fs::path img = tmp / "linux.img";
    ASSERT_TRUE(makePartitionedImage(img, 8000, 0x83, {}));
    std::string error;
    EXPECT_FALSE(openVolume(img, error));
    EXPECT_NE(error.find("no FAT partition"), std::string::npos) << error;
    // `error` still holds the first message here; the check below passes only if the failed
    // opening of the file puts its own message there.
    EXPECT_FALSE(openVolume(tmp / "missing.img", error));
    EXPECT_NE(error.find("missing.img"), std::string::npos) << error;
}

} // namespace

namespace {

// A small sparse image whose one folder claims every cluster of a 4 GB FAT16 volume: the walk
// stops where DOS's limit of 65,536 entries ends, and the folder reads as damaged.
TEST(FatDamage, AFolderLongerThanDosAllowsIsAReadFault) {
    TempDir tmp;
    fs::path img = tmp / "deep.img";
    // 65524 clusters are the most FAT16 can have. With entries 0 and 1 they need 65526 FAT
    // entries, and 256 sectors hold 65536. The 32 root sectors are the 512 entries of 32 bytes
    // declared below.
    constexpr uint32_t clusters = 65524, fatSectors = 256, rootSectors = 32;
    std::string boot(512, '\0');
    boot.replace(0, 3, "\xEB\x3C\x90");
    boot.replace(11, 2, le16Bytes(512));
    boot[13] = static_cast<char>(128); // 64 KB clusters
    boot.replace(14, 2, le16Bytes(1));
    boot[16] = 1;
    boot.replace(17, 2, le16Bytes(512));
    boot[21] = static_cast<char>(0xF8);
    boot.replace(22, 2, le16Bytes(fatSectors));
    // The total is 1 + 256 + 32 + 65524 * 128 = 8387361 sectors, too many for the 16-bit field at
    // byte 19, which stays zero so that this one counts.
    boot.replace(32, 4, le32Bytes(1 + fatSectors + rootSectors + clusters * 128));
    boot.replace(510, 2, "\x55\xAA");
    std::string fat(fatSectors * 512, '\0');
    // Entries 0 and 1 are reserved: the media byte F8h filled up with ones, then an end mark.
    fat.replace(0, 4, "\xF8\xFF\xFF\xFF");
    // Links each cluster to the next, from 2 up to 65525, which gets the end mark FFFFh. No link
    // is bad or repeated, so only the length of the chain can be at fault.
    for (uint32_t c = 2; c < clusters + 2; ++c)
        fat.replace(2 * c, 2,
                    le16Bytes(c + 1 < clusters + 2 ? static_cast<uint16_t>(c + 1) : 0xFFFF));
    std::string root(rootSectors * 512, '\0');
    root.replace(0, 11, "DEEP       ");
    root[11] = 0x10;
    root.replace(26, 2, le16Bytes(2));
    // Only the 289 sectors of boot record, FAT and root are written; the resize adds the rest as
    // zeros. The folder's first slot thus reads as an end mark, and the fault still has to come
    // from the chain. At 2048 entries a cluster, 65536 entries are reached after 32 clusters.
    writeFile(img, boot + fat + root);
    fs::resize_file(img,
                    (1 + fatSectors + rootSectors + static_cast<uint64_t>(clusters) * 128) * 512);

    DosServices dos;
    ASSERT_EQ(dos.mapDrive('A', img), dosOk);
    ResolvedName r;
    EXPECT_EQ(dos.resolve("A:\\DEEP\\KZ.EXE", r), dosReadFault);
    // Changing to the folder succeeds because its own entry in the root is sound. The fault is due
    // only when something is sought inside it, as the open through the current directory then
    // shows.
    EXPECT_EQ(dos.changeDirectory("A:\\DEEP"), dosOk);
    uint16_t h = 0;
    EXPECT_EQ(dos.open("KZ.EXE", OpenMode::read, h), dosReadFault);
    std::vector<DriveEntry> entries;
    EXPECT_EQ(dos.drive('A')->list({"DEEP"}, entries), dosReadFault);
}

} // namespace

namespace {

// The label is the root directory's label entry, else the boot sector's ("NO NAME" is none).
TEST(FatLabel, FromTheRootEntryElseTheBootSector) {
    struct Case {
        const char* what;
        std::vector<std::string> mkfs;
        bool dropRootEntry;
        const char* label;
    };
    const Case cases[] = {
        {"both", {"-n", "KZDISK2"}, false, "KZDISK2"},
        {"boot sector only", {"-n", "KZDISK2"}, true, "KZDISK2"},
        {"none", {}, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir tmp;
        fs::path img = tmp / "l.img";
        ASSERT_TRUE(makeImage(img, 720, {{"A.TXT", "a"}}, c.mkfs));
        if (c.dropRootEntry) {
            ImageLayout l(img);
            uint64_t at = l.rootEntryOffset(img, "KZDISK2    ");
            // Offset 0 is the boot sector and no place for a root entry. Patching there would
            // spoil the volume instead of deleting the label.
            ASSERT_NE(at, 0u);
            // E5h as the first byte marks an entry as deleted. The copy of the label in the boot
            // sector is left as it was.
            patchBytes(img, at, "\xE5");
        }
        std::string error;
        auto volume = openVolume(img, error);
        ASSERT_TRUE(volume) << error;
        EXPECT_EQ(volume->label(), c.label);
    }
}

} // namespace

namespace {

// Each rule of FAT names, on entries written byte by byte into the root directory (as another
// system may have left them) and on names given to the volume's services.
TEST(FatNameRules, StoredNamesAndGivenNames) {
    TempDir tmp;
    fs::path img = tmp / "names.img";
    ASSERT_TRUE(makeImage(img, 720, {{"A.TXT", "a"}}));
    const ImageLayout l(img);
    // Overwrites root slot `i` with a bare entry: name and attributes, with size and first cluster
    // zero. Slot 0 belongs to A.TXT, so the calls begin at 1.
    auto slot = [&](int i, const std::string& name11, uint8_t attributes) {
        std::string e(32, '\0');
        e.replace(0, 11, name11);
        e[11] = static_cast<char>(attributes);
        patchBytes(img, l.rootOffset + 32u * i, e);
    };
    slot(1, "\x05SIG    TXT", 0x20); // a name whose first byte is E5h
    // E5h at the start would mean a deleted entry, so such a name is stored with 05h instead. In
    // these literals the letter after a hex escape must not be a hex digit, or the compiler would
    // take it into the number.
    slot(2, "lower   txt", 0x20);    // stored in lower case by another system
    slot(3, "\xE5GONE   TXT", 0x20); // deleted
    slot(4, "LFNPIECEA  ", 0x0F);    // a piece of a long name
    slot(5, "NOEXT      ", 0x20);
    slot(6, "        TXT", 0x20); // a blank base name
    // A first byte of 0 ends the directory, so the valid entry in slot 8 must stay unseen.
    slot(7, std::string(11, '\0'), 0);
    slot(8, "AFTER   TXT", 0x20); // after the end mark: never read

    std::string error;
    auto volume = openVolume(img, error, true);
    ASSERT_TRUE(volume) << error;
    std::vector<DriveEntry> entries;
    ASSERT_EQ(volume->list({}, entries), dosOk);
    std::vector<std::string> names;
    for (const auto& e : entries)
        names.push_back(e.name);
    // Of the written slots only 1, 2 and 5 appear: 05h comes back as E5h, lower case is raised,
    // and the deleted, long-name and blank-base entries are left out.
    EXPECT_EQ(names, (std::vector<std::string>{"A.TXT", "\xE5SIG.TXT", "LOWER.TXT", "NOEXT"}));

    struct Lookup {
        std::string name;
        bool exists;
    };
    const Lookup lookups[] = {
        {"\xE5SIG.TXT", true}, {"\x05SIG.TXT", false}, {"lower.txt", true},
        {"LOWER.TXT", true},   {"LFNPIECE.A", false},  {"NOEXT", true},
        {"NOEXT.", true},      {"AFTER.TXT", false},   {"GONE.TXT", false},
    };
    for (const auto& t : lookups) {
        DriveNode node;
        // A name that matches nothing is still dosOk, even one with a control character. Giving
        // the stored byte 05h does not find the file; only E5h does.
        EXPECT_EQ(volume->lookup({t.name}, node), dosOk) << t.name;
        EXPECT_EQ(node.exists, t.exists) << t.name;
    }

    // Names given to create: stored upper case, E5h written as 05h, and what is no 8.3 name
    // (nor a name DOS can hold) refused with error 3.
    struct Create {
        std::string name;
        uint16_t error;
        std::string stored; // the 11 bytes of the new entry
    };
    const Create creates[] = {
        {"new.txt", dosOk, "NEW     TXT"},      {"\xE5NEW.TXT", dosOk, "\x05NEW    TXT"},
        {"EIGHTCHR.EXT", dosOk, "EIGHTCHREXT"}, {"NOEXT2", dosOk, "NOEXT2     "},
        {"NINECHARS.TXT", dosPathNotFound, ""}, {"A.TXTX", dosPathNotFound, ""},
        {"A.B.C", dosPathNotFound, ""},         {".TXT", dosPathNotFound, ""},
        {"A\x01.TXT", dosPathNotFound, ""},     {"A.T\x1F", dosPathNotFound, ""},
    };
    for (const auto& t : creates) {
        std::unique_ptr<DriveFile> file;
        EXPECT_EQ(volume->create({t.name}, file), t.error) << t.name;
        // A refused name leaves the pointer null, so there is something to close only after a
        // success.
        if (file) file->close();
    }
    // The check below reads the image file itself and not the volume, so the changes are committed
    // and the volume released first.
    ASSERT_EQ(volume->commit(), dosOk);
    volume.reset();
    const std::string root = readFile(img).substr(l.rootOffset, l.rootBytes);
    for (const auto& t : creates) {
        // Searching for an empty string always succeeds, so the refused names would pass without
        // testing anything.
        if (t.stored.empty()) continue;
        EXPECT_NE(root.find(t.stored), std::string::npos) << t.name;
    }
    // Renaming and making a directory take the same rules.
    volume = openVolume(img, error, true);
    ASSERT_TRUE(volume) << error;
    // The refused rename must leave NEW.TXT as it was, because the rename two lines further down
    // needs it.
    EXPECT_EQ(volume->rename({"NEW.TXT"}, {"TOOLONGNAME"}), dosPathNotFound);
    EXPECT_EQ(volume->makeDirectory({"A.B.C"}), dosPathNotFound);
    EXPECT_EQ(volume->rename({"NEW.TXT"}, {"\xE5REN.TXT"}), dosOk);
    DriveNode node;
    EXPECT_EQ(volume->lookup({"\xE5REN.TXT"}, node), dosOk);
    EXPECT_TRUE(node.exists);
    ASSERT_EQ(volume->commit(), dosOk);
    volume.reset();
    EXPECT_NE(readFile(img).substr(l.rootOffset, l.rootBytes).find("\x05REN    TXT"),
              std::string::npos);
}

} // namespace

#include "platform/drives/medium_chain.h"

namespace {

// A disk of four kinds of entry: partition 1 FAT16, partition 2 Linux data, partition 3 an
// extended one holding logical partitions 5 (FAT12) and 6 (FAT16, type 0Eh). Each FAT volume
// holds a file named after its partition.
struct PartitionedDisk {
    // All positions are absolute sectors: partition 2 starts at 18432, the extended one at 20480,
    // partition 5 at 20482, the second record at 23362 and partition 6 at 23364. The last sector
    // of partition 6 is also the last of the extended partition and of the image.
    static constexpr uint32_t p1 = 2048, p1Sectors = 16384; // 8 MB
    static constexpr uint32_t p2 = p1 + p1Sectors, p2Sectors = 2048;
    static constexpr uint32_t ext = p2 + p2Sectors, extSectors = 2 + 2880 + 2 + 16384;
    static constexpr uint32_t ebr5 = ext, l5 = ebr5 + 2, ebr6 = l5 + 2880, l6 = ebr6 + 2;

    // The order matters: the file must have its full size before it is patched, and mkfs.fat and
    // the copying of files then work inside it at the given offsets.
    explicit PartitionedDisk(const fs::path& img) : img(img) {
        writeFile(img, std::string(static_cast<size_t>(ext + extSectors) * 512, '\0'));
        entry(0, 0, 0x06, p1, p1Sectors);
        entry(0, 1, 0x83, p2, p2Sectors);
        entry(0, 2, 0x05, ext, extSectors);
        // The two entries of an extended record count from different places. The logical volume is
        // given relative to this record (20482 - 20480 = 2), the next record relative to the start
        // of the extended partition (23362 - 20480 = 2882).
        entry(ebr5, 0, 0x01, l5 - ebr5, 2880);
        entry(ebr5, 1, 0x05, ebr6 - ext, 2 + 16384);
        // The second entry of this record stays zero, which ends the chain. The test of damaged
        // chains writes its bad link there.
        entry(ebr6, 0, 0x0E, l6 - ebr6, 16384);
        patchBytes(img, static_cast<uint64_t>(p2) * 512, patternBytes(p2Sectors * 512, 8));
        format(p1, p1Sectors, {"-F", "16", "-s", "2"}, "ONE.TXT");
        format(l5, 2880, {"-F", "12"}, "FIVE.TXT");
        format(l6, 16384, {"-F", "16", "-s", "2"}, "SIX.TXT");
    }
    // Entry `i` of the boot record at sector `record`.
    void entry(uint32_t record, int i, uint8_t type, uint32_t first, uint32_t count) const {
        std::string e(16, '\0');
        e[4] = static_cast<char>(type);
        e.replace(8, 4, le32Bytes(first));
        e.replace(12, 4, le32Bytes(count));
        // The table starts at byte 446 of the record, 16 bytes an entry. The signature is written
        // again with every entry, so a record becomes valid with its first one.
        patchBytes(img, uint64_t{record} * 512 + 446 + 16u * i, e);
        patchBytes(img, uint64_t{record} * 512 + 510, "\x55\xAA");
    }
    void format(uint32_t at, uint32_t sectors, std::vector<std::string> options,
                const std::string& file) const {
        std::vector<std::string> argv = {"mkfs.fat", "--invariant"};
        argv.insert(argv.end(), options.begin(), options.end());
        // Three units meet here: the offset of mkfs.fat is in sectors, its size in blocks of 1024
        // bytes (hence half the sectors), and the offset for filling the volume in bytes.
        argv.insert(argv.end(),
                    {"--offset=" + std::to_string(at), img.string(), std::to_string(sectors / 2)});
        EXPECT_TRUE(runTool(argv));
        // The file's content is its own name, so reading it back also proves which volume was
        // opened.
        EXPECT_TRUE(fillImage(img, {{file, file}}, uint64_t{at} * 512));
    }
    fs::path img;
};

TEST(FatPartitions, ByNumberPrimaryAndLogical) {
    TempDir tmp;
    PartitionedDisk disk(tmp / "hd.img");
    struct Case {
        // 0 stands for no choice and gives the first FAT partition. Logical partitions count from
        // 5 however many primary entries are in use, and the extended one takes slot 3 without
        // being offered as a partition.
        int partition;
        const char* file;  // the file the volume holds, or
        const char* error; // a piece of the refusal
    };
    const Case cases[] = {
        {0, "ONE.TXT", nullptr},
        {1, "ONE.TXT", nullptr},
        {2, nullptr, "partition 2 is of type 83h, not a FAT partition"},
        {3, nullptr, "the disk has no partition 3 (it has 1, 2, 5, 6)"},
        {4, nullptr, "no partition 4"},
        {5, "FIVE.TXT", nullptr},
        {6, "SIX.TXT", nullptr},
        {7, nullptr, "no partition 7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("partition " + std::to_string(c.partition));
        std::string error;
        auto volume = FatVolume::open(openImageFile(disk.img, false, error), error, c.partition);
        if (c.error) {
            EXPECT_FALSE(volume);
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
            continue;
        }
        ASSERT_TRUE(volume) << error;
        uint16_t err = 0;
        EXPECT_EQ(readAll(*volume, {c.file}, err), c.file);
    }

    // The same through a drive source: "@N", before ":ro"; a file whose own name ends in "@5"
    // is that file.
    std::string error;
    auto drive = openDriveSource(disk.img.string() + "@5:ro", 'C', error);
    ASSERT_TRUE(drive) << error;
    DriveNode node;
    EXPECT_EQ(drive->lookup({"FIVE.TXT"}, node), dosOk);
    EXPECT_TRUE(node.exists);
    // The three refusals differ: "@2" exists but is no FAT partition, and "@0" is turned down as a
    // number although 0 means no choice when the volume is opened directly.
    EXPECT_FALSE(openDriveSource(disk.img.string() + "@2", 'C', error));
    EXPECT_NE(error.find("type 83h"), std::string::npos) << error;
    EXPECT_FALSE(openDriveSource(disk.img.string() + "@0", 'C', error));
    EXPECT_NE(error.find("numbered from 1"), std::string::npos) << error;
    // An existing file with this very name takes precedence over reading "@5" as a partition. The
    // file is a bare diskette image, so a partition 5 could not be found in it.
    const fs::path named = tmp / "disk.img@5";
    ASSERT_TRUE(makeImage(named, 720, {{"NAMED.TXT", "n"}}));
    drive = openDriveSource(named.string(), 'A', error);
    ASSERT_TRUE(drive) << error;
    EXPECT_EQ(drive->lookup({"NAMED.TXT"}, node), dosOk);
    EXPECT_TRUE(node.exists);
}

// The chain of extended records, made to loop or to leave its partition: the walk ends there,
// the partitions found before it open, and asking for one after it names why it ends.
TEST(FatPartitions, ALoopingOrStrayExtendedChainIsWalkedSafely) {
    struct Case {
        const char* what;
        uint32_t next; // where partition 6's record says the next one lies (from the extended)
        const char* problem;
    };
    // Counted from sector 20480, these links lead to the first record, to partition 6's own record
    // at 23362, ten sectors past the end of the extended partition, and to sector 20580, which
    // lies inside partition 5 and holds no record.
    const Case cases[] = {
        {"back to the first record", 0, "loops or leaves its partition"},
        {"to itself", PartitionedDisk::ebr6 - PartitionedDisk::ext, "loops"},
        {"past the extended partition", PartitionedDisk::extSectors + 10, "leaves its partition"},
        {"to a sector without a record", 100, "no extended partition record at sector"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir tmp;
        PartitionedDisk disk(tmp / "hd.img");
        disk.entry(PartitionedDisk::ebr6, 1, 0x05, c.next, 2);
        std::string error;
        // Partition 6 is described by the record that carries the bad link, so it must still open.
        // Asking for 9 forces the walk past that link, and the message must then give both the
        // missing number and the reason.
        auto volume = FatVolume::open(openImageFile(disk.img, false, error), error, 6);
        ASSERT_TRUE(volume) << error;
        volume = FatVolume::open(openImageFile(disk.img, false, error), error, 9);
        EXPECT_FALSE(volume);
        EXPECT_NE(error.find("no partition 9"), std::string::npos) << error;
        EXPECT_NE(error.find(c.problem), std::string::npos) << error;
    }
}

// A table entry of no sectors gives its volume no room, however much its boot sector claims.
TEST(FatPartitions, AnEntryOfNoSectorsIsRefused) {
    TempDir tmp;
    const fs::path img = tmp / "hd.img";
    ASSERT_TRUE(makePartitionedImage(img, 8000, 0x06, {{"A.TXT", "a"}}));
    // Byte 12 of a table entry is its sector count. The boot sector inside the partition still
    // claims the full size, so the table's limit has to win.
    patchBytes(img, 446 + 12, le32Bytes(0));
    std::string error;
    EXPECT_FALSE(FatVolume::open(openImageFile(img, false, error), error));
    EXPECT_NE(error.find("partition 1 is not a usable FAT volume: its table entry gives it no "
                         "sectors"),
              std::string::npos)
        << error;
}

TEST(FatPartitions, AGptDiskSaysSo) {
    TempDir tmp;
    const fs::path img = tmp / "gpt.img";
    writeFile(img, std::string(64 * 512, '\0'));
    std::string e(16, '\0');
    // Type EEh is the protective entry of a GPT disk. It covers everything after sector 0, here 63
    // of the 64 sectors, and the GPT header with its signature "EFI PART" begins in sector 1, at
    // byte 512.
    e[4] = static_cast<char>(0xEE);
    e.replace(8, 4, le32Bytes(1));
    e.replace(12, 4, le32Bytes(63));
    patchBytes(img, 446, e);
    patchBytes(img, 510, "\x55\xAA");
    patchBytes(img, 512, "EFI PART");
    std::string error;
    EXPECT_FALSE(FatVolume::open(openImageFile(img, false, error), error));
    EXPECT_NE(error.find(img.string() + ": a GPT disk"), std::string::npos) << error;
}

} // namespace
