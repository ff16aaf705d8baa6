// ISO 9660 CD images (written by libarchive) as read-only drives.
#include "platform/drives/iso9660_drive.h"

#include <gtest/gtest.h>

#include "fat_image_test.h"
#include "media_fixture.h"
#include "platform/drives/medium_chain.h"
#include "platform/drives/memory_device.h"

using namespace kztest;

namespace {

// Copies the image's bytes into a memory device and opens the drive on that, so a test can patch a
// copy of the string and open it without another file on disk. On refusal the returned pointer is
// null and the reason is in `error`.
std::shared_ptr<kz::Drive> openIso(const std::string& bytes, std::string& error) {
    auto device = std::make_shared<kz::MemoryDevice>(
        "cd.iso", "cd", std::vector<uint8_t>(bytes.begin(), bytes.end()));
    return kz::Iso9660Drive::open(device, error);
}

// Reads a whole file in one call. `err` takes the code of the open, or of the read if the open
// succeeded, and the result is cut to the count actually read, so a failed open gives an empty
// string.
std::string readAll(kz::Drive& d, const kz::DosPath& path, uint16_t& err) {
    std::unique_ptr<kz::DriveFile> f;
    err = d.open(path, kz::OpenMode::read, f);
    if (err) return {};
    std::string s(f->size(), '\0');
    uint32_t got = 0;
    err = f->read(0, s.data(), static_cast<uint32_t>(s.size()), got);
    s.resize(got);
    return s;
}

// The CD most tests share, with names that need different handling: lower case, no extension, a
// subfolder, an empty folder and one long name that the listing is expected to leave out.
struct CdImage {
    CdImage() {
        // The members are initialized before this body runs, so `t` and `big` are ready here
        // although they are declared below it.
        EXPECT_TRUE(writeArchive(t / "cd.iso", "iso",
                                 {{"README.TXT", "read me"},
                                  {"setup.exe", big},
                                  {"noext", "n"},
                                  {"FONTS/ROMAN.KZF", "roman"},
                                  {"a long file name.txt", "hidden"},
                                  {"EMPTY", "", ArchiveMember::Kind::folder}}));
        bytes = readFile(t / "cd.iso");
    }
    TempDir t;
    // 70000 bytes exceed what 16 bits can count and fill 34 blocks of 2048 plus part of another,
    // so the read must cross many blocks.
    std::string big = patternBytes(70000, 3);
    std::string bytes;
};

TEST(Iso9660Drive, NamesFilesAndLabel) {
    CdImage cd;
    std::string error;
    auto d = openIso(cd.bytes, error);
    ASSERT_TRUE(d) << error;
    EXPECT_EQ(d->label(), "KZCD");
    std::vector<kz::DriveEntry> root;
    ASSERT_EQ(d->list({}, root), kz::dosOk);
    std::vector<std::string> names;
    for (const auto& e : root)
        names.push_back(e.name + (e.directory ? "/" : ""));
    // Sorted so that the comparison does not depend on the order in which the drive lists its
    // entries.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names,
              (std::vector<std::string>{"EMPTY/", "FONTS/", "NOEXT", "README.TXT", "SETUP.EXE"}));
    uint16_t err = 0;
    EXPECT_EQ(readAll(*d, {"README.TXT"}, err), "read me");
    EXPECT_TRUE(readAll(*d, {"SETUP.EXE"}, err) == cd.big);
    EXPECT_EQ(readAll(*d, {"FONTS", "ROMAN.KZF"}, err), "roman");
    EXPECT_EQ(readAll(*d, {"NOEXT"}, err), "n");
    kz::DriveNode node;
    ASSERT_EQ(d->lookup({"FONTS", "ROMAN.KZF"}, node), kz::dosOk);
    EXPECT_TRUE(node.exists && !node.directory && node.readOnly && node.size == 5);
    // Both a missing folder and a file used as a folder give the path error.
    EXPECT_EQ(d->lookup({"NOPE", "X"}, node), kz::dosPathNotFound);
    EXPECT_EQ(d->lookup({"README.TXT", "X"}, node), kz::dosPathNotFound);
    EXPECT_NE(d->fileIdentity({"README.TXT"}), d->fileIdentity({"NOEXT"}));
    EXPECT_EQ(d->fileIdentity({"MISSING"}), "");
}

TEST(Iso9660Drive, ChangesAreRefusedAsOnAWriteProtectedMedium) {
    CdImage cd;
    std::string error;
    auto d = openIso(cd.bytes, error);
    ASSERT_TRUE(d) << error;
    std::unique_ptr<kz::DriveFile> f;
    // Files on a CD carry the read-only attribute, yet a read-write open works as on a
    // write-protected diskette (a program tests a file's presence so); each write fails.
    ASSERT_EQ(d->open({"README.TXT"}, kz::OpenMode::readWrite, f), kz::dosOk);
    // Starts at 1 so that the zero expected below proves the failed write sets the count.
    uint32_t wrote = 1;
    EXPECT_EQ(f->write(0, "x", 1, wrote), kz::dosWriteProtected);
    EXPECT_EQ(wrote, 0u);
    EXPECT_EQ(d->open({"README.TXT"}, kz::OpenMode::write, f), kz::dosWriteProtected);
    EXPECT_EQ(d->create({"NEW.TXT"}, f), kz::dosWriteProtected);
    // An existing name is refused for the file itself, with access denied, while a new name above
    // gets the write-protect error.
    EXPECT_EQ(d->create({"README.TXT"}, f), kz::dosAccessDenied);
    EXPECT_EQ(d->erase({"README.TXT"}), kz::dosAccessDenied);
    EXPECT_EQ(d->makeDirectory({"NEWDIR"}), kz::dosWriteProtected);
    EXPECT_EQ(d->removeDirectory({"EMPTY"}), kz::dosWriteProtected);
    EXPECT_EQ(d->rename({"NOEXT"}, {"OTHER"}), kz::dosWriteProtected);
    // On a handle opened for reading only, the open mode decides the error: access denied, not
    // write-protected as on the read-write handle above.
    ASSERT_EQ(d->open({"NOEXT"}, kz::OpenMode::read, f), kz::dosOk);
    uint32_t written = 1;
    EXPECT_EQ(f->write(0, "x", 1, written), kz::dosAccessDenied);
    EXPECT_EQ(written, 0u);
}

// A directory near the largest taken: every name is found (each lookup reads its directory from
// what was parsed before, not anew), and a subfolder's names stay apart from the root's.
TEST(Iso9660Drive, LargeDirectory) {
    TempDir t;
    std::vector<ArchiveMember> members;
    const int count = 6000;
    for (int i = 0; i < count; ++i)
        members.push_back({"F" + std::to_string(100000 + i) + ".TXT", std::to_string(i)});
    // Shares its name with the root's file number 1, whose content is "1", so a mix-up of the two
    // folders would show in the bytes read.
    members.push_back({"SUB/F100001.TXT", "sub"});
    ASSERT_TRUE(writeArchive(t / "big.iso", "iso", members));
    std::string error;
    auto d = openIso(readFile(t / "big.iso"), error);
    ASSERT_TRUE(d) << error;
    std::vector<kz::DriveEntry> root;
    ASSERT_EQ(d->list({}, root), kz::dosOk);
    // The one extra entry is the folder SUB.
    EXPECT_EQ(root.size(), static_cast<size_t>(count + 1));
    for (int i = 0; i < count; i += 7) {
        uint16_t err = 0;
        ASSERT_EQ(readAll(*d, {"F" + std::to_string(100000 + i) + ".TXT"}, err), std::to_string(i))
            << i;
    }
    uint16_t err = 0;
    EXPECT_EQ(readAll(*d, {"SUB", "F100001.TXT"}, err), "sub");
    kz::DriveNode node;
    // A missing last name is no error: the lookup succeeds and reports that nothing exists. Only a
    // missing folder before it, as below, gives the path error.
    ASSERT_EQ(d->lookup({"F999999.TXT"}, node), kz::dosOk);
    EXPECT_FALSE(node.exists);
    EXPECT_EQ(d->lookup({"F999999", "X"}, node), kz::dosPathNotFound);
}

TEST(Iso9660Drive, DamagedImages) {
    CdImage cd;
    // A file whose extent lies beyond the image reads as a fault.
    std::string bad = cd.bytes;
    size_t at = bad.find("README.TXT;1");
    ASSERT_NE(at, std::string::npos);
    // In an ISO 9660 directory record the name starts at byte 33 and the little-endian extent
    // block number at byte 2, so stepping back 33 from the name finds the record's start.
    size_t record = at - 33;
    bad.replace(record + 2, 4, le32Bytes(0x00FFFFFF));
    std::string error;
    auto d = openIso(bad, error);
    ASSERT_TRUE(d) << error;
    uint16_t err = 0;
    readAll(*d, {"README.TXT"}, err);
    EXPECT_EQ(err, kz::dosReadFault);
    // A root directory beyond the image: the listing fails, nothing is read past its end.
    std::string lost = cd.bytes;
    // Sector 16 holds the primary volume descriptor, with the root's directory record at byte 156.
    // The open still succeeds, so the bad extent shows only when the directory is needed.
    lost.replace(16 * 2048 + 156 + 2, 4, le32Bytes(0x00FFFFFF));
    d = openIso(lost, error);
    ASSERT_TRUE(d) << error;
    std::vector<kz::DriveEntry> entries;
    EXPECT_EQ(d->list({}, entries), kz::dosReadFault);
    kz::DriveNode node;
    EXPECT_EQ(d->lookup({"README.TXT"}, node), kz::dosReadFault);

    struct Case {
        const char* what;
        std::string bytes;
    };
    // The descriptor starts at byte 16 * 2048 = 32768: 20000 bytes end before it, while 40000 zero
    // bytes cover its sector but hold no descriptor.
    const Case cases[] = {
        {"too short", cd.bytes.substr(0, 20000)},
        {"no descriptor", std::string(40000, '\0')},
        {"bad block size",
         [&] {
             std::string s = cd.bytes;
             // Bytes 128 and 129 of the descriptor are the little-endian logical block size, and
             // 3000 is not a power of two.
             s.replace(16 * 2048 + 128, 2, le16Bytes(3000));
             return s;
         }()},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(openIso(c.bytes, error)) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
    }
}

TEST(Iso9660Drive, AsADriveSource) {
    CdImage cd;
    std::string error;
    auto d = kz::openDriveSource((cd.t / "cd.iso").string(), 'D', error);
    ASSERT_TRUE(d) << error;
    EXPECT_EQ(d->label(), "KZCD");
    // The suffix on the path asks for an access mode: writing is refused with a reason, while
    // asking for read-only is accepted.
    EXPECT_FALSE(kz::openDriveSource((cd.t / "cd.iso").string() + ":rw", 'D', error));
    EXPECT_NE(error.find("read-only"), std::string::npos) << error;
    EXPECT_TRUE(kz::openDriveSource((cd.t / "cd.iso").string() + ":ro", 'D', error)) << error;
}

} // namespace
