// Containers read through libarchive: which members are diskettes, in which order, what is
// left out, and the limits that refuse absurd members.
#include "platform/drives/container.h"

#include <gtest/gtest.h>

#include "fat_image_test.h"
#include "media_fixture.h"

using namespace kztest;
using Kind = ArchiveMember::Kind;

namespace {

// A failed call gives the single entry "(failed)" in place of whatever was collected, so a failure
// can't pass for an empty or partial list in a comparison; the reason stays in `error`.
std::vector<std::string> disketteList(const fs::path& file, std::string& error) {
    std::vector<std::string> members;
    auto c = kz::Container::fromFile(file);
    if (!c->diskettes(members, error)) members.assign(1, "(failed)");
    return members;
}

// The size is 1440 * 1024 = 1474560 bytes, and the bytes 55 AA at offsets 510 and 511 are the boot
// sector signature. With them a member can count as an image by its content even where its
// extension doesn't say so. Different fill characters keep images apart.
std::string imageBytes(char fill) {
    std::string b(1440 * 1024, fill);
    b[510] = '\x55';
    b[511] = '\xAA';
    return b;
}

// Digits compare by value and letters without regard to case. "Disk2.img" and "disk02b.img" tie on
// the number 2, then '.' sorts before 'b'. Plain byte order would put "Disk2.img" before
// "disk1.img" and "disk10.img" before "disk9.IMD".
TEST(Container, NaturalOrder) {
    std::vector<std::string> names = {"disk10.img", "Disk2.img", "disk1.img", "disk02b.img",
                                      "disk9.IMD"};
    std::sort(names.begin(), names.end(), kz::naturalLess);
    EXPECT_EQ(names, (std::vector<std::string>{"disk1.img", "Disk2.img", "disk02b.img", "disk9.IMD",
                                               "disk10.img"}));
}

TEST(Container, DiskettesOfEachKindOfContainer) {
    TempDir t;
    // Members given out of order; the readme beside the images is no diskette.
    const std::vector<ArchiveMember> images = {
        {"SET/disk10.img", imageBytes('a')}, {"SET/disk2.imd", "IMD 1.18: x\x1A"},
        {"SET/disk1.img", imageBytes('b')},  {"SET/README.TXT", "read me"},
        {"SET/disk3.bin", imageBytes('c')}, // an image by its boot sector
    };
    // Natural order again: 1, 2, 3, 10, whatever the extension and whatever the order in the
    // archive. The .imd member holds no more than a header line, so listing must not depend on
    // decoding a whole image.
    const std::vector<std::string> expected = {"SET/disk1.img", "SET/disk2.imd", "SET/disk3.bin",
                                               "SET/disk10.img"};
    for (const char* kind : {"7z", "zip", "tar", "tar.gz"}) {
        // The name says nothing: the content tells what it is.
        fs::path file = t / (std::string("set-") + kind + ".dat");
        ASSERT_TRUE(writeArchive(file, kind, images)) << kind;
        std::string error;
        EXPECT_EQ(disketteList(file, error), expected) << kind << ": " << error;
    }
}

// Members of one solid 7z block, each read on its own after those before it are passed over.
TEST(Container, EveryMemberOfASolid7zReads) {
    TempDir t;
    std::vector<ArchiveMember> members;
    for (int i = 1; i <= 4; ++i) {
        std::string image = imageBytes(static_cast<char>(i));
        // The fill byte and the pattern both depend on i, so bytes taken from a neighbouring
        // member of the block would show up as a difference.
        image.replace(4096, 60000, patternBytes(60000, static_cast<uint32_t>(i)));
        members.push_back({"DISK" + std::to_string(i) + ".IMG", image});
    }
    ASSERT_TRUE(writeArchive(t / "set.7z", "7z", members));
    auto c = kz::Container::fromFile(t / "set.7z");
    for (const ArchiveMember& m : members) {
        std::vector<uint8_t> bytes;
        bool missing = false;
        std::string error;
        // One Container answers all four reads. The limit of 2949120 bytes is twice the size of an
        // image, so it plays no part here.
        ASSERT_TRUE(c->readMember(m.name, 2949120, bytes, missing, error))
            << m.name << ": " << error;
        // Comparing inside EXPECT_TRUE keeps a failure from printing two strings of over a
        // megabyte each.
        EXPECT_TRUE(std::string(bytes.begin(), bytes.end()) == m.bytes) << m.name;
    }
}

TEST(Container, FoldersAndLooseFiles) {
    TempDir t;
    struct Case {
        const char* what;
        std::vector<ArchiveMember> members;
        // A trailing '/' marks a folder that stands for a diskette; "/" alone is the root of the
        // container, used when the files lie loose in it.
        std::vector<std::string> diskettes;
    };
    // Notes beside the folders don't stop the folders from being the set, at the top or inside a
    // wrapper folder. In the "one folder of files" case KZ/SUB is part of the diskette KZ/, not a
    // second one. LOGO.IMG holds only a few bytes of text, so its extension alone must not turn it
    // into an image that displaces the folder DISK1/.
    const Case cases[] = {
        {"top-level folders",
         {{"DISK2/B.TXT", "b"}, {"DISK1/A.TXT", "a"}, {"DISK10/C.TXT", "c"}},
         {"DISK1/", "DISK2/", "DISK10/"}},
        {"folders inside one wrapper folder",
         {{"Product/", "", Kind::folder},
          {"Product/DISK1/A.TXT", "a"},
          {"Product/DISK2/B.TXT", "b"}},
         {"Product/DISK1/", "Product/DISK2/"}},
        {"a readme beside the folders",
         {{"README.TXT", "r"}, {"DISK1/A.TXT", "a"}, {"DISK2/B.TXT", "b"}},
         {"DISK1/", "DISK2/"}},
        {"notes beside the folders inside the wrapper folder",
         {{"Product/README.TXT", "r"},
          {"Product/FILE_ID.DIZ", "d"},
          {"Product/KZ.NFO", "n"},
          {"Product/DISK1/A.TXT", "a"},
          {"Product/DISK2/B.TXT", "b"}},
         {"Product/DISK1/", "Product/DISK2/"}},
        {"one folder of files", {{"KZ/A.TXT", "a"}, {"KZ/SUB/B.TXT", "b"}}, {"KZ/"}},
        {"loose files", {{"A.TXT", "a"}, {"B.TXT", "b"}}, {"/"}},
        {"a picture with an image's extension",
         {{"DISK1/LOGO.IMG", "a picture"}, {"DISK2/B.TXT", "b"}},
         {"DISK1/", "DISK2/"}},
    };
    for (const Case& c : cases) {
        fs::path file = t / "c.zip";
        // Every case uses the same file name, so the archive of the case before goes first. On the
        // first pass there is none, and remove() then just returns false.
        fs::remove(file);
        ASSERT_TRUE(writeArchive(file, "zip", c.members)) << c.what;
        std::string error;
        EXPECT_EQ(disketteList(file, error), c.diskettes) << c.what << ": " << error;
    }
}

TEST(Container, HostileMembersAreLeftOut) {
    TempDir t;
    fs::path file = t / "h.tar";
    ASSERT_TRUE(writeArchive(file, "tar",
                             {{"../evil.img", imageBytes('e')},
                              {"/abs.img", imageBytes('e')},
                              {"DISK1/../../up.img", imageBytes('e')},
                              {"link.img", "/etc/passwd", Kind::symlink},
                              {"hard.img", "disk1.img", Kind::hardlink},
                              {"pipe.img", "", Kind::fifo},
                              {"ctl\x01.img", imageBytes('e')},
                              {"disk1.img", imageBytes('g')}}));
    std::string error;
    // Of the eight members only the last is a regular file with a plain relative name. It also
    // comes after the others, so a rejected member must not end the listing.
    EXPECT_EQ(disketteList(file, error), std::vector<std::string>{"disk1.img"}) << error;
    std::vector<uint8_t> bytes;
    bool missing = false;
    auto c = kz::Container::fromFile(file);
    for (const char* name : {"../evil.img", "/abs.img", "link.img", "hard.img", "pipe.img"}) {
        // Asking by exact name is no way round the listing: a member left out is reported as
        // missing, like a name the archive doesn't have. The limit of 1 << 22 = 4194304 bytes is
        // above the size of an image, so size can't be the reason for the refusal.
        EXPECT_FALSE(c->readMember(name, 1 << 22, bytes, missing, error)) << name;
        EXPECT_TRUE(missing) << name;
    }
}

TEST(Container, FolderFilesInDosForm) {
    TempDir t;
    fs::path file = t / "f.7z";
    ASSERT_TRUE(writeArchive(file, "7z",
                             {{"DISK1/readme.txt", "r"},
                              {"DISK1/Fonts/roman.kzf", "f"},
                              {"DISK1/a long name.txt", "l"},
                              {"DISK1/TOOLONGNAME.TXT", "l"},
                              {"DISK1/longdir name/x.txt", "l"},
                              {"DISK2/other.txt", "o"}}));
    auto c = kz::Container::fromFile(file);
    std::vector<kz::MemoryFile> files;
    std::string error;
    // Names come back in upper case and relative to DISK1. Those that don't fit 8.3 are dropped,
    // not shortened, and the call still succeeds: TOOLONGNAME has 11 characters before the dot,
    // and a folder name that doesn't fit takes the files under it along.
    ASSERT_TRUE(c->readFolder("DISK1", files, error)) << error;
    std::vector<std::string> names;
    for (const auto& f : files) {
        std::string n;
        // The path parts {"FONTS", "ROMAN.KZF"} with the content "f" become "\FONTS\ROMAN.KZF=f",
        // so one comparison covers both path and bytes.
        for (const auto& p : f.path)
            n += "\\" + p;
        names.push_back(n + "=" + std::string(f.bytes->begin(), f.bytes->end()));
    }
    // Sorting keeps the test independent of the order in which readFolder gives the files.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"\\FONTS\\ROMAN.KZF=f", "\\README.TXT=r"}));
    // A folder the archive doesn't have is a failure, not an empty diskette.
    EXPECT_FALSE(c->readFolder("DISK9", files, error));
}

TEST(Container, LimitsRefuseAbsurdMembers) {
    TempDir t;
    fs::path file = t / "big.tar.gz";
    // Compresses to almost nothing: only the limits keep it out of memory.
    ASSERT_TRUE(writeArchive(
        file, "tar.gz",
        {{"disk1.img", std::string(8 << 20, '\0')}, {"DISK2/F.BIN", std::string(3 << 20, 'x')}}));
    auto c = kz::Container::fromFile(file);
    std::vector<uint8_t> bytes;
    bool missing = false;
    std::string error;
    EXPECT_FALSE(c->readMember("disk1.img", 2949120, bytes, missing, error));
    // The member exists but is too large (8388608 bytes against 2949120), and callers can tell
    // that from a name that isn't there.
    EXPECT_FALSE(missing);
    EXPECT_NE(error.find("larger than 2949120 bytes"), std::string::npos) << error;
    // The buffer must stay at 4 MiB or less, which shows that reading stopped near the limit and
    // the 8 MiB weren't unpacked first and measured afterwards.
    EXPECT_LE(bytes.capacity(), 4u << 20);

    kz::ContainerLimits tight;
    tight.folderBytes = 1 << 20;
    // New limits hold for a Container that has already been read from: F.BIN has 3 MiB, and the
    // folder limit is now 1 MiB.
    c->setLimits(tight);
    std::vector<kz::MemoryFile> files;
    EXPECT_FALSE(c->readFolder("DISK2", files, error));
    EXPECT_NE(error.find("larger than"), std::string::npos) << error;
    // The archive has two members, so a limit of one makes even the listing fail.
    tight.entries = 1;
    c->setLimits(tight);
    std::vector<std::string> members;
    EXPECT_FALSE(c->diskettes(members, error));
    EXPECT_NE(error.find("more than 1 members"), std::string::npos) << error;
}

// The container is read through once: what it was then answers every later question, even when
// the file is replaced meanwhile.
TEST(Container, ReadOnceAndKept) {
    TempDir t;
    fs::path file = t / "set.tar.gz";
    ASSERT_TRUE(writeArchive(file, "tar.gz", {{"DISK1/A.TXT", "first"}, {"DISK2/B.TXT", "b"}}));
    auto c = kz::Container::fromFile(file);
    std::vector<std::string> members;
    std::string error;
    ASSERT_TRUE(c->diskettes(members, error)) << error;
    EXPECT_EQ(members, (std::vector<std::string>{"DISK1/", "DISK2/"}));
    // The replacement changes A.TXT and has no DISK2 at all, so either of the reads below would
    // give itself away if it went back to the file.
    ASSERT_TRUE(writeArchive(file, "tar.gz", {{"DISK1/A.TXT", "second"}}));
    std::vector<kz::MemoryFile> files;
    ASSERT_TRUE(c->readFolder("DISK1", files, error)) << error;
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(std::string(files[0].bytes->begin(), files[0].bytes->end()), "first");
    ASSERT_TRUE(c->readFolder("DISK2", files, error)) << error;
}

TEST(Container, WhatIsNoContainer) {
    TempDir t;
    struct Case {
        const char* what;
        std::string bytes;
    };
    // The last two cases start out or look like an archive in part: zero blocks are how a tar
    // ends, and the 7z signature alone doesn't make a container. A refusal must also come with a
    // message.
    const Case cases[] = {
        {"text", "just some words\n"},
        {"empty file", ""},
        {"a tar of no member", std::string(10240, '\0')},
        {"a cut 7z", "7z\xBC\xAF\x27\x1C\x00\x04"},
    };
    for (const Case& c : cases) {
        writeFile(t / "x", c.bytes);
        std::string error;
        EXPECT_FALSE(kz::Container::fromFile(t / "x")->probe(error)) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
    }
    // A damaged member is told when the container is read.
    fs::path file = t / "d.zip";
    ASSERT_TRUE(writeArchive(file, "zip", {{"disk1.img", patternBytes(300000)}}));
    std::string zip = readFile(file);
    // The middle of the file is away from the zip's local header at the start and its directory at
    // the end, so the flipped bits fall in the member's data. The limit below is above its 300000
    // bytes, which leaves the damage as the cause of the failure.
    zip[zip.size() / 2] ^= 0x55;
    writeFile(file, zip);
    std::vector<uint8_t> bytes;
    bool missing = false;
    std::string error;
    auto c = kz::Container::fromFile(file);
    EXPECT_FALSE(c->readMember("disk1.img", 1 << 22, bytes, missing, error));
    EXPECT_NE(error.find("damaged"), std::string::npos) << error;
}

} // namespace
