// What a drive letter can be given: the source syntax, each kind of medium opened through it,
// and a container standing for a diskette set on the command line and in key scripts.
#include "platform/drives/medium_chain.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "fat_image_test.h"
#include "image_journal_fixture.h"
#include "media_fixture.h"
#include "platform/launch_options.h"
#include "platform/machine.h"
#include "platform/platform_services.h"
#include "platform/scripting/key_script.h"
#include "qemu_fixture.h"
#include "vhd_fixture.h"

using namespace kztest;
using Access = kz::DriveReference::Access;

namespace {

std::string readAll(kz::Drive& d, const kz::DosPath& path) {
    std::unique_ptr<kz::DriveFile> f;
    if (d.open(path, kz::OpenMode::read, f)) return "(cannot open)";
    std::string s(f->size(), '\0');
    uint32_t got = 0;
    if (f->read(0, s.data(), static_cast<uint32_t>(s.size()), got)) return "(read fault)";
    return s.substr(0, got);
}

// A tar.gz of a small diskette folder and one member of `size` zero bytes, written piece by
// piece: it compresses to almost nothing.
void writeZeroMemberTarGz(const fs::path& path, const std::string& name, uint64_t size) {
    archive* a = archive_write_new();
    archive_write_set_format_pax_restricted(a);
    archive_write_add_filter_gzip(a);
    ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK);
    auto add = [&](const std::string& member, uint64_t bytes, char fill) {
        archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, member.c_str());
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, 0644);
        archive_entry_set_size(e, static_cast<la_int64_t>(bytes));
        archive_write_header(a, e);
        std::string chunk(1 << 20, fill);
        for (uint64_t left = bytes; left > 0;) {
            size_t n = static_cast<size_t>(std::min<uint64_t>(left, chunk.size()));
            archive_write_data(a, chunk.data(), n);
            left -= n;
        }
        archive_entry_free(e);
    };
    add("DISK1/SETUP.EXE", 5, 's');
    add(name, size, '\0');
    archive_write_close(a);
    archive_write_free(a);
}

// A folder, a diskette image, its ImageDisk form, and a 7z of both and of a folder.
struct Media {
    Media() {
        fs::create_directories(t / "dir");
        EXPECT_TRUE(
            makeImage(t / "disk.img", 360, {{"A.TXT", "from the image"}}, {"-n", "KZLABEL"}));
        raw = readFile(t / "disk.img");
        ImdOptions o;
        o.cylinders = 40;
        o.sectors = 9;
        writeFile(t / "disk.imd", writeImd(raw, o));
        EXPECT_TRUE(writeArchive(
            t / "set.7z", "7z",
            {{"disk10.img", raw}, {"disk2.imd", readFile(t / "disk.imd")}, {"disk1.img", raw}}));
        EXPECT_TRUE(writeArchive(t / "folders.zip", "zip",
                                 {{"DISK1/SETUP.EXE", "setup"}, {"DISK2/KZ2.PRG", "two"}}));
    }
    std::string path(const std::string& name) const { return (t / name).string(); }
    TempDir t;
    std::string raw;
};

TEST(DriveSource, Syntax) {
    Media m;
    writeFile(m.t / "odd:name.img", m.raw);
    struct Case {
        std::string source;
        std::string path, member;
        Access access;
    };
    const Case cases[] = {
        {m.path("dir"), m.path("dir"), "", Access::byDefault},
        {m.path("disk.img"), m.path("disk.img"), "", Access::byDefault},
        {m.path("disk.img:rw"), m.path("disk.img"), "", Access::readWrite},
        {m.path("disk.img:ro"), m.path("disk.img"), "", Access::readOnly},
        {m.path("set.7z:disk2.imd"), m.path("set.7z"), "disk2.imd", Access::byDefault},
        {m.path("set.7z:sub/disk2.imd:ro"), m.path("set.7z"), "sub/disk2.imd", Access::readOnly},
        // A host path that exists as given wins over every reading of its ':'.
        {m.path("odd:name.img"), m.path("odd:name.img"), "", Access::byDefault},
        {m.path("odd:name.img:ro"), m.path("odd:name.img"), "", Access::readOnly},
    };
    for (const Case& c : cases) {
        kz::DriveReference ref;
        std::string error;
        ASSERT_TRUE(kz::parseDriveSource(c.source, ref, error)) << c.source << ": " << error;
        EXPECT_EQ(ref.path, c.path) << c.source;
        EXPECT_EQ(ref.member, c.member) << c.source;
        EXPECT_EQ(ref.access, c.access) << c.source;
    }
    for (const std::string& bad : {m.path("missing.img"), m.path("set.7z:"), m.path("dir:x"),
                                   std::string("C:\\DOS\\DISK.IMG")}) {
        kz::DriveReference ref;
        std::string error;
        bool parsed = kz::parseDriveSource(bad, ref, error);
        std::string why;
        EXPECT_FALSE(parsed && kz::openDriveSource(bad, 'A', why)) << bad;
    }
}

TEST(DriveSource, EachKindOfMediumOpens) {
    Media m;
    struct Case {
        std::string source;
        kz::DosPath file;
        std::string bytes;
        std::string label;
    };
    const Case cases[] = {
        {m.path("disk.img"), {"A.TXT"}, "from the image", ""},
        {m.path("disk.imd"), {"A.TXT"}, "from the image", ""},
        {m.path("set.7z:disk2.imd"), {"A.TXT"}, "from the image", ""},
        {m.path("set.7z:disk10.img"), {"A.TXT"}, "from the image", ""},
        {m.path("set.7z"), {"A.TXT"}, "from the image", ""}, // its first diskette
        {m.path("folders.zip:DISK2"), {"KZ2.PRG"}, "two", ""},
        {m.path("folders.zip"), {"SETUP.EXE"}, "setup", ""},
    };
    for (const Case& c : cases) {
        std::string error;
        auto d = kz::openDriveSource(c.source, 'A', error);
        ASSERT_TRUE(d) << c.source << ": " << error;
        EXPECT_EQ(readAll(*d, c.file), c.bytes) << c.source;
        std::unique_ptr<kz::DriveFile> f;
        EXPECT_EQ(d->create({"NEW.TXT"}, f), kz::dosWriteProtected) << c.source;
    }
    // Diskette letters keep an image write-protected and hard-disk letters write it, unless
    // the source says otherwise.
    struct Write {
        const char* suffix;
        char letter;
        bool writable;
    };
    const Write writes[] = {{"", 'A', false},
                            {"", 'C', true},
                            {":rw", 'B', true},
                            {":ro", 'D', false},
                            {":ro", 'A', false}};
    for (const Write& w : writes) {
        fs::copy_file(m.t / "disk.img", m.t / "copy.img", fs::copy_options::overwrite_existing);
        std::string error;
        auto d = kz::openDriveSource(m.path("copy.img") + w.suffix, w.letter, error);
        ASSERT_TRUE(d) << w.suffix << " " << w.letter << ": " << error;
        std::unique_ptr<kz::DriveFile> f;
        EXPECT_EQ(d->create({"NEW.TXT"}, f), w.writable ? kz::dosOk : kz::dosWriteProtected)
            << w.suffix << " " << w.letter;
        if (f) f->close();
        d->commit();
    }
    // Sources refused, each with a message naming what is wrong.
    struct Refused {
        std::string source;
        char letter;
        const char* reason;
    };
    writeFile(m.t / "text.txt", "no medium at all");
    ASSERT_TRUE(writeArchive(m.t / "big.tar.gz", "tar.gz",
                             {{"disk1.img", std::string(3 << 20, '\0')},
                              {"hd.img", std::string((64 << 20) + 1, '\0')}}));
    std::vector<ArchiveMember> junk = {{"DISK1/SETUP.EXE", "setup"}};
    for (int i = 0; i < 4097; ++i)
        junk.push_back({"JUNK/F" + std::to_string(i) + ".TXT", ""});
    ASSERT_TRUE(writeArchive(m.t / "many.tar", "tar", junk));
    writeZeroMemberTarGz(m.t / "bomb.tar.gz", "DISK2/ZERO.BIN", 300u << 20);
    const Refused refused[] = {
        {m.path("dir:ro"), 'C', "cannot be made read-only"},
        {m.path("many.tar:JUNK"), 'A', "holds more than 4096 files"},
        {m.path("bomb.tar.gz"), 'A', "decompressing more than 256 MB"},
        {m.path("set.7z:disk1.img:rw"), 'A', "read-only"},
        {m.path("set.7z:rw"), 'A', "read-only"},
        {m.path("disk.imd:rw"), 'A', "read-only"},
        {m.path("set.7z:disk3.img"), 'A', "no member disk3.img"},
        {m.path("big.tar.gz"), 'A', "larger than"},
        {m.path("big.tar.gz:hd.img"), 'C', "larger than 67108864 bytes"},
        {m.path("text.txt"), 'A', "text.txt"},
    };
    for (const Refused& r : refused) {
        std::string error;
        EXPECT_FALSE(kz::checkDriveSource(r.source, error, r.letter)) << r.source;
        EXPECT_NE(error.find(r.reason), std::string::npos) << r.source << ": " << error;
    }
    // A hard-disk letter may hold a larger member; it stays read-only.
    std::string error;
    EXPECT_FALSE(kz::openDriveSource(m.path("big.tar.gz:disk1.img"), 'C', error));
    EXPECT_EQ(error.find("larger than"), std::string::npos) << error;
}

// The sources of the diskettes one source opens as.
std::vector<std::string> expand(const std::string& source, std::string& error) {
    std::vector<kz::Medium> media;
    std::vector<std::string> sources;
    if (!kz::openMedia(source, 'A', media, error)) return {"(failed)"};
    for (const kz::Medium& m : media)
        sources.push_back(m.source);
    return sources;
}

TEST(DriveSource, AContainerExpandsToItsDiskettes) {
    Media m;
    std::vector<std::string> diskettes;
    std::string error;
    diskettes = expand(m.path("set.7z"), error);
    auto in = [&](const char* container, const char* member) {
        return kz::disketteInContainer(m.path(container), member);
    };
    EXPECT_EQ(diskettes,
              (std::vector<std::string>{in("set.7z", "disk1.img"), in("set.7z", "disk2.imd"),
                                        in("set.7z", "disk10.img")}));
    EXPECT_EQ(expand(m.path("folders.zip"), error),
              (std::vector<std::string>{in("folders.zip", "DISK1"), in("folders.zip", "DISK2")}));
    for (const std::string& one : {m.path("disk.img"), m.path("dir"), m.path("set.7z:disk1.img")}) {
        EXPECT_EQ(expand(one, error), std::vector<std::string>{one}) << error;
    }

    // Given as the one value of --drive, a container is a set; the status line names each
    // diskette by its volume label where it has one.
    struct Case {
        std::string container;
        std::vector<std::string> status;
    };
    const Case cases[] = {
        {"folders.zip", {"A: DISK1 (1/2)", "A: DISK2 (2/2)"}},
        {"set.7z", {"A: KZLABEL (1/3)", "A: KZLABEL (2/3)", "A: KZLABEL (3/3)"}},
    };
    for (const Case& c : cases) {
        kz::LaunchOptions o;
        std::string a = "A=" + m.path(c.container), dir = "C=" + m.path("dir");
        std::vector<std::string> args = {"kzsetup", "--drive", a,        "--drive", dir,
                                         "--cd",    "C:\\",    "--keys", "Esc"};
        std::vector<char*> argv;
        for (auto& s : args)
            argv.push_back(s.data());
        ASSERT_TRUE(kz::parseLaunchOptions(static_cast<int>(argv.size()), argv.data(), o, error))
            << error;
        auto platform = kz::buildPlatform(o, error);
        ASSERT_TRUE(platform) << error;
        EXPECT_TRUE(platform->diskettes.hasSet('A'));
        for (const std::string& status : c.status) {
            EXPECT_EQ(platform->diskettes.status(), status);
            platform->diskettes.insertNext('A');
        }
    }
}

// Colons and host files cannot make a container's diskettes be read as something else: member
// folders named like access suffixes, a container whose own path holds a colon, a host file
// named like a member beside the container.
TEST(DriveSource, MemberReferencesStayUnambiguous) {
    Media m;
    ASSERT_TRUE(writeArchive(m.t / "colon.tar", "tar",
                             {{"disk1:ro/ONE.TXT", "one"}, {"disk2:rw/TWO.TXT", "two"}}));
    writeFile(m.t / "x", "a host file before the colon");
    ASSERT_TRUE(
        writeArchive(m.t / "x:set.tar", "tar", {{"D1/ONE.TXT", "one"}, {"D2/TWO.TXT", "two"}}));
    ASSERT_TRUE(
        writeArchive(m.t / "set.tar", "tar", {{"D1/ONE.TXT", "one"}, {"D2/TWO.TXT", "two"}}));
    writeFile(m.t / "set.tar:D2", "a host file named like the member");
    struct Case {
        std::string source;
        std::vector<std::string> files; // the file of each diskette
    };
    const Case cases[] = {
        {m.path("colon.tar"), {"ONE.TXT", "TWO.TXT"}},
        {m.path("x:set.tar"), {"ONE.TXT", "TWO.TXT"}},
        {m.path("set.tar"), {"ONE.TXT", "TWO.TXT"}},
    };
    for (const Case& c : cases) {
        std::string error;
        std::vector<std::string> diskettes = expand(c.source, error);
        ASSERT_EQ(diskettes.size(), c.files.size()) << c.source;
        for (size_t i = 0; i < diskettes.size(); ++i) {
            auto d = kz::openDriveSource(diskettes[i], 'A', error);
            ASSERT_TRUE(d) << kz::printableSource(diskettes[i]) << ": " << error;
            kz::DriveNode node;
            EXPECT_EQ(d->lookup({c.files[i]}, node), kz::dosOk);
            EXPECT_TRUE(node.exists) << kz::printableSource(diskettes[i]) << " " << c.files[i];
        }
    }
    // Typed by a user: the longest host file before a colon is the container, and a value that
    // names both a host file and a member is refused.
    std::string error;
    auto d = kz::openDriveSource(m.path("x:set.tar:D2"), 'A', error);
    ASSERT_TRUE(d) << error;
    EXPECT_EQ(readAll(*d, {"TWO.TXT"}), "two");
    EXPECT_FALSE(kz::openDriveSource(m.path("set.tar:D2"), 'A', error));
    EXPECT_NE(error.find("ambiguous"), std::string::npos) << error;
}

TEST(DriveSource, KeyScriptsNameADisketteInsideAContainer) {
    Media m;
    std::vector<kz::ScriptItem> items;
    std::string error;
    ASSERT_TRUE(
        kz::parseKeyScript("Enter @A=" + m.path("set.7z:disk2.imd") + " Enter", items, error))
        << error;
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[1].kind, kz::ScriptItem::Kind::insertDisk);
    EXPECT_EQ(items[1].name, m.path("set.7z:disk2.imd"));
    EXPECT_FALSE(kz::parseKeyScript("@A=" + m.path("set.7z:disk3.img"), items, error));
}

// A 7z whose header is encrypted (AES-256 with SHA-256 as its one coder): the signature header,
// 16 bytes standing for the encrypted header, and the encoded header that says so.
std::string encryptedHeader7z() {
    const std::string packed(16, '\x5a');
    std::string h;
    h += '\x17';                                     // an encoded header
    h += std::string("\x06\x00\x01\x09\x10\x00", 6); // one packed stream of 16 bytes at 0
    h += std::string("\x07\x0B\x01\x00", 4);         // one folder
    h += std::string("\x01\x24\x06\xF1\x07\x01\x02\x00\x00",
                     9);                 // its coder: AES, 2 bytes of properties
    h += std::string("\x0C\x10\x00", 3); // unpacked to 16 bytes
    h += '\x00';
    auto le = [](uint64_t v, int n) {
        std::string out;
        for (int i = 0; i < n; ++i)
            out += static_cast<char>(v >> (8 * i));
        return out;
    };
    auto crc = [](const std::string& b) {
        return static_cast<uint32_t>(
            ::crc32(0, reinterpret_cast<const Bytef*>(b.data()), static_cast<uInt>(b.size())));
    };
    const std::string start = le(packed.size(), 8) + le(h.size(), 8) + le(crc(h), 4);
    return std::string("7z\xBC\xAF\x27\x1C\x00\x04", 8) + le(crc(start), 4) + start + packed + h;
}

// A container is known by its signature before anything else is tried on it, and a damaged or
// encrypted one says so instead of being read as a disk image.
TEST(DriveSource, AContainerTellsItsOwnFailure) {
    Media m;
    auto cut = [&](const std::string& from, const std::string& to) {
        std::string bytes = readFile(m.t / from);
        writeFile(m.t / to, bytes.substr(0, bytes.size() / 2));
    };
    cut("set.7z", "cut.7z");
    cut("folders.zip", "cut.zip");
    ASSERT_TRUE(writeArchive(m.t / "set.tar.gz", "tar.gz",
                             {{"DISK1/A.BIN", patternBytes(200000)}, {"DISK2/B.TXT", "b"}}));
    cut("set.tar.gz", "cut.tar.gz");
    writeFile(m.t / "encrypted.7z", encryptedHeader7z());
    struct Case {
        const char* file;
        const char* told;
    };
    const Case cases[] = {
        {"cut.7z", "the 7z archive is damaged or truncated"},
        {"encrypted.7z", "encrypted; kzsetup cannot read encrypted containers"},
        {"cut.zip", "the zip archive is damaged or truncated"},
        {"cut.tar.gz", "the tar.gz archive is damaged or truncated"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(kz::checkDriveSource(m.path(c.file), error)) << c.file;
        EXPECT_NE(error.find(c.told), std::string::npos) << c.file << ": " << error;
        EXPECT_EQ(error.find("FAT"), std::string::npos) << c.file << ": " << error;
    }
}

// A member is named as a user types it: in another case, inside the one folder that holds the
// set, and a name that fits none, or several, says what there is.
TEST(DriveSource, MemberNamesMatchAsTyped) {
    Media m;
    ASSERT_TRUE(writeArchive(m.t / "dl.zip", "zip",
                             {{"Product/README.TXT", "read me"},
                              {"Product/DISK1.IMG", m.raw},
                              {"Product/DISK2.IMG", m.raw}}));
    ASSERT_TRUE(writeArchive(m.t / "twice.tar", "tar", {{"a.img", m.raw}, {"A.IMG", m.raw}}));
    struct Case {
        std::string source;
        const char* told; // empty: it opens
    };
    const Case cases[] = {
        {m.path("set.7z:DISK2.IMD"), ""},
        {m.path("folders.zip:disk2"), ""},
        {m.path("dl.zip:disk1.img"), ""},
        {m.path("dl.zip:product/disk2.IMG"), ""},
        {m.path("twice.tar:A.img"), "differ only in case: A.IMG a.img"},
        {m.path("set.7z:disk3.img"),
         "no member disk3.img; its diskettes are disk1.img, disk2.imd, disk10.img"},
        {m.path("dl.zip:disk3.img"),
         "no member disk3.img; its diskettes are Product/DISK1.IMG, Product/DISK2.IMG"},
    };
    for (const Case& c : cases) {
        std::string error;
        bool opened = kz::checkDriveSource(c.source, error);
        EXPECT_EQ(opened, !*c.told) << c.source << ": " << error;
        if (*c.told) {
            EXPECT_NE(error.find(c.told), std::string::npos) << c.source << ": " << error;
        }
    }
}

// A download folder given alone for a diskette drive stands for its set, whatever notes lie
// beside the diskettes; anything else in it, or a hard-disk letter, keeps it one drive.
TEST(DriveSource, ADownloadFolderIsItsSet) {
    Media m;
    const fs::path dl = m.t / "dl";
    for (const char* name : {"Product/DISK1/SETUP.EXE", "Product/DISK2/KZ2.PRG",
                             "Product/README.TXT", "Product/FILE_ID.DIZ", "Product/KZ.NFO"})
        writeFile(dl / name, "x");
    const fs::path images = m.t / "images";
    writeFile(images / "disk10.img", m.raw);
    writeFile(images / "disk2.img", m.raw);
    writeFile(images / "READ.ME.TXT", "x");
    const fs::path diskette = m.t / "diskette";
    writeFile(diskette / "DISK1" / "A.TXT", "a");
    writeFile(diskette / "DISK2" / "B.TXT", "b");
    writeFile(diskette / "KZSETUP.EXE", "setup");
    struct Case {
        fs::path folder;
        char letter;
        std::vector<std::string> diskettes;
    };
    const Case cases[] = {
        {dl, 'A', {(dl / "Product/DISK1").string(), (dl / "Product/DISK2").string()}},
        {images, 'B', {(images / "disk2.img").string(), (images / "disk10.img").string()}},
        {diskette, 'A', {diskette.string()}},
        {dl, 'C', {dl.string()}},
    };
    for (const Case& c : cases) {
        std::vector<kz::Medium> media;
        std::string error;
        ASSERT_TRUE(kz::openMedia(c.folder.string(), c.letter, media, error))
            << c.folder << ": " << error;
        std::vector<std::string> sources;
        for (const kz::Medium& one : media)
            sources.push_back(one.source);
        EXPECT_EQ(sources, c.diskettes) << c.folder << " on " << c.letter;
    }
}

// Where the product is not found and no set was, the run ends saying what the drive held.
TEST(DriveSource, WithoutASetTheRunSaysWhatTheDriveHeld) {
    Media m;
    writeFile(m.t / "odd" / "DISK1" / "A.TXT", "a");
    writeFile(m.t / "odd" / "DISK2" / "B.TXT", "b");
    writeFile(m.t / "odd" / "SETUP.BAT", "not a note");
    fs::create_directories(m.t / "empty");
    struct Case {
        const char* folder;
        const char* told;
    };
    const Case cases[] = {
        {"odd", ") holds 2 folders (DISK1, DISK2) and 1 file (SETUP.BAT), and no diskette set "
                "was found there"},
        {"empty", ") is empty, and no diskette set was found there"},
    };
    for (const Case& c : cases) {
        RunResult r = runKzsetup({"--drive", "A=" + m.path(c.folder), "--drive",
                                  "C=" + m.path("dir"), "--cd", "A:\\", "--keys", "Esc"},
                                 m.t.path());
        EXPECT_NE(r.err.find(std::string("KZ.EXE is not in the current directory; A: (") +
                             m.path(c.folder)),
                  std::string::npos)
            << c.folder << ": " << r.err;
        EXPECT_NE(r.err.find(c.told), std::string::npos) << c.folder << ": " << r.err;
    }
}

// "@N" names a partition wherever the medium holds a whole disk (a raw image, a VHD, a qcow2),
// and is refused, not ignored, on a kind that holds none.
TEST(DriveSource, APartitionNumberIsTakenOrRefused) {
    Media m;
    // Partition 1 FAT16, partition 2 of type 83h, 3 and 4 empty.
    makeHiddenDataImage(m.t / "hd.img", 4096);
    const std::string disk = readFile(m.t / "hd.img");
    std::vector<uint8_t> vhd = kzvhd::makeVhd({disk.size(), 0, kzvhd::vhdFixed, {}});
    std::copy(disk.begin(), disk.end(), vhd.begin());
    writeFile(m.t / "hd.vhd", std::string(vhd.begin(), vhd.end()));
    const bool qemu = haveQemuImg();
    if (qemu) {
        ASSERT_TRUE(runTool({"qemu-img", "convert", "-f", "raw", "-O", "qcow2", m.path("hd.img"),
                             m.path("hd.qcow2")}));
    }
    ASSERT_TRUE(writeArchive(m.t / "cd.iso", "iso", {{"README.TXT", "read me"}}));
    struct Case {
        std::string source;
        const char* reason; // empty: opens, and partition 1's AUTOEXEC.BAT reads
    };
    const Case cases[] = {
        {m.path("hd.img@1"), ""},
        {m.path("hd.img@2"), "not a FAT partition"},
        {m.path("hd.img@3"), "partition 3"},
        {m.path("hd.vhd@1"), ""},
        {m.path("hd.vhd@2"), "not a FAT partition"},
        {m.path("hd.qcow2@1"), ""},
        {m.path("hd.qcow2@2"), "not a FAT partition"},
        {m.path("disk.img@1"), "partition 1"},
        {m.path("cd.iso@1"), "cd.iso@1: a CD image, which holds no partitions for \"@1\" to name"},
        {m.path("disk.imd@2"), "disk.imd@2: an ImageDisk image, which holds no partitions"},
        {m.path("set.7z@2"), "set.7z@2: a container's diskette, which holds no partitions"},
        {m.path("folders.zip@1"), "folders.zip@1: a container's diskette, which holds no"},
    };
    for (const Case& c : cases) {
        if (!qemu && c.source.find(".qcow2") != std::string::npos) continue;
        std::string error;
        auto d = kz::openDriveSource(c.source, 'C', error);
        if (!*c.reason) {
            ASSERT_TRUE(d) << c.source << ": " << error;
            EXPECT_EQ(readAll(*d, {"AUTOEXEC.BAT"}), "@ECHO OFF\r\n") << c.source;
            continue;
        }
        EXPECT_FALSE(d) << c.source;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.source << ": " << error;
    }
    if (!qemu) GTEST_SKIP() << "qemu-img is missing: the qcow2 rows were not run";
}

} // namespace
