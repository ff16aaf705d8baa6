// Disk images as drives: the DOS services, the command line and key scripts over FAT images.
#include <gtest/gtest.h>

#include <functional>

#include "fat_image_test.h"
#include "platform/dos_services.h"
#include "platform/launch_options.h"
#include "platform/machine.h"
#include "platform/scripting/key_script.h"

using namespace kz;
using namespace kztest;

namespace {

// Reads in chunks until one comes back short. A 40000-byte file takes 51 full reads of 777 bytes
// and a last one of 373; a file whose length divides evenly by 777 needs one more read that
// returns 0. The caller gets open's error with an empty string, or else the error of the last
// read, so an empty result alone does not tell an empty file from a missing one.
std::string readWhole(DosServices& dos, const std::string& name, uint16_t& err) {
    uint16_t h = 0;
    err = dos.open(name, OpenMode::read, h);
    if (err) return {};
    std::string out;
    // 777 is no multiple of 512, so successive reads start in the middle of sectors and cross
    // their borders.
    char buf[777];
    uint32_t got = 0;
    do {
        err = dos.read(h, buf, sizeof buf, got);
        out.append(buf, got);
    } while (!err && got == sizeof buf);
    dos.close(h);
    return out;
}

// Drive A: is the image and drive C: is the host folder that holds the image file, so a test can
// compare the two kinds of drive through one DosServices. Bare names in the tests resolve against
// the root of A:, where SetUp leaves the current directory.
class ImageDrive : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(makeImage(img, 1440, files));
        ASSERT_TRUE(runTool({"mattrib", "-i", img.string(), "+r", "::RO.TXT"}));
        // The snapshot has to follow mattrib, which itself changes the image; taken earlier, it
        // would make TearDown's comparison fail for each test.
        before = readFile(img);
        ASSERT_EQ(dos.mapDrive('A', img), dosOk);
        ASSERT_EQ(dos.mapDrive('C', tmp.path()), dosOk);
        ASSERT_EQ(dos.changeDirectory("A:\\"), dosOk);
    }
    void TearDown() override {
        // Nothing any test does may change the image file.
        EXPECT_TRUE(readFile(img) == before) << "the image file changed";
    }

    // The order of the members matters: img is built from tmp, and since destruction runs in
    // reverse, dos goes before the folder its drives point into.
    TempDir tmp;
    fs::path img = tmp / "DISK1.IMG";
    // Tests refer to these by index (0, 2 and 3), so a new file belongs at the end.
    const std::vector<ImageFile> files = {
        {"README.TXT", "Read me first.\r\n"},
        {"RO.TXT", "read-only"},
        {"KZ1.PRG", patternBytes(40000, 3)},
        {"FONTS/KZ.FNT", patternBytes(3000, 9)},
    };
    std::string before;
    DosServices dos;
};

TEST_F(ImageDrive, FilesReadAsFromAFolder) {
    uint16_t err = 0;
    EXPECT_EQ(readWhole(dos, "readme.txt", err), files[0].bytes);
    EXPECT_EQ(err, dosOk);
    EXPECT_TRUE(readWhole(dos, "A:\\KZ1.PRG", err) == files[2].bytes);

    uint16_t h = 0;
    ASSERT_EQ(dos.open("A:/fonts/KZ.fnt", OpenMode::read, h), dosOk);
    uint32_t size = 0, pos = 0, got = 0;
    EXPECT_EQ(dos.fileSize(h, size), dosOk);
    EXPECT_EQ(size, 3000u);
    EXPECT_FALSE(dos.atEnd(h));
    // Ten bytes before the end of a 3000-byte file: the 64-byte read below returns 10 with no
    // error, and the position stops at 3000 instead of 3054.
    ASSERT_EQ(dos.seek(h, 2990), dosOk);
    char buf[64];
    EXPECT_EQ(dos.read(h, buf, sizeof buf, got), dosOk);
    EXPECT_EQ(got, 10u);
    EXPECT_EQ(std::string(buf, got), files[3].bytes.substr(2990));
    EXPECT_EQ(dos.tell(h, pos), dosOk);
    EXPECT_EQ(pos, 3000u);
    EXPECT_TRUE(dos.atEnd(h));
    EXPECT_EQ(dos.close(h), dosOk);
    // The handle was released by the line above, so a second close has to report it as unknown.
    EXPECT_EQ(dos.close(h), dosInvalidHandle);

    // Opening for reading and writing works, as on a write-protected diskette; the read-only
    // attribute refuses it, as DOS does.
    EXPECT_EQ(dos.open("README.TXT", OpenMode::readWrite, h), dosOk);
    dos.close(h);
    EXPECT_EQ(dos.open("RO.TXT", OpenMode::readWrite, h), dosAccessDenied);
    EXPECT_EQ(dos.open("NOPE.TXT", OpenMode::read, h), dosFileNotFound);
    // A missing folder on the way gives a different error from a missing file in a folder that
    // exists, as in the line above.
    EXPECT_EQ(dos.open("NOPE\\X.TXT", OpenMode::read, h), dosPathNotFound);
    EXPECT_EQ(dos.open("FONTS", OpenMode::read, h), dosAccessDenied);

    // From here relative names start in FONTS, which is why README.TXT is reached through its
    // parent.
    ASSERT_EQ(dos.changeDirectory("fonts"), dosOk);
    EXPECT_EQ(dos.currentDirectory(), "A:\\FONTS");
    EXPECT_EQ(readWhole(dos, "..\\README.TXT", err), files[0].bytes);
    EXPECT_EQ(dos.changeDirectory("A:\\README.TXT"), dosPathNotFound);
    EXPECT_EQ(dos.changeDirectory("A:\\NOPE"), dosPathNotFound);
}

TEST_F(ImageDrive, ChangesFailAsOnAWriteProtectedDiskette) {
    struct Case {
        const char* what;
        std::function<uint16_t(DosServices&)> op;
        uint16_t error;
    };
    // Shared by the lambdas that create or open. Those calls are expected to fail, so no handle is
    // left to close.
    uint16_t h = 0;
    // The rows also fix which error wins when several apply. Write protection is reported last: a
    // read-only target, an existing name, a missing folder or another drive each give their own
    // error first. Creating over RO.TXT is therefore dosAccessDenied, while creating over
    // README.TXT is dosWriteProtected.
    const Case cases[] = {
        {"create new", [&](DosServices& d) { return d.create("A:\\NEW.TXT", h); },
         dosWriteProtected},
        {"create over", [&](DosServices& d) { return d.create("README.TXT", h); },
         dosWriteProtected},
        {"create over read-only", [&](DosServices& d) { return d.create("RO.TXT", h); },
         dosAccessDenied},
        {"create in missing folder", [&](DosServices& d) { return d.create("NODIR\\X.TXT", h); },
         dosPathNotFound},
        {"open write-only",
         [&](DosServices& d) { return d.open("README.TXT", OpenMode::write, h); },
         dosWriteProtected},
        {"erase", [](DosServices& d) { return d.erase("README.TXT"); }, dosWriteProtected},
        {"erase missing", [](DosServices& d) { return d.erase("NOPE.TXT"); }, dosFileNotFound},
        {"erase folder", [](DosServices& d) { return d.erase("FONTS"); }, dosAccessDenied},
        {"rename", [](DosServices& d) { return d.rename("README.TXT", "NEW.TXT"); },
         dosWriteProtected},
        {"rename onto existing", [](DosServices& d) { return d.rename("README.TXT", "RO.TXT"); },
         dosAccessDenied},
        {"rename to another drive",
         [](DosServices& d) { return d.rename("README.TXT", "C:\\NEW.TXT"); }, dosNotSameDevice},
        {"make directory", [](DosServices& d) { return d.makeDirectory("A:\\NEWDIR"); },
         dosWriteProtected},
        {"make existing directory", [](DosServices& d) { return d.makeDirectory("FONTS"); },
         dosAccessDenied},
        {"write through a read-write handle",
         [&](DosServices& d) {
             // Opening for reading and writing succeeds here, so the refusal has to come from the
             // write itself.
             uint16_t rw = 0;
             if (uint16_t e = d.open("README.TXT", OpenMode::readWrite, rw)) return e;
             // Starts at 99 so that a 0 afterwards shows that write set the count. If it did not,
             // the lambda returns 999, which no row expects.
             uint32_t written = 99;
             uint16_t e = d.write(rw, "x", 1, written);
             d.close(rw);
             return written == 0 ? e : uint16_t{999};
         },
         dosWriteProtected},
    };
    for (const auto& t : cases)
        EXPECT_EQ(t.op(dos), t.error) << t.what;
    // C: is this folder, so a refused rename across drives must not have left a copy behind.
    EXPECT_FALSE(fs::exists(tmp / "NEW.TXT"));
}

TEST_F(ImageDrive, SameFileKnowsTheImageWhicheverDriveShowsIt) {
    ASSERT_EQ(dos.mapDrive('B', img), dosOk);
    // Puts a file of the same name on C:, so that the comparison with it below is false because
    // the files differ and not because one is missing.
    writeFile(tmp / "README.TXT", "host");
    EXPECT_TRUE(dos.sameFile("A:\\README.TXT", "b:\\readme.txt"));
    EXPECT_TRUE(dos.sameFile("A:\\FONTS\\..\\README.TXT", "README.TXT"));
    EXPECT_FALSE(dos.sameFile("A:\\README.TXT", "A:\\RO.TXT"));
    EXPECT_FALSE(dos.sameFile("A:\\README.TXT", "C:\\README.TXT"));
    // A name that does not exist is not even the same file as itself.
    EXPECT_FALSE(dos.sameFile("A:\\NOPE.TXT", "A:\\NOPE.TXT"));
}

TEST_F(ImageDrive, DisketteSetMixesImagesAndFolders) {
    fs::path folder = tmp / "disk2", img3 = tmp / "DISK3.IMA";
    writeFile(folder / "KZ2.PRG", "second");
    ASSERT_TRUE(makeImage(img3, 720, {{"KZ3.PRG", "third"}}));
    DisketteChanger diskettes(dos);
    ASSERT_EQ(diskettes.setSet('A', {img, folder, img3}), dosOk);

    uint16_t open = 0, err = 0;
    // This handle stays open through three changes of diskette and is read at the end of the test.
    ASSERT_EQ(dos.open("A:KZ1.PRG", OpenMode::read, open), dosOk);
    diskettes.insertNext('A');
    EXPECT_EQ(diskettes.status(), "A: disk2 (2/3)");
    EXPECT_EQ(readWhole(dos, "A:KZ2.PRG", err), "second");
    EXPECT_EQ(readWhole(dos, "A:KZ1.PRG", err), "");
    EXPECT_EQ(err, dosFileNotFound);
    diskettes.insertNext('A');
    EXPECT_EQ(readWhole(dos, "A:\\KZ3.PRG", err), "third");
    // From the third of three the changer wraps round to the first.
    diskettes.insertNext('A');
    EXPECT_EQ(diskettes.status(), "A: DISK1.IMG (1/3)");

    // A file opened before the diskette changed goes on reading the diskette it came from.
    std::string all(40000, '\0');
    uint32_t got = 0;
    EXPECT_EQ(dos.read(open, all.data(), 40000, got), dosOk);
    EXPECT_TRUE(all == files[2].bytes);
    dos.close(open);
}

TEST(ImageDriveDamage, ABrokenChainIsAReadFault) {
    TempDir tmp;
    fs::path img = tmp / "BAD.IMG";
    ASSERT_TRUE(makeImage(img, 1440, {{"KZ1.PRG", patternBytes(20000)}}));
    ImageLayout layout(img);
    std::string all = readFile(img);
    // Directory entries hold names padded to eight and three characters without the dot.
    uint64_t entry = layout.rootEntryOffset(img, "KZ1     PRG");
    // Bytes 26 and 27 of a FAT directory entry hold the first cluster, low byte first. The casts
    // to uint8_t keep a byte of 0x80 or more from being sign-extended into the result.
    uint16_t first = static_cast<uint16_t>(static_cast<uint8_t>(all[entry + 26]) |
                                           (static_cast<uint8_t>(all[entry + 27]) << 8));
    // With first = 2 and consecutive clusters, the chain now runs 2, 3, 4, 2 and so on without
    // reaching an end mark.
    layout.setFat12(img, static_cast<uint16_t>(first + 2), first); // a loop
    DosServices dos;
    ASSERT_EQ(dos.mapDrive('A', img), dosOk);
    uint16_t h = 0;
    // Mapping and opening still succeed; the damage shows when the chain is followed.
    ASSERT_EQ(dos.open("A:\\KZ1.PRG", OpenMode::read, h), dosOk);
    std::string buf(30000, '\0');
    uint32_t got = 0;
    EXPECT_EQ(dos.read(h, buf.data(), 30000, got), dosReadFault);
    dos.close(h);
}

// The command line and key scripts take images as they take folders, and refuse a damaged one
// before anything runs, naming it.
TEST(ImageDriveOptions, DrivesAndDiskettesFromImages) {
    TempDir tmp;
    fs::path good = tmp / "GOOD.IMG", bad = tmp / "BAD.IMG", disk2 = tmp / "DISK2.IMG";
    ASSERT_TRUE(makeImage(good, 360, {{"KZ1.PRG", "one"}}));
    ASSERT_TRUE(makeImage(disk2, 360, {{"KZ2.PRG", "two"}}));
    writeFile(bad, std::string(4096, 'x'));
    // A row passes through two stages, parsing and then building. When parsing fails, builds is
    // not looked at; message is searched for at whichever stage fails and is left empty where both
    // succeed.
    struct Case {
        std::vector<std::string> args;
        bool parses;
        bool builds;
        const char* message; // a piece of the error
    };
    const Case cases[] = {
        {{"--drive", "A=" + good.string() + "," + tmp.path().string(), "--cd", "A:\\", "--keys",
          ""},
         true,
         true,
         ""},
        {{"--drive", "A=" + bad.string(), "--drive", "C=" + tmp.path().string(), "--cd", "C:\\",
          "--keys", ""},
         true,
         false,
         "BAD.IMG: not a FAT disk image"},
        {{"--drive", "A=" + good.string() + "," + bad.string(), "--cd", "A:\\", "--keys", ""},
         true,
         false,
         "drive A: "},
        {{"--drive", "A=" + (tmp / "NONE.IMG").string(), "--cd", "A:\\", "--keys", ""},
         true,
         false,
         "not found"},
        {{"--drive", "A=" + good.string(), "--cd", "A:\\", "--keys", "@A=" + disk2.string()},
         true,
         true,
         ""},
        // A diskette that a script names is checked with the machine, as --drive's are.
        {{"--drive", "A=" + good.string(), "--cd", "A:\\", "--keys", "@A=" + bad.string()},
         true,
         false,
         "BAD.IMG"},
        {{"--drive", "A=" + good.string(), "--drive", "a=" + disk2.string(), "--cd", "A:\\",
          "--keys", ""},
         false,
         false,
         "drive A: is given twice"},
    };
    for (const auto& t : cases) {
        std::vector<std::string> args = {"kzsetup"};
        args.insert(args.end(), t.args.begin(), t.args.end());
        std::string joined;
        for (const auto& a : args)
            joined += a + " ";
        // These pointers refer to the strings in args, so args must not change until parsing is
        // done.
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        LaunchOptions o;
        std::string error;
        bool parsed = parseLaunchOptions(static_cast<int>(argv.size()), argv.data(), o, error);
        EXPECT_EQ(parsed, t.parses) << joined << error;
        // Options that failed to parse are not handed to buildPlatform.
        if (!parsed) {
            EXPECT_NE(error.find(t.message), std::string::npos) << joined << error;
            continue;
        }
        // Missing and damaged images are found here, not in parsing, which accepts their paths.
        auto platform = buildPlatform(o, error);
        EXPECT_EQ(platform != nullptr, t.builds) << joined << error;
        if (!platform) {
            EXPECT_NE(error.find(t.message), std::string::npos) << joined << error;
        }
    }
}

TEST(ImageDriveOptions, ADiskettePutInByTheScriptIsRead) {
    TempDir tmp;
    fs::path one = tmp / "ONE.IMG", two = tmp / "TWO.IMG";
    ASSERT_TRUE(makeImage(one, 360, {{"KZ1.PRG", "one"}}));
    ASSERT_TRUE(makeImage(two, 360, {{"KZ2.PRG", "two"}}));
    DosServices dos;
    ASSERT_EQ(dos.mapDrive('A', one), dosOk);
    // dos has been moved from after this line, so the test goes on through platform.dos.
    PlatformServices platform(std::move(dos), MachineProfile{});
    std::vector<ScriptItem> items;
    std::string error;
    ASSERT_TRUE(parseKeyScript("Enter @a=" + two.string() + " Esc", items, error)) << error;
    platform.setKeySource(std::make_unique<ScriptedKeys>(platform, std::move(items)));
    uint16_t err = 0;
    // The first key comes before the change in the script, so drive A: must still show the first
    // image.
    EXPECT_EQ(platform.readKey(), keyEnter);
    EXPECT_EQ(readWhole(platform.dos, "A:KZ1.PRG", err), "one");
    // Fetching Esc carries out the change that stands before it, so KZ2.PRG can be read straight
    // afterwards.
    EXPECT_EQ(platform.readKey(), keyEsc);
    EXPECT_EQ(readWhole(platform.dos, "A:KZ2.PRG", err), "two");
}

// The whole program on an image: started in its root, it finds no product there.
TEST(ImageDriveRun, TheProgramRunsOnAnImage) {
    TempDir tmp;
    fs::path img = tmp / "EMPTY.IMG";
    ASSERT_TRUE(makeImage(img, 1440, {{"README.TXT", "nothing here"}}));
    std::string before = readFile(img);
    RunResult r = runKzsetup({"--drive", "A=" + img.string(), "--cd", "A:\\", "--keys", ""});
    // Asserted, because the screen checked next exists only if the run went through.
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.last().rows[6].find("The file KZ.EXE is not in the current directory."),
              std::string::npos);
    EXPECT_TRUE(readFile(img) == before);

    // Bytes 11 and 12 of a FAT boot sector give the bytes per sector, and zero makes the volume
    // invalid. The patch has to come after the comparison above, which expects the image
    // unchanged.
    patchBytes(img, 11, le16Bytes(0));
    r = runKzsetup({"--drive", "A=" + img.string(), "--cd", "A:\\", "--keys", ""});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find(img.string()), std::string::npos) << r.err;
}

} // namespace
