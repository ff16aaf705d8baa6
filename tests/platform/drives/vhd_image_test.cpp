// VHD images: what qemu-img writes reads back as the raw disk; writes keep the format's rules
// (bitmaps, table, footer, its copy, checksums) and qemu-img reads the result; damaged and
// hostile headers and tables are refused with their fault named.
#include <gtest/gtest.h>

#include <set>

#include "fat_image_test.h"
#include "platform/drives/image_file.h"
#include "platform/drives/vhd_image.h"
#include "qemu_fixture.h"
#include "vhd_fixture.h"

using namespace kztest;
using namespace kzvhd;

namespace {

// Built from the iterator range, so zero bytes inside an image survive the conversion to the
// string that writeFile and readFile work with.
std::string asString(const std::vector<uint8_t>& v) {
    return std::string(v.begin(), v.end());
}

TEST(VhdImage, ReadsTheDiskQemuImgWrote) {
    if (!haveQemuImg()) GTEST_SKIP() << "qemu-img (Debian package qemu-utils) is not installed";
    for (const char* subformat : {"fixed", "dynamic"}) {
        SCOPED_TRACE(subformat);
        TempDir t;
        ASSERT_TRUE(makeImage(t / "raw.img", 8192, {{"DATA.BIN", patternBytes(3000000)}}));
        // force_size=on makes qemu-img record the exact size of the raw disk; without it the vpc
        // driver rounds the size to a cylinder/head/sector geometry, and the size comparison below
        // could fail.
        ASSERT_TRUE(runTool({"qemu-img", "convert", "-f", "raw", "-O", "vpc", "-o",
                             std::string("subformat=") + subformat + ",force_size=on",
                             (t / "raw.img").string(), (t / "d.vhd").string()}));
        std::string error;
        auto file = kz::openImageFile(t / "d.vhd", false, error);
        ASSERT_TRUE(file) << error;
        EXPECT_EQ(kz::vhdKindOf(*file),
                  std::string(subformat) == "fixed" ? kz::VhdKind::fixed : kz::VhdKind::dynamic);
        auto disk = kz::openVhd(file, error);
        ASSERT_TRUE(disk) << error;
        std::string raw = readFile(t / "raw.img");
        ASSERT_EQ(disk->size(), raw.size());
        std::string got(raw.size(), '\0');
        ASSERT_EQ(disk->read(0, got.data(), got.size()), kz::dosOk);
        // Compared inside EXPECT_TRUE so that a mismatch does not print both disks in full.
        EXPECT_TRUE(got == raw);
        // The image was opened above with false, and a write through such a disk has to be refused
        // even when it would put back the bytes already there.
        EXPECT_EQ(disk->write(0, got.data(), 512), kz::dosWriteProtected);
    }
}

// A write and whether the model expects its block to be allocated by it.
struct Write {
    uint64_t offset;
    size_t count;
    uint8_t fill; // 0: zeros; else a pattern seeded by it
};

struct WriteCase {
    const char* name;
    VhdLayout layout;
    std::vector<Write> writes;
};

// Zeros are made apart from the patterns because the allocation rule turns on them: a piece of
// zeros may leave a block unallocated, and a pattern may not.
std::vector<uint8_t> bytesFor(const Write& w) {
    if (w.fill == 0) return std::vector<uint8_t>(w.count, 0);
    std::string p = patternBytes(w.count, w.fill);
    return std::vector<uint8_t>(p.begin(), p.end());
}

// The format's rules, checked on the bytes of the file: the footer at the end and its copy at
// the start alike with a right checksum, the disk size and geometry as made, each table entry
// naming a block inside the file, a bitmap bit set exactly for the sectors written, and the
// file as long as its blocks.
void checkRules(const std::vector<uint8_t>& f, const std::vector<uint8_t>& made,
                const std::set<uint64_t>& written) {
    // 2048 bytes are the least a dynamic image can have here: the footer copy (512), the dynamic
    // header (1024) and one more sector for the footer. This has to be an ASSERT, since the
    // pointers below read these ranges unchecked. A fatal failure leaves just this helper; the
    // calling test runs on.
    ASSERT_GE(f.size(), 2048u);
    ASSERT_EQ(f.size() % 512, 0u);
    const uint8_t* footer = f.data() + f.size() - 512;
    EXPECT_EQ(std::memcmp(footer, f.data(), 512), 0) << "footer and its copy differ";
    // An image made by makeVhd with a dynamic layout starts with the footer copy, so its first 512
    // bytes serve as the expected footer. Growing the file moves the footer but must not alter a
    // byte of it.
    EXPECT_EQ(std::memcmp(footer, made.data(), 512), 0) << "the footer changed";
    EXPECT_EQ(be32(footer + 64), vhdChecksum(footer, 512, 64));
    const uint8_t* header = f.data() + 512;
    EXPECT_EQ(be32(header + 36), vhdChecksum(header, 1024, 36));
    EXPECT_EQ(std::memcmp(header, made.data() + 512, 1024), 0) << "the dynamic header changed";
    VhdParts p = vhdParts(f);
    std::set<uint64_t> starts;
    uint64_t blocks = 0;
    for (uint64_t b = 0; b < p.entries; ++b) {
        bool any = false;
        // Looks for a written sector of the disk in this block. With 4096-byte blocks, block 2
        // covers sectors 16 to 23.
        for (uint64_t s = b * p.blockBytes / 512; s < (b + 1) * p.blockBytes / 512; ++s)
            any = any || written.count(s);
        // 0xFFFFFFFF marks a block without storage. Such a block reads as zeros, so the model must
        // have no written sector in it.
        if (p.bat[b] == 0xFFFFFFFF) {
            EXPECT_FALSE(any) << "block " << b << " holds data but has no table entry";
            continue;
        }
        ++blocks;
        // A table entry counts sectors and names the start of the block's bitmap, with the data
        // following it. It is widened first because a 32-bit product would overflow from sector
        // 8388608 (4 GB) on.
        uint64_t start = uint64_t{p.bat[b]} * 512;
        ASSERT_LE(start + p.bitmapBytes + p.blockBytes, f.size() - 512) << "block " << b;
        // made.size() - 512 is where the footer stood before the first write. A new block may
        // begin there, as the footer moves behind it; anything lower belongs to the footer copy,
        // the header or the table.
        EXPECT_GE(start, made.size() - 512) << "block " << b << " lies over the headers";
        EXPECT_TRUE(starts.insert(start).second) << "two entries name one block";
        // Bits past the end of the disk are checked too. A disk of 67072 bytes in 4096-byte blocks
        // has 17 of them, and the last holds 3 sectors of the disk, so its other 5 bits must be
        // clear.
        for (uint64_t i = 0; i < p.blockBytes / 512; ++i) {
            // The highest bit of a bitmap byte stands for the lowest sector: sector 10 of a block
            // is byte 1, mask 0x80 >> 2 = 0x20.
            bool set = (f[start + i / 8] & (0x80 >> (i % 8))) != 0;
            EXPECT_EQ(set, written.count(b * p.blockBytes / 512 + i) == 1)
                << "block " << b << " sector " << i;
        }
        // The bitmap is padded beyond its used bits. A 4096-byte block has 8 sectors and so uses a
        // single byte, and the rest must be zero.
        for (uint64_t i = p.blockBytes / 512 / 8; i < p.bitmapBytes; ++i)
            EXPECT_EQ(f[start + i], 0) << "bitmap padding of block " << b;
    }
    // made.size() already counts the one footer, so growth must be exactly a bitmap and a block's
    // data per table entry in use. Leftover old footers or gaps would show here.
    EXPECT_EQ(f.size(), made.size() + blocks * (p.bitmapBytes + p.blockBytes));
}

TEST(VhdImage, WritesAllocateBlocksAsTheFormatSays) {
    const uint32_t mb = 1u << 20;
    const std::vector<WriteCase> cases = {
        {"2 MB blocks",
         {6 * mb, 2 * mb, vhdDynamic, {}},
         {{100, 10, 1},            // part of a sector in a fresh block
          {511, 2, 2},             // across a sector boundary in an allocated block
          {2 * mb - 700, 1500, 3}, // across a block boundary
          {5 * mb, 4096, 0},       // zeros into a fresh block: no block
          {2 * mb + 4096, 512, 0}, // zeros into an allocated block: a sector holding them
          {6 * mb - 512, 512, 4},  // the last sector
          {100, 10, 5}}},          // over earlier data
        {"4 KB blocks, disk not a whole number of them",
         {65 * 1024 + 512, 4096, vhdDynamic, {}},
         {{0, 65 * 1024 + 512, 6}, {4000, 200, 0}, {65 * 1024, 512, 7}}},
        {"64 KB blocks, one write over many",
         {mb, 65536, vhdDynamic, {}},
         {{1000, 300000, 8}, {300, 1, 9}}},
    };
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> made = makeVhd(c.layout);
        auto file = std::make_shared<GrowingDevice>(made);
        std::string error;
        auto disk = kz::openVhd(file, error);
        ASSERT_TRUE(disk) << error;
        ASSERT_EQ(disk->size(), c.layout.diskBytes);
        std::vector<uint8_t> model(c.layout.diskBytes, 0);
        // Sectors whose bitmap bit must be set. This is kept apart from the allocated blocks
        // because a block can have storage while many of its sectors were never stored.
        std::set<uint64_t> written;
        std::set<uint64_t> allocated;
        for (const Write& w : c.writes) {
            std::vector<uint8_t> bytes = bytesFor(w);
            ASSERT_EQ(disk->write(w.offset, bytes.data(), bytes.size()), kz::dosOk)
                << "write at " << w.offset;
            std::copy(bytes.begin(), bytes.end(), model.begin() + static_cast<long>(w.offset));
            // Per block: a fresh block takes zeros without being allocated.
            for (uint64_t at = w.offset; at < w.offset + w.count;) {
                // A write is split at block boundaries and each piece judged by itself. 1500 bytes
                // at 2 MB - 700 become 700 bytes in block 0 and 800 in block 1.
                uint64_t block = at / c.layout.blockBytes;
                uint64_t end =
                    std::min<uint64_t>(w.offset + w.count, (block + 1) * c.layout.blockBytes);
                bool zeros = std::all_of(bytes.begin() + static_cast<long>(at - w.offset),
                                         bytes.begin() + static_cast<long>(end - w.offset),
                                         [](uint8_t b) { return b == 0; });
                // Zeros count as written once the block has storage, since they may replace
                // earlier data. Order matters: the zeros at 5 MB come while block 2 is unallocated
                // and leave no mark, so when the write to the last sector allocates that block,
                // their bits must still be clear.
                if (!zeros || allocated.count(block)) {
                    allocated.insert(block);
                    // A partly covered sector counts whole. end is exclusive, hence end - 1: two
                    // bytes at 511 mark sectors 0 and 1, while a piece ending exactly on a
                    // boundary does not mark the sector after it.
                    for (uint64_t s = at / 512; s <= (end - 1) / 512; ++s)
                        written.insert(s);
                }
                at = end;
            }
        }
        std::vector<uint8_t> got(model.size());
        ASSERT_EQ(disk->read(0, got.data(), got.size()), kz::dosOk);
        EXPECT_TRUE(got == model) << "the disk does not read back as written";
        // The disk is still open here, so the footer, table and bitmaps must be complete in the
        // file after each write returns, not first when the disk is closed.
        checkRules(file->bytes, made, written);

        // Opened afresh, the disk reads the same; qemu-img reads it so too.
        auto again = kz::openVhd(std::make_shared<GrowingDevice>(file->bytes, false), error);
        ASSERT_TRUE(again) << error;
        ASSERT_EQ(again->read(0, got.data(), got.size()), kz::dosOk);
        EXPECT_TRUE(got == model) << "the disk reopened differs";
        // Without qemu-img just this outside opinion is dropped; the checks against the model have
        // already run.
        if (!haveQemuImg()) continue;
        TempDir t;
        writeFile(t / "d.vhd", asString(file->bytes));
        EXPECT_EQ(qemuInfo(t / "d.vhd", "vpc").format, "vpc");
        EXPECT_EQ(qemuInfo(t / "d.vhd", "vpc").virtualSize, c.layout.diskBytes);
        ASSERT_TRUE(runTool({"qemu-img", "convert", "-f", "vpc", "-O", "raw",
                             (t / "d.vhd").string(), (t / "raw.img").string()}));
        EXPECT_TRUE(readFile(t / "raw.img") == asString(model)) << "qemu-img reads other bytes";
    }
}

TEST(VhdImage, AFixedDiskIsTheBytesBeforeItsFooter) {
    const std::vector<uint8_t> made = makeVhd({1u << 20, 0, vhdFixed, {}});
    auto file = std::make_shared<GrowingDevice>(made);
    std::string error;
    auto disk = kz::openVhd(file, error);
    ASSERT_TRUE(disk) << error;
    ASSERT_EQ(disk->size(), 1u << 20);
    std::string p = patternBytes(1000, 3);
    ASSERT_EQ(disk->write((1u << 20) - 1000, p.data(), p.size()), kz::dosOk);
    // The write before this one ends exactly at the end of the disk and is taken. This one reaches
    // one byte further, into the footer, and must be refused without growing the file.
    EXPECT_EQ(disk->write((1u << 20) - 999, p.data(), p.size()), kz::dosReadFault);
    EXPECT_EQ(file->bytes.size(), made.size());
    EXPECT_EQ(std::memcmp(file->bytes.data() + (1u << 20), made.data() + (1u << 20), 512), 0)
        << "the footer changed";
}

// Turns the bytes of an image into a damaged one.
struct Damage {
    const char* name;
    VhdLayout layout;
    // Takes the whole vector by reference, so a change may also alter the file's length.
    std::function<void(std::vector<uint8_t>&)> change;
    // A part of the expected error text, not the whole of it.
    const char* message;
};

void resealHeader(std::vector<uint8_t>& f) {
    // The dynamic header follows the 512-byte footer copy and keeps its checksum at byte 36.
    // Sealing it again leaves the planted value as the fault to be found, not a wrong checksum.
    putBe(f.data() + 512 + 36, vhdChecksum(f.data() + 512, 1024, 36), 4);
}

void setFooters(std::vector<uint8_t>& f, size_t field, uint64_t v, int bytes) {
    // Both footers get the same value and a fresh checksum, so neither the comparison with the
    // copy nor the checksum hides the fault under test. In a fixed image offset 0 is disk content,
    // and the first pass merely changes data there.
    for (size_t at : {size_t{0}, f.size() - 512}) {
        putBe(f.data() + at + field, v, bytes);
        sealFooter(f.data() + at);
    }
}

TEST(VhdImage, DamagedAndHostileImagesAreRefusedWithTheirFault) {
    const uint32_t mb = 1u << 20;
    const VhdLayout dyn{4 * mb, 2 * mb, vhdDynamic, {}};
    const VhdLayout small{64 * 1024, 4096, vhdDynamic, {}};
    auto header = [](std::vector<uint8_t>& f, size_t field, uint64_t v, int bytes) {
        putBe(f.data() + 512 + field, v, bytes);
        resealHeader(f);
    };
    auto entry = [](std::vector<uint8_t>& f, size_t i, uint32_t v) {
        // The table starts at 1536, after the footer copy and the header. Neither checksum covers
        // it, so nothing needs sealing.
        putBe(f.data() + 1536 + 4 * i, v, 4);
    };
    // Two offsets are chosen for their arithmetic. The one that wraps is 2^64 - 101: adding the
    // header's 1024 bytes in 64 bits gives 923, which would pass for a place inside the file. The
    // table over the footer starts 4 bytes before it, while two entries need 8.
    const std::vector<Damage> cases = {
        {"footer checksum", dyn, [](auto& f) { f[f.size() - 512 + 64] ^= 1; },
         "checksum of its footer is wrong"},
        {"no footer at the end", dyn, [](auto& f) { f[f.size() - 512] = 'X'; },
         "its last sector is no footer"},
        {"copy differs", dyn, [](auto& f) { f[40] ^= 1, sealFooter(f.data()); },
         "copy of its footer at the start differs"},
        {"header checksum", dyn, [](auto& f) { f[512 + 40] ^= 1; },
         "checksum of its dynamic header is wrong"},
        {"header cookie", dyn, [](auto& f) { f[512] = 'X', resealHeader(f); }, "no dynamic header"},
        {"header beyond the file", dyn, [](auto& f) { setFooters(f, 16, 1u << 30, 8); },
         "dynamic header at 1073741824 lies outside"},
        {"header offset wraps", dyn, [](auto& f) { setFooters(f, 16, ~uint64_t{0} - 100, 8); },
         "lies outside the file"},
        {"block size not a power of two", dyn, [&](auto& f) { header(f, 32, 3 * mb, 4); },
         "block size 3145728 is not a power of two"},
        {"block size 1 GB", dyn, [&](auto& f) { header(f, 32, 1u << 30, 4); },
         "block size 1073741824"},
        {"block size 512", dyn, [&](auto& f) { header(f, 32, 512, 4); }, "block size 512"},
        {"too few table entries", dyn, [&](auto& f) { header(f, 28, 1, 4); },
         "1 table entries for a disk of 2 blocks"},
        {"a table of four billion entries", dyn, [&](auto& f) { header(f, 28, 0xFFFFFFFF, 4); },
         "4294967295 table entries"},
        {"table beyond the file", dyn, [&](auto& f) { header(f, 16, 1u << 20, 8); },
         "block allocation table lies outside the file"},
        {"table over the footer", dyn, [&](auto& f) { header(f, 16, f.size() - 512 - 4, 8); },
         "block allocation table lies outside the file"},
        {"block beyond the file", dyn, [&](auto& f) { entry(f, 1, 0x7FFFFFFF); },
         "block 1 at sector 2147483647 lies outside the file"},
        {"block over the table", small,
         [&](auto& f) {
             // The added bytes leave room for a whole block from byte 1536 on, so the entry passes
             // as inside the file and the overlap is what remains to be found. The footer is then
             // put back at the new end from its copy.
             f.resize(f.size() + 8192, 0);
             std::memcpy(f.data() + f.size() - 512, f.data(), 512);
             entry(f, 0, 3); // sector 3: the table itself
         },
         "overlap each other or its headers"},
        {"two entries name one block", small,
         [&](auto& f) {
             // The block takes the old footer's place, as in ordinary growth, and the footer moves
             // behind it. Either entry alone would be valid; naming the same block twice is the
             // fault.
             const size_t at = f.size() - 512;
             f.resize(f.size() + 4096 + 512, 0);
             std::memcpy(f.data() + f.size() - 512, f.data(), 512);
             entry(f, 0, static_cast<uint32_t>(at / 512));
             entry(f, 5, static_cast<uint32_t>(at / 512));
         },
         "overlap each other"},
        {"disk size not whole sectors", dyn, [](auto& f) { setFooters(f, 48, 4 * mb - 1, 8); },
         "is not a whole number of sectors"},
        {"file length not whole sectors", dyn,
         [](auto& f) {
             // Saved before the resize cuts it off. The file ends up 100 bytes longer with a valid
             // footer as its last 512 bytes, so the length is the fault and not a lost footer.
             std::vector<uint8_t> footer(f.end() - 512, f.end());
             f.resize(f.size() - 512 + 100);
             f.insert(f.end(), footer.begin(), footer.end());
         },
         "its length is not a whole number of sectors"},
        {"fixed disk larger than the file",
         {mb, 0, vhdFixed, {}},
         [](auto& f) { setFooters(f, 48, 2 * mb, 8); },
         "disk size 2097152 is not the 1048576 bytes before its footer"},
        {"fixed disk smaller than the file",
         {mb, 0, vhdFixed, {}},
         [](auto& f) { setFooters(f, 48, mb - 512, 8); },
         "disk size 1048064 is not the"},
        {"unknown disk type", dyn, [](auto& f) { setFooters(f, 60, 7, 4); }, "unknown disk type 7"},
        {"format version 2", dyn, [](auto& f) { setFooters(f, 12, 0x00020000, 4); },
         "format version 2"},
        {"differencing",
         {4 * mb, 2 * mb, vhdDifferencing, u"C:\\VMs\\base disk.vhd"},
         [](auto&) {},
         "differencing VHD image, whose sectors partly lie in its parent "
         "\"C:\\VMs\\base disk.vhd\""},
        {"a short file", dyn, [](auto& f) { f.resize(100); }, "no footer"},
        {"an empty file", dyn, [](auto& f) { f.clear(); }, "no footer"},
    };
    for (const Damage& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> f = makeVhd(c.layout);
        c.change(f);
        std::string error;
        auto disk = kz::openVhd(std::make_shared<GrowingDevice>(f), error);
        EXPECT_FALSE(disk);
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        // rfind from position 0 can match just at the start, so this demands that the message
        // begin with the name of the image.
        EXPECT_EQ(error.rfind("test.vhd: ", 0), 0u) << error;
    }
}

// A disk that can take no more blocks says so and keeps what it had.
TEST(VhdImage, AFullHostFileFailsTheWriteAndKeepsTheImage) {
    const std::vector<uint8_t> made = makeVhd({1u << 20, 4096, vhdDynamic, {}});
    auto file = std::make_shared<GrowingDevice>(made);
    // A block needs 4096 bytes of data and its bitmap as well, so 4096 more bytes fall short.
    file->limit = made.size() + 4096; // room for less than one more block
    std::string error;
    auto disk = kz::openVhd(file, error);
    ASSERT_TRUE(disk) << error;
    std::string p = patternBytes(512, 4);
    EXPECT_NE(disk->write(8192, p.data(), p.size()), kz::dosOk);
    EXPECT_NE(disk->takeFailure().find("cannot add a block to the VHD"), std::string::npos);
    VhdParts parts = vhdParts(file->bytes);
    // Offset 8192 in 4096-byte blocks is block 2. Its entry is read from the file's bytes, not
    // through the open disk, so an entry stored ahead of a block that then failed would be seen.
    EXPECT_EQ(parts.bat[2], 0xFFFFFFFF) << "the table names a block never written whole";
    // The buffer starts as 'x', so a read that succeeds without filling it cannot pass for zeros.
    std::string zeros(512, '\0'), got(512, 'x');
    ASSERT_EQ(disk->read(8192, got.data(), got.size()), kz::dosOk);
    EXPECT_EQ(got, zeros);
}

} // namespace
