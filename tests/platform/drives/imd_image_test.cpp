// ImageDisk images decoded into raw images: every sector record kind, the optional maps, and
// damaged images refused with a reason.
#include "platform/drives/imd_image.h"

#include <gtest/gtest.h>

#include <set>

#include "fat_image_test.h"
#include "media_fixture.h"
#include "platform/drives/medium_chain.h"

using namespace kztest;

namespace {

constexpr size_t kSector = 512;

// A 1.44 MB raw image whose sectors differ, with every fourth one a single repeated byte so that
// compressed records occur.
std::string sampleRaw() {
    std::string raw = patternBytes(80 * 2 * 18 * kSector, 7);
    for (size_t s = 0; s < 80 * 2 * 18; s += 4)
        raw.replace(s * kSector, kSector, kSector, static_cast<char>(s));
    return raw;
}

std::shared_ptr<kz::MemoryDevice> decode(const std::string& imd, std::string& error,
                                         uint64_t limit = 2949120) {
    return kz::decodeImd(reinterpret_cast<const uint8_t*>(imd.data()), imd.size(), limit, "t.imd",
                         "t", error);
}

std::string bytesOf(const kz::MemoryDevice& d) {
    return std::string(d.bytes().begin(), d.bytes().end());
}

TEST(ImdImage, TrackLayoutsDecodeToTheRawImage) {
    const std::string raw = sampleRaw();
    struct Case {
        const char* what;
        ImdOptions options;
    };
    ImdOptions interleaved, maps, sizes, plain;
    interleaved.interleave = true;
    maps.cylinderMap = true;
    sizes.variableSizes = true;
    plain.compress = false;
    const Case cases[] = {{"sequential", {}},
                          {"interleaved", interleaved},
                          {"cylinder and head maps", maps},
                          {"sector size table", sizes},
                          {"no compressed records", plain}};
    for (const Case& c : cases) {
        std::string error;
        auto d = decode(writeImd(raw, c.options), error);
        ASSERT_TRUE(d) << c.what << ": " << error;
        EXPECT_EQ(d->size(), raw.size()) << c.what;
        EXPECT_TRUE(bytesOf(*d) == raw) << c.what;
        EXPECT_TRUE(d->readable(0, raw.size())) << c.what;
    }
}

TEST(ImdImage, EverySectorRecordKind) {
    const std::string raw = sampleRaw();
    const size_t target = 37; // holds varied bytes
    struct Case {
        ImdRecord kind;
        bool readable;
        bool compressed;
    };
    const Case cases[] = {
        {imdUnavailable, false, false},
        {imdNormal, true, false},
        {imdCompressed, true, true},
        {imdDeleted, true, false},
        {imdDeletedCompressed, true, true},
        {imdError, false, false},
        {imdErrorCompressed, false, true},
        {imdDeletedError, false, false},
        {imdDeletedErrorCompressed, false, true},
    };
    for (const Case& c : cases) {
        ImdOptions o;
        o.records[target] = c.kind;
        std::string error;
        auto d = decode(writeImd(raw, o), error);
        ASSERT_TRUE(d) << int(c.kind) << ": " << error;
        std::string sector(kSector, '\0');
        uint16_t err = d->read(target * kSector, sector.data(), kSector);
        EXPECT_EQ(err, c.readable ? kz::dosOk : kz::dosReadFault) << int(c.kind);
        if (c.readable) {
            std::string expected = c.compressed ? std::string(kSector, raw[target * kSector])
                                                : raw.substr(target * kSector, kSector);
            EXPECT_TRUE(sector == expected) << int(c.kind);
        }
        // Only the sector itself is unreadable: its neighbours and a read that ends just
        // before it are not.
        std::string around(2 * kSector, '\0');
        EXPECT_EQ(d->read((target - 2) * kSector, around.data(), around.size()), kz::dosOk);
        EXPECT_EQ(d->read((target + 1) * kSector, around.data(), around.size()), kz::dosOk);
        EXPECT_EQ(d->read((target - 1) * kSector, around.data(), around.size()),
                  c.readable ? kz::dosOk : kz::dosReadFault)
            << int(c.kind);
    }
}

TEST(ImdImage, ATrackWithFewerSectorsLeavesTheRestUnreadable) {
    // Three sectors per track, the second track recording only two.
    ImdOptions o;
    o.cylinders = 1;
    o.heads = 2;
    o.sectors = 3;
    std::string imd = writeImd(patternBytes(6 * kSector), o);
    size_t secondTrack = imd.size() - (3 * (1 + kSector) + 3 + 5);
    imd[secondTrack + 3] = 2;              // sector count
    imd.erase(secondTrack + 5 + 2, 1);     // its numbering map: 1, 2
    imd.erase(imd.size() - (1 + kSector)); // its third record
    std::string error;
    auto d = decode(imd, error);
    ASSERT_TRUE(d) << error;
    EXPECT_EQ(d->size(), 6 * kSector);
    EXPECT_TRUE(d->readable(0, 5 * kSector));
    EXPECT_FALSE(d->readable(5 * kSector, 1));
}

// A sector its track does not record leaves its own place unreadable; every other sector
// stays where its number puts it, interleaved or not.
TEST(ImdImage, ASectorMissingFromItsTrackShiftsNoOther) {
    const std::string raw = sampleRaw();
    struct Case {
        const char* what;
        std::set<size_t> omitted;
        bool interleave;
    };
    const Case cases[] = {
        {"the middle of a track", {95}, false},
        {"the middle, interleaved", {95}, true},
        {"the first of a track", {36}, false},
        {"the first, interleaved", {36}, true},
        {"the last of a track", {53}, false},
        {"the first of the first track", {0}, false},
        {"the last of the last track", {80 * 2 * 18 - 1}, false},
        {"two on a track and one on the next", {40, 44, 60}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ImdOptions o;
        o.omitted = c.omitted;
        o.interleave = c.interleave;
        std::string error;
        auto d = decode(writeImd(raw, o), error);
        ASSERT_TRUE(d) << error;
        ASSERT_EQ(d->size(), raw.size());
        for (size_t s = 0; s < 80 * 2 * 18; ++s) {
            const bool gone = c.omitted.count(s) > 0;
            std::string sector(kSector, '\0');
            ASSERT_EQ(d->read(s * kSector, sector.data(), kSector),
                      gone ? kz::dosReadFault : kz::dosOk)
                << "sector " << s;
            if (!gone) {
                ASSERT_TRUE(sector == raw.substr(s * kSector, kSector)) << "sector " << s;
            }
        }
    }
}

TEST(ImdImage, DamagedImagesAreRefusedWithAReason) {
    ImdOptions small;
    small.cylinders = 2;
    const std::string good = writeImd(patternBytes(2 * 2 * 18 * kSector), small);
    const size_t track = good.find('\x1A') + 1;
    auto patched = [&](size_t at, char v) {
        std::string s = good;
        s[at] = v;
        return s;
    };
    struct Case {
        const char* what;
        std::string imd;
        const char* reason;
    };
    const Case cases[] = {
        {"no header", "XYZ " + good.substr(4), "no ImageDisk header"},
        {"no end of comment", good.substr(0, track - 1), "comment has no end mark"},
        {"no track", good.substr(0, track), "holds no track"},
        {"track header cut", good.substr(0, track + 3), "track header is cut short"},
        {"map cut", good.substr(0, track + 10), "sector map is cut short"},
        {"data cut", good.substr(0, good.size() - 100), "cut short"},
        {"unknown mode", patched(track, 6), "recording mode"},
        {"head 2", patched(track + 2, 2), "head 2"},
        {"unknown size code", patched(track + 4, 7), "sector size code"},
        {"unknown record kind", patched(track + 5 + 18, 9), "sector record kind"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(decode(c.imd, error)) << c.what;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": " << error;
    }
    // A raw form larger than a diskette can hold is refused before it is made.
    std::string error;
    EXPECT_FALSE(decode(good, error, 2 * 18 * kSector));
    EXPECT_NE(error.find("exceed"), std::string::npos) << error;
}

// On the diskette's volume, a file over a sector recorded with a data error, or over one its
// track lacks, reads as a fault (DOS error 30) where that sector is touched; the next file,
// on the same track, reads byte for byte.
TEST(ImdImage, AnUnreadableSectorIsAReadFaultOnTheVolumeAndNothingElse) {
    struct Case {
        const char* what;
        bool omit;
    };
    const Case cases[] = {{"recorded with a data error", false}, {"missing from its track", true}};
    // One cluster of two sectors, the second one unreadable; the next file starts on that
    // track, where a missing sector must not move it.
    constexpr size_t damagedSize = 1000, nextSize = 1500;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir t;
        const std::string damaged = patternBytes(damagedSize, 5), next = patternBytes(nextSize, 6);
        ASSERT_TRUE(makeImage(t / "disk.img", 720, {{"DAMAGED.BIN", damaged}, {"NEXT.BIN", next}}));
        const std::string raw = readFile(t / "disk.img");
        const size_t at = raw.find(damaged.substr(kSector, 64)) / kSector; // its second sector
        ASSERT_EQ(raw.find(next.substr(0, 64)) / kSector / 9, at / 9) << "on one track";
        ImdOptions o;
        o.sectors = 9;
        if (c.omit)
            o.omitted = {at};
        else
            o.records[at] = imdErrorCompressed;
        writeFile(t / "disk.imd", writeImd(raw, o));
        std::string error;
        auto d = kz::openDriveSource((t / "disk.imd").string(), 'A', error);
        ASSERT_TRUE(d) << error;
        std::unique_ptr<kz::DriveFile> f;
        ASSERT_EQ(d->open({"DAMAGED.BIN"}, kz::OpenMode::read, f), kz::dosOk);
        std::string buffer(nextSize, '\0');
        uint32_t got = 0;
        EXPECT_EQ(f->read(0, buffer.data(), kSector, got), kz::dosOk);
        EXPECT_TRUE(buffer.substr(0, kSector) == damaged.substr(0, kSector));
        EXPECT_EQ(f->read(0, buffer.data(), damagedSize, got), kz::dosReadFault);
        ASSERT_EQ(d->open({"NEXT.BIN"}, kz::OpenMode::read, f), kz::dosOk);
        ASSERT_EQ(f->read(0, buffer.data(), nextSize, got), kz::dosOk);
        EXPECT_TRUE(buffer.substr(0, got) == next);
    }
}

} // namespace
