// qcow2, VMDK, VDI and VHDX images through qemu-img: each reads as the raw disk it was made
// from, a flush writes a new file of the same format and options over it (qemu-img check and
// info agree), and what would reach other files or lose something is refused before qemu-img
// runs.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "fat_image_test.h"
#include "platform/byte_order.h"
#include "platform/drives/image_file.h"
#include "platform/drives/qemu_image.h"
#include "qemu_fixture.h"

using namespace kztest;

namespace {

// A program that is surely not qemu-img: a refusal made with it was made before running it.
const kz::QemuImageOptions noQemuImg{"/nonexistent/qemu-img", 5};

// Sorts the names because directory_iterator gives no fixed order, so a caller can compare the
// result with a literal list. Hidden files and folders are listed too, so a leftover under an
// unexpected name also makes the comparison fail.
std::vector<std::string> folderNames(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// One row of the flush test. `format` goes to openQemuImage and `driver` to the qemu-img commands,
// so the two must name the same format; `createOptions` is the text after `-o`.
struct FormatCase {
    kz::QemuFormat format;
    const char* driver;
    std::string createOptions;
    // The options the new file must show, in qemu-img's description or its own bytes.
    std::function<void(const QemuInfo&, const std::string&)> kept;
};

// Each row goes through the same path: a raw image is converted by qemu-img, opened and compared,
// changed, flushed, and then judged by qemu-img again. The checks after the flush thus look at the
// file on disk and not at what the open device holds in memory.
TEST(QemuImage, EveryFormatKeepsItsFormatAndOptionsThroughAFlush) {
    if (!haveQemuImg()) GTEST_SKIP() << "qemu-img (Debian package qemu-utils) is not installed";
    // dump() gives JSON text, so a string value keeps its quotes, as in "\"0.10\"", while a
    // boolean is plain true. A key missing from `data` becomes null and fails the comparison;
    // `format-specific` and `data` themselves must exist, because operator[] on a const json
    // cannot add them.
    auto specific = [](const QemuInfo& i, const char* key) {
        return i.json["format-specific"]["data"].value(key, nlohmann::json{}).dump();
    };
    // The rows ask for values that a plain conversion would not give, such as 32 KiB clusters
    // where qemu-img takes 64 KiB by itself, so a new file made without the options would show.
    const std::vector<FormatCase> cases = {
        {kz::QemuFormat::qcow2, "qcow2", "cluster_size=32768,lazy_refcounts=on,compat=1.1",
         [&](const QemuInfo& i, const std::string&) {
             EXPECT_EQ(i.json.value("cluster-size", 0), 32768);
             EXPECT_EQ(specific(i, "lazy-refcounts"), "true");
         }},
        {kz::QemuFormat::qcow2, "qcow2", "compat=0.10",
         [&](const QemuInfo& i, const std::string&) {
             EXPECT_EQ(specific(i, "compat"), "\"0.10\"");
         }},
        {kz::QemuFormat::vmdk, "vmdk", "subformat=streamOptimized",
         [&](const QemuInfo& i, const std::string&) {
             EXPECT_EQ(specific(i, "create-type"), "\"streamOptimized\"");
         }},
        {kz::QemuFormat::vmdk, "vmdk", "adapter_type=lsilogic,hwversion=6",
         [&](const QemuInfo& i, const std::string& bytes) {
             // This row names no subformat, so the type has to be qemu-img's default for VMDK.
             EXPECT_EQ(specific(i, "create-type"), "\"monolithicSparse\"");
             // The adapter type and hardware version are lines of the descriptor text inside the
             // VMDK file, so they are looked for in its bytes.
             EXPECT_NE(bytes.find("ddb.adapterType = \"lsilogic\""), std::string::npos);
             EXPECT_NE(bytes.find("ddb.virtualHWVersion = \"6\""), std::string::npos);
         }},
        {kz::QemuFormat::vdi, "vdi", "static=on",
         [&](const QemuInfo&, const std::string& bytes) {
             // The four bytes at 0x4C are the VDI's image type, low byte first: 2 is a fixed
             // image, and the differencing case further down writes 4 in the same place.
             EXPECT_EQ(bytes.substr(0x4C, 4), le32Bytes(2)) << "no longer a fixed VDI";
         }},
        {kz::QemuFormat::vhdx, "vhdx", "block_size=1048576",
         [&](const QemuInfo& i, const std::string&) {
             // For VHDX, qemu-img reports the block size as the cluster size.
             EXPECT_EQ(i.json.value("cluster-size", 0), 1048576);
         }},
        {kz::QemuFormat::vhdx, "vhdx", "subformat=fixed",
         [&](const QemuInfo& i, const std::string& bytes) {
             // A fixed VHDX holds the whole disk plus its own headers and tables, so its file must
             // be larger than the virtual size.
             EXPECT_GT(bytes.size(), i.virtualSize) << "no longer a fixed VHDX";
         }},
    };
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(std::string(c.driver) + " " + c.createOptions);
        TempDir t;
        // A folder and a name that qemu-img would read as a protocol and options if it saw them.
        fs::path dir = t / "vm,disks:x";
        fs::create_directories(dir);
        // The double quotes in this name survive the shell command in qemuInfo because the path
        // stands in single quotes there; a single quote in the name would break that command.
        fs::path image = dir / (std::string("json:{\"driver\":\"nbd\"},") + c.driver);
        ASSERT_TRUE(makeImage(t / "raw.img", 4096, {{"DATA.BIN", patternBytes(100000)}}));
        ASSERT_TRUE(runTool({"qemu-img", "convert", "-f", "raw", "-O", c.driver, "-o",
                             c.createOptions, (t / "raw.img").string(), image.string()}));
        ::chmod(image.c_str(), 0640);
        std::string error;
        auto disk = kz::openQemuImage(image, c.format, true, error);
        ASSERT_TRUE(disk) << error;
        std::string raw = readFile(t / "raw.img");
        ASSERT_EQ(disk->size(), raw.size());
        std::string got(raw.size(), '\0');
        ASSERT_EQ(disk->read(0, got.data(), got.size()), kz::dosOk);
        EXPECT_TRUE(got == raw) << "reads other bytes than the raw disk it was made from";
        // Nothing of the raw copy shows beside the image, even while it is open.
        EXPECT_EQ(folderNames(dir), std::vector<std::string>{image.filename().string()});

        // The range starts 64 bytes into a sector (1953 * 512 = 999936) and ends at 1070000,
        // inside another one. It also crosses 1048576, so it touches two blocks of the VHDX row
        // with 1 MiB blocks.
        std::string p = patternBytes(70000, 9);
        ASSERT_EQ(disk->beginChanges(), kz::dosOk);
        ASSERT_EQ(disk->write(1000000, p.data(), p.size()), kz::dosOk);
        // `raw` follows the change, so from here on it is the content expected after the flush.
        raw.replace(1000000, p.size(), p);
        // The streamed text is evaluated only when the assertion fails, so takeFailure is not
        // called after a good flush.
        ASSERT_EQ(disk->flush(), kz::dosOk) << disk->takeFailure();
        // qemuInfo passes the driver with -f, so a file that this driver cannot open yields no
        // JSON and leaves `format` empty, which fails the next check.
        QemuInfo info = qemuInfo(image, c.driver);
        EXPECT_EQ(info.format, c.driver);
        EXPECT_EQ(info.virtualSize, raw.size());
        if (c.kept) c.kept(info, readFile(image));
        if (c.format != kz::QemuFormat::vhdx) { // qemu-img check takes no VHDX
            EXPECT_TRUE(runTool({"qemu-img", "check", "-q", "-f", c.driver, image.string()}));
        }
        // A flush puts a new file in the image's place, so the mode has to be carried over. The
        // 0640 set earlier differs from the 0644 that a new file gets under the common umask 022;
        // the mask 07777 drops the file type bits.
        struct stat st {};
        ASSERT_EQ(::stat(image.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u) << "the new file lost the image's mode";
        ASSERT_TRUE(runTool({"qemu-img", "convert", "-f", c.driver, "-O", "raw", image.string(),
                             (t / "back.img").string()}));
        EXPECT_TRUE(readFile(t / "back.img") == raw) << "qemu-img reads other bytes back";
        // The device is closed before the folder is listed, so this also covers what closing might
        // leave behind.
        disk.reset();
        EXPECT_EQ(folderNames(dir), std::vector<std::string>{image.filename().string()})
            << "something of the working copy was left beside the image";
    }
}

// One refused image. `make` writes it at `image` and may put further files in `dir`, the folder
// around it; `message` is only a part of the expected error, since the full text can go on with
// paths.
struct Hostile {
    const char* name;
    kz::QemuFormat format;
    std::function<::testing::AssertionResult(const fs::path& dir, const fs::path& image)> make;
    const char* message;
};

::testing::AssertionResult qemuImg(std::vector<std::string> args) {
    args.insert(args.begin(), "qemu-img");
    return runTool(args);
}

// qemu-img is needed here only to prepare the images. Each one is then opened with a program path
// that does not exist, and the folder and the image's bytes must be the same afterwards.
TEST(QemuImage, WhatWouldReachOtherFilesOrBeLostIsRefusedBeforeQemuImgRuns) {
    if (!haveQemuImg()) GTEST_SKIP() << "qemu-img (Debian package qemu-utils) is not installed";
    const std::vector<Hostile> cases = {
        {"qcow2 with a backing file", kz::QemuFormat::qcow2,
         [](const fs::path& d, const fs::path& i) {
             // The base file must exist before the image is made: no size is given, so qemu-img
             // takes it from the base, here 1 MiB.
             writeFile(d / "base.raw", std::string(1 << 20, 'B'));
             return qemuImg({"create", "-q", "-f", "qcow2", "-b", (d / "base.raw").string(), "-F",
                             "raw", i.string()});
         },
         "a qcow2 image with a backing file \""},
        {"qcow2 with an internal snapshot", kz::QemuFormat::qcow2,
         [](const fs::path&, const fs::path& i) {
             auto r = qemuImg({"create", "-q", "-f", "qcow2", i.string(), "1M"});
             // An AssertionResult tests as a bool, so a failed create is returned as it is, with
             // its own message, and the snapshot is not tried.
             return r ? qemuImg({"snapshot", "-c", "before", i.string()}) : r;
         },
         "a qcow2 image with 1 internal snapshots, which converting it would lose"},
        {"encrypted qcow2", kz::QemuFormat::qcow2,
         [](const fs::path&, const fs::path& i) {
             return qemuImg({"create", "-q", "--object", "secret,id=s,data=pw", "-f", "qcow2", "-o",
                             "encrypt.format=luks,encrypt.key-secret=s", i.string(), "1M"});
         },
         "an encrypted qcow2 image"},
        {"qcow2 with an external data file", kz::QemuFormat::qcow2,
         [](const fs::path& d, const fs::path& i) {
             // The qcow2 file then holds only metadata, while the disk's content lives in
             // data.raw.
             return qemuImg({"create", "-q", "-f", "qcow2", "-o",
                             "data_file=" + (d / "data.raw").string(), i.string(), "1M"});
         },
         "external data file"},
        {"VMDK descriptor naming a host file", kz::QemuFormat::vmdk,
         [](const fs::path&, const fs::path& i) {
             // The extent line covers 2048 sectors of 512 bytes, 1 MiB, taken from the named file
             // at offset 0.
             writeFile(i, "# Disk DescriptorFile\nversion=1\nCID=fffffffe\nparentCID=ffffffff\n"
                          "createType=\"monolithicFlat\"\nRW 2048 FLAT \"/etc/passwd\" 0\n");
             return ::testing::AssertionSuccess();
         },
         "a VMDK descriptor, which names the files that hold its data (extents)"},
        {"VMDK sparse header handing over to a descriptor naming a host file", kz::QemuFormat::vmdk,
         [](const fs::path& d, const fs::path& i) {
             auto r = qemuImg({"create", "-q", "-f", "vmdk", i.string(), "1M"});
             if (!r) return r;
             writeFile(d / "secret.raw", std::string(1 << 20, 'S'));
             std::string bytes = readFile(i);
             // Bytes 28 and 29 are the low bytes of the sector number where the embedded
             // descriptor starts; 1 and 0, for example, give offset 512. The cast to uint8_t keeps
             // a byte of 0x80 or more from turning negative.
             const uint64_t at = 512 * uint64_t{static_cast<uint8_t>(bytes[28])} +
                                 512 * 256 * uint64_t{static_cast<uint8_t>(bytes[29])};
             std::string desc = "# Disk DescriptorFile\nversion=1\nCID=fffffffe\n"
                                "parentCID=ffffffff\ncreateType=\"monolithicFlat\"\n"
                                "RW 2048 FLAT \"" +
                                (d / "secret.raw").string() + "\" 0\n";
             // As many bytes are replaced as are put in, so the file keeps its length and later
             // parts their offsets. The added zero byte ends the text, so the rest of the longer
             // old descriptor does not count.
             bytes.replace(at, desc.size() + 1, desc + '\0');
             bytes.replace(12, 8, std::string(8, '\0')); // no capacity of its own
             writeFile(i, bytes);
             return ::testing::AssertionSuccess();
         },
         "a VMDK image whose header hands over to a descriptor"},
        {"VMDK made in two files", kz::QemuFormat::vmdk,
         [](const fs::path&, const fs::path& i) {
             // This subformat puts the data in a second file, so the image itself is only a text
             // descriptor and is refused like the handwritten one.
             return qemuImg({"create", "-q", "-f", "vmdk", "-o", "subformat=monolithicFlat",
                             i.string(), "1M"});
         },
         "a VMDK descriptor"},
        {"VMDK with a parent", kz::QemuFormat::vmdk,
         [](const fs::path& d, const fs::path& i) {
             auto r = qemuImg({"create", "-q", "-f", "vmdk", (d / "base.vmdk").string(), "1M"});
             return r ? qemuImg({"create", "-q", "-f", "vmdk", "-b", (d / "base.vmdk").string(),
                                 "-F", "vmdk", i.string()})
                      : r;
         },
         "a VMDK image with a parent \""},
        {"differencing VHDX", kz::QemuFormat::vhdx,
         [](const fs::path&, const fs::path& i) {
             auto r = qemuImg({"create", "-q", "-f", "vhdx", i.string(), "1M"});
             if (!r) return r;
             // The file parameters' flags: set "has a parent".
             std::string bytes = readFile(i);
             auto at = [&](size_t o) { return reinterpret_cast<const uint8_t*>(bytes.data()) + o; };
             // Neither of these two strings contains a zero byte, which would cut the std::string
             // short. Both are 16 bytes long, so adding 16 to a match lands on the field right
             // behind it.
             const std::string metadataRegion =
                 "\x06\xA2\x7C\x8B\x90\x47\x9A\x4B\xB8\xFE\x57\x5F\x05\x0F\x88\x6E";
             const std::string parameters =
                 "\x37\x67\xA1\xCA\x36\xFA\x43\x4D\xB3\xB6\x33\xF0\xAA\x44\xE7\x6B";
             // The region's 64-bit file offset follows its identifier in the table.
             const uint64_t meta = kz::le64(at(bytes.find(metadataRegion, 192 * 1024) + 16));
             // This offset counts from the start of the metadata region, not of the file, hence
             // `meta + off` below. The flags come 4 bytes into the item, and the OR leaves the
             // other flags as they were.
             const uint32_t off = kz::le32(at(bytes.find(parameters, meta) + 16));
             bytes[meta + off + 4] |= 2;
             writeFile(i, bytes);
             return ::testing::AssertionSuccess();
         },
         "a differencing VHDX image"},
        {"differencing VDI", kz::QemuFormat::vdi,
         [](const fs::path&, const fs::path& i) {
             auto r = qemuImg({"create", "-q", "-f", "vdi", i.string(), "1M"});
             if (r) patchBytes(i, 0x4C, le32Bytes(4));
             return r;
         },
         "a differencing VDI image"},
    };
    for (const Hostile& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir t;
        fs::path image = t / "disk.img";
        ASSERT_TRUE(c.make(t.path(), image));
        // Taken after `make`, because some cases leave a base or data file beside the image.
        auto before = folderNames(t.path());
        std::string bytes = readFile(image);
        std::string error;
        // Refused without qemu-img: had it been run, the message would ask to install it.
        EXPECT_FALSE(kz::openQemuImage(image, c.format, true, error, noQemuImg));
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        // rfind with position 0 tests only the start of the text: the message must begin with the
        // image's path.
        EXPECT_EQ(error.rfind(image.string() + ": ", 0), 0u) << error;
        EXPECT_EQ(folderNames(t.path()), before);
        EXPECT_TRUE(readFile(image) == bytes);
    }
}

// Runs without qemu-img installed. The handmade header has the qcow2 signature, version 3 and
// zeros up to 512 bytes, so it names no backing file, snapshot or encryption and the open gets as
// far as starting the program. The explicit length 8 keeps the zero bytes in the literal.
TEST(QemuImage, WithoutQemuImgTheMessageNamesThePackage) {
    TempDir t;
    writeFile(t / "d.qcow2", std::string("QFI\xfb\0\0\0\3", 8) + std::string(504, '\0'));
    std::string error;
    EXPECT_FALSE(kz::openQemuImage(t / "d.qcow2", kz::QemuFormat::qcow2, true, error, noQemuImg));
    EXPECT_EQ(error, (t / "d.qcow2").string() +
                         ": a qcow2 image, which kzsetup reads through qemu-img: install Debian's "
                         "qemu-utils package");
    EXPECT_EQ(folderNames(t.path()), std::vector<std::string>{"d.qcow2"});
}

TEST(QemuImage, AQemuImgThatHangsIsStoppedAtTheTimeLimit) {
    TempDir t;
    writeFile(t / "d.qcow2", std::string("QFI\xfb\0\0\0\3", 8) + std::string(504, '\0'));
    // With exec the sleep takes over the shell's process, so stopping the started program stops
    // the sleep itself. It would last 30 seconds against a limit of 1.
    writeFile(t / "slow", "#!/bin/sh\nexec sleep 30\n");
    ::chmod((t / "slow").c_str(), 0755);
    std::string error;
    EXPECT_FALSE(kz::openQemuImage(t / "d.qcow2", kz::QemuFormat::qcow2, true, error,
                                   {(t / "slow").string(), 1}));
    EXPECT_NE(error.find("qemu-img took longer than 1 seconds and was stopped"), std::string::npos)
        << error;
    EXPECT_EQ(folderNames(t.path()), (std::vector<std::string>{"d.qcow2", "slow"}));
}

// Read-only: nothing is made beside the image; another program's change before a flush keeps
// that program's version.
TEST(QemuImage, ReadOnlyAndChangedImagesKeepTheirBytes) {
    if (!haveQemuImg()) GTEST_SKIP() << "qemu-img (Debian package qemu-utils) is not installed";
    TempDir t;
    fs::path image = t / "d.qcow2";
    ASSERT_TRUE(qemuImg({"create", "-q", "-f", "qcow2", image.string(), "1M"}));
    std::string error;
    auto ro = kz::openQemuImage(image, kz::QemuFormat::qcow2, false, error);
    ASSERT_TRUE(ro) << error;
    EXPECT_FALSE(ro->writable());
    EXPECT_EQ(ro->write(0, "x", 1), kz::dosWriteProtected);
    // Checked while `ro` is still open, so a working copy with a name would be seen.
    EXPECT_EQ(folderNames(t.path()), std::vector<std::string>{"d.qcow2"});

    auto rw = kz::openQemuImage(image, kz::QemuFormat::qcow2, true, error);
    ASSERT_TRUE(rw) << error;
    ASSERT_EQ(rw->beginChanges(), kz::dosOk);
    ASSERT_EQ(rw->write(0, "x", 1), kz::dosOk);
    // The resize plays the other program: it changes the image on disk after the write and before
    // the flush.
    ASSERT_TRUE(qemuImg({"resize", "-q", "-f", "qcow2", image.string(), "2M"}));
    // Read before the flush, so the later comparison shows that the refused flush left the other
    // program's version in place.
    std::string theirs = readFile(image);
    EXPECT_EQ(rw->flush(), kz::dosAccessDenied);
    EXPECT_NE(rw->takeFailure().find("changed by another program"), std::string::npos);
    EXPECT_TRUE(readFile(image) == theirs);
    rw.reset();
    EXPECT_EQ(folderNames(t.path()), std::vector<std::string>{"d.qcow2"});
}

TEST(QemuImage, SignaturesNameTheFormats) {
    if (!haveQemuImg()) GTEST_SKIP() << "qemu-img (Debian package qemu-utils) is not installed";
    TempDir t;
    for (const auto& [driver, format] :
         std::vector<std::pair<std::string, kz::QemuFormat>>{{"qcow2", kz::QemuFormat::qcow2},
                                                             {"vmdk", kz::QemuFormat::vmdk},
                                                             {"vdi", kz::QemuFormat::vdi},
                                                             {"vhdx", kz::QemuFormat::vhdx}}) {
        fs::path image = t / ("d." + driver);
        ASSERT_TRUE(qemuImg({"create", "-q", "-f", driver, image.string(), "1M"}));
        std::string error;
        auto file = kz::openImageFile(image, false, error);
        ASSERT_TRUE(file) << error;
        EXPECT_EQ(kz::qemuFormatOf(*file), format) << driver;
    }
    // Zeros carry no signature, so a raw image must give no format at all instead of a default
    // one.
    writeFile(t / "raw", std::string(4096, '\0'));
    std::string error;
    auto file = kz::openImageFile(t / "raw", false, error);
    EXPECT_EQ(kz::qemuFormatOf(*file), std::nullopt);
}

} // namespace

namespace {

// A run killed while the image is open leaves nothing of its raw copy: the copy has no name.
TEST(QemuImage, AKilledRunLeavesNothingBesideTheImage) {
    // The child opens and writes the image, reports through the pipe and waits to be killed. The
    // parent's read blocks until that report, so the kill falls while the raw copy is in use.
    if (!haveQemuImg()) GTEST_SKIP() << "qemu-img (Debian package qemu-utils) is not installed";
    TempDir t;
    fs::path image = t / "d.qcow2";
    ASSERT_TRUE(qemuImg({"create", "-q", "-f", "qcow2", image.string(), "4M"}));
    const std::string bytes = readFile(image);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
        std::string error;
        auto disk = kz::openQemuImage(image, kz::QemuFormat::qcow2, true, error);
        std::string p = patternBytes(100000, 4);
        // The child uses no gtest assertions, since their results would stay in its own process;
        // it sends 'y' or 'n' and the parent checks the letter.
        bool ok = disk && disk->write(0, p.data(), p.size()) == kz::dosOk;
        ssize_t w = ::write(ready[1], ok ? "y" : "n", 1);
        (void)w;
        ::pause();
        _exit(0);
    }
    ::close(ready[1]);
    char c = 0;
    // The parent has closed its own write end, so if the child dies before reporting, the read
    // returns 0 and the assertion fails instead of blocking forever.
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    ::kill(pid, SIGKILL);
    // SIGKILL cannot be caught, so no destructor runs in the child. Waiting for its end makes sure
    // that its files are closed before the folder is listed.
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_EQ(c, 'y') << "the child could not open and write the image";
    EXPECT_EQ(folderNames(t.path()), std::vector<std::string>{"d.qcow2"});
    // The child's write was never flushed, so the image must still hold its first bytes.
    EXPECT_TRUE(readFile(image) == bytes);
}

} // namespace
