/*
 * Checks DOS names, error numbers, current directories, free space and handle limits by calling
 * DosServices on a temporary host folder mapped as C:. The shared fixture builds that folder anew
 * for each test, together with a second folder outside the drive that is reachable only through
 * symbolic links. Tables of cases drive the name and error tests, and results are checked both
 * through the DOS calls and by looking at the host files. The last two tests map C: again to a
 * forwarding drive laid over the host folder, to count how often a path is walked and to see that
 * a failure's cause comes through.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/dos_services.h"
#include "platform/drives/host_folder.h"
#include "support/forwarding_drive.h"
#include "support/test_machine.h"

using namespace kz;
using kztest::TempDir;
using kztest::writeFile;

namespace {

// The host names are in mixed case on purpose, so that a lookup has to match without regard to
// case. The links `evil` and `link.txt` lie inside the drive but point out of it, and `outside`
// holds the content that must stay unread and unchanged.
class DosNames : public ::testing::Test {
  protected:
    void SetUp() override {
        writeFile(c() / "KZ" / "kz.exe", "exe");
        writeFile(c() / "Data" / "ReadMe.TXT", "readme");
        writeFile(outside.path() / "secret", "secret");
        std::filesystem::create_directory_symlink(outside.path(), c() / "evil");
        std::filesystem::create_symlink(outside.path() / "secret", c() / "link.txt");
        ASSERT_EQ(dos.mapDrive('C', c()), dosOk);
        // Makes the root of C: the current directory, on which the relative names in the tests
        // depend.
        ASSERT_EQ(dos.changeDirectory("C:\\"), dosOk);
    }
    std::filesystem::path c() const { return root.path() / "c"; }

    TempDir root, outside;
    DosServices dos;
};

// One name and what resolving it must give. The last two fields count only when `error` is dosOk.
struct NameCase {
    const char* name;
    uint16_t error;
    const char* dosPath; // canonical path when resolved
    bool exists;
};

TEST_F(DosNames, ResolveStaysInsideTheDrive) {
    const NameCase cases[] = {
        {"KZ\\KZ.EXE", dosOk, "\\KZ\\KZ.EXE", true},
        {"kz/kz.exe", dosOk, "\\KZ\\KZ.EXE", true}, // either separator, any case
        {"C:\\KZ\\..\\KZ\\.\\KZ.EXE", dosOk, "\\KZ\\KZ.EXE", true},
        {"..\\..\\..\\KZ\\KZ.EXE", dosOk, "\\KZ\\KZ.EXE", true}, // ".." at the root stays there
        {"C:\\..\\..", dosOk, "\\", true},
        {"data\\readme.txt", dosOk, "\\DATA\\README.TXT", true},
        {"NEWFILE.TXT", dosOk, "\\NEWFILE.TXT", false},
        {"verylongname.text", dosOk, "\\VERYLONG.TEX", false}, // DOS cuts to 8.3
        {"NOPE\\X.TXT", dosPathNotFound, "", false},
        {"KZ\\KZ.EXE\\X", dosPathNotFound, "", false}, // a file is no directory
        {"A*B", dosPathNotFound, "", false},
        {"A?B.TXT", dosPathNotFound, "", false},
        {"A.B.C", dosPathNotFound, "", false},
        {"A B", dosPathNotFound, "", false},
        {"Q:\\X", dosPathNotFound, "", false},        // unmapped drive
        {"EVIL\\SECRET", dosAccessDenied, "", false}, // links are not followed
        {"LINK.TXT", dosAccessDenied, "", false},
    };
    for (const auto& t : cases) {
        ResolvedName r;
        uint16_t err = dos.resolve(t.name, r);
        EXPECT_EQ(err, t.error) << "name: " << t.name;
        if (err == dosOk) {
            EXPECT_EQ(r.dosPath, t.dosPath) << "name: " << t.name;
            EXPECT_EQ(r.exists, t.exists) << "name: " << t.name;
            // Finding the text at position 0 is a prefix test: whatever the name says, the host
            // path has to begin with the drive's own folder.
            EXPECT_EQ(r.host.string().rfind(c().string(), 0), 0u) << "name: " << t.name;
        }
    }
}

// Creating over an existing file has to find it under its host spelling; otherwise a folder that
// tells case apart would end up with both kz.exe and KZ.EXE.
TEST_F(DosNames, NewNamesAreCreatedUpperCaseAndExistingOnesKeepTheirSpelling) {
    uint16_t h = 0;
    ASSERT_EQ(dos.create("new.txt", h), dosOk);
    dos.close(h);
    EXPECT_TRUE(std::filesystem::exists(c() / "NEW.TXT"));
    ASSERT_EQ(dos.makeDirectory("c:\\newdir"), dosOk);
    EXPECT_TRUE(std::filesystem::is_directory(c() / "NEWDIR"));
    ASSERT_EQ(dos.create("KZ\\KZ.EXE", h), dosOk); // truncates the existing host file
    dos.close(h);
    // The file held three bytes from SetUp, so a size of 0 shows that this very file was
    // truncated.
    EXPECT_EQ(std::filesystem::file_size(c() / "KZ" / "kz.exe"), 0u);
    EXPECT_FALSE(std::filesystem::exists(c() / "KZ" / "KZ.EXE"));
    EXPECT_EQ(dos.create("LINK.TXT", h), dosAccessDenied); // never through a link
    // The refusal alone is not enough: the file behind the link must not have been truncated on
    // the way.
    EXPECT_EQ(kztest::readFile(outside.path() / "secret"), "secret");
}

// The operation is stored as a callable and runs only when the loop reaches its row. The rows run
// in order on one DosServices, so a change made by one would be seen by those after it.
struct ErrorCase {
    const char* what;
    std::function<uint16_t(DosServices&)> op;
    uint16_t error;
};

TEST_F(DosNames, ErrorNumbersAsDosGivesThem) {
    writeFile(c() / "RO.TXT", "keep");
    ::chmod((c() / "RO.TXT").c_str(), 0444);
    // The lambdas capture this by reference and share it. Every row expects an error, so no handle
    // should be left open after the loop.
    uint16_t h = 0;
    const ErrorCase cases[] = {
        {"open missing file",
         [&](DosServices& d) { return d.open("MISSING.TXT", OpenMode::read, h); }, dosFileNotFound},
        {"open in missing dir",
         [&](DosServices& d) { return d.open("NODIR\\A.TXT", OpenMode::read, h); },
         dosPathNotFound},
        {"create in missing dir", [&](DosServices& d) { return d.create("NODIR\\A.TXT", h); },
         dosPathNotFound},
        {"open read-only for writing",
         [&](DosServices& d) { return d.open("RO.TXT", OpenMode::readWrite, h); }, dosAccessDenied},
        {"create over read-only", [&](DosServices& d) { return d.create("ro.txt", h); },
         dosAccessDenied},
        {"erase read-only", [&](DosServices& d) { return d.erase("RO.TXT"); }, dosAccessDenied},
        {"erase missing", [&](DosServices& d) { return d.erase("MISSING.TXT"); }, dosFileNotFound},
        {"open a directory", [&](DosServices& d) { return d.open("KZ", OpenMode::read, h); },
         dosAccessDenied},
        {"make existing dir", [&](DosServices& d) { return d.makeDirectory("KZ"); },
         dosAccessDenied},
        {"make dir, parent missing", [&](DosServices& d) { return d.makeDirectory("C:\\A\\B"); },
         dosPathNotFound},
        {"change to missing dir", [&](DosServices& d) { return d.changeDirectory("C:\\NOPE"); },
         dosPathNotFound},
        {"change to unmapped drive", [&](DosServices& d) { return d.changeDirectory("D:\\"); },
         dosInvalidDrive},
        {"rename onto existing", [&](DosServices& d) { return d.rename("KZ\\KZ.EXE", "RO.TXT"); },
         dosAccessDenied},
        {"rename missing", [&](DosServices& d) { return d.rename("MISSING", "OTHER"); },
         dosFileNotFound},
        {"bad handle", [&](DosServices& d) { return d.close(42); }, dosInvalidHandle},
    };
    for (const auto& t : cases)
        EXPECT_EQ(t.op(dos), t.error) << t.what;
    // Read-only is the owner-write bit, also for root, whom the host itself would let through.
    EXPECT_EQ(dos.open("RO.TXT", OpenMode::read, h), dosOk);
    dos.close(h);
    // Shows that the refused create, open for writing, erase and rename left the content alone.
    EXPECT_EQ(kztest::readFile(c() / "RO.TXT"), "keep");
}

TEST_F(DosNames, CurrentDirectoryPerDriveAndDriveChange) {
    TempDir d;
    ASSERT_EQ(dos.mapDrive('D', d.path()), dosOk);
    EXPECT_EQ(dos.currentDirectory(), "C:\\");
    ASSERT_EQ(dos.changeDirectory("kz"), dosOk);
    EXPECT_EQ(dos.currentDirectory(), "C:\\KZ");
    // A bare drive letter makes that drive current and leaves the directories of both drives as
    // they are.
    ASSERT_EQ(dos.changeDirectory("D:"), dosOk);
    // Here 3 is D:, as currentDrive counts from A: as 0.
    EXPECT_EQ(dos.currentDrive(), 3);
    EXPECT_EQ(dos.currentDirectory(), "D:\\");
    // Here 3 is C:, as the argument of currentDirectory counts from A: as 1. Mixing up the two
    // countings asks for the neighbouring drive.
    EXPECT_EQ(dos.currentDirectory(3), "C:\\KZ"); // C: keeps its own directory
    uint16_t h = 0;
    EXPECT_EQ(dos.open("C:KZ.EXE", OpenMode::read, h), dosOk); // relative to C:'s directory
    dos.close(h);
}

TEST_F(DosNames, FreeSpaceMakesWritesShort) {
    dos.setFreeSpace('C', 10);
    uint16_t h = 0;
    ASSERT_EQ(dos.create("BIG.DAT", h), dosOk);
    uint32_t written = 0;
    std::string data(16, 'x');
    ASSERT_EQ(dos.write(h, data.data(), 16, written), dosOk);
    EXPECT_EQ(written, 10u);
    // The drive is full now, and the answer is still dosOk with a count of 0, not an error number.
    ASSERT_EQ(dos.write(h, data.data(), 4, written), dosOk);
    EXPECT_EQ(written, 0u);
    ASSERT_EQ(dos.seek(h, 0), dosOk); // overwriting in place needs no space
    ASSERT_EQ(dos.write(h, data.data(), 8, written), dosOk);
    EXPECT_EQ(written, 8u);
    dos.close(h);
    ASSERT_EQ(dos.erase("BIG.DAT"), dosOk); // erasing gives the space back
    // The full 10 bytes fit again only if the erase returned those of the old file.
    ASSERT_EQ(dos.create("BIG.DAT", h), dosOk);
    ASSERT_EQ(dos.write(h, data.data(), 10, written), dosOk);
    EXPECT_EQ(written, 10u);
    dos.close(h);
}

// Opening the same file again and again uses up handles just as different files would. The numbers
// run from 5 to 19, which makes 15.
TEST_F(DosNames, HandlesRunOutAsDosCountsThem) {
    std::vector<uint16_t> handles;
    uint16_t h = 0, err = dosOk;
    while ((err = dos.open("KZ\\KZ.EXE", OpenMode::read, h)) == dosOk)
        handles.push_back(h);
    EXPECT_EQ(err, dosTooManyOpenFiles);
    EXPECT_EQ(handles.size(), 15u);
    EXPECT_EQ(handles.front(), 5);
    for (auto x : handles)
        dos.close(x);
}

TEST_F(DosNames, SameFileAndDosFormOfHostFolders) {
    EXPECT_TRUE(dos.sameFile("KZ\\KZ.EXE", "c:\\kz\\..\\kz\\kz.exe"));
    EXPECT_FALSE(dos.sameFile("KZ\\KZ.EXE", "DATA\\README.TXT"));
    // The fallback "?" turns a missing value into an ordinary mismatch that prints both sides.
    EXPECT_EQ(dos.dosFormOf(c() / "KZ").value_or("?"), "C:\\KZ");
    EXPECT_EQ(dos.dosFormOf(c()).value_or("?"), "C:\\");
    EXPECT_FALSE(dos.dosFormOf(outside.path()).has_value());
}

// Counts the walks of the drive below: every operation that finds a name from the root.
class WalkCounter : public kztest::ForwardingDrive {
  public:
    using ForwardingDrive::ForwardingDrive;
    // The count goes up before the call is forwarded, so walks that end in an error are counted
    // too.
    uint16_t lookup(const DosPath& p, DriveNode& n) override {
        ++walks;
        return ForwardingDrive::lookup(p, n);
    }
    uint16_t open(const DosPath& p, OpenMode m, std::unique_ptr<DriveFile>& out) override {
        ++walks;
        return ForwardingDrive::open(p, m, out);
    }
    std::string fileIdentity(const DosPath& p) override {
        ++walks;
        return ForwardingDrive::fileIdentity(p);
    }
    std::filesystem::path hostPathOf(const DosPath& p) override {
        ++walks;
        return ForwardingDrive::hostPathOf(p);
    }
    int walks = 0;
};

// SetUp has already mapped C:, and mapping it again puts the counting drive in its place. From
// then on each open may cost one walk only; a separate lookup or a question for the file's
// identity would raise the count.
TEST_F(DosNames, AnOpenWalksTheFolderOnceAndStillKnowsTwoHandlesOfOneFile) {
    writeFile(c() / "KZ" / "SUB" / "kz.exe", "deep");
    std::string error;
    auto counter = std::make_shared<WalkCounter>(HostFolderDrive::open(c(), error));
    ASSERT_EQ(dos.mapDrive('C', counter), dosOk);
    uint16_t a = 0, b = 0;
    ASSERT_EQ(dos.open("C:\\KZ\\SUB\\KZ.EXE", OpenMode::readWrite, a), dosOk);
    EXPECT_EQ(counter->walks, 1);
    // The second handle learns from the open itself that it is the same file: what one writes
    // the other reads at once.
    ASSERT_EQ(dos.open("C:\\KZ\\SUB\\KZ.EXE", OpenMode::read, b), dosOk);
    EXPECT_EQ(counter->walks, 2);
    uint32_t n = 0;
    // The file began as "deep" in lower case, so a second handle that read stale bytes would be
    // told apart from one that sees this write.
    ASSERT_EQ(dos.write(a, "DEEP", 4, n), dosOk);
    char got[4] = {};
    ASSERT_EQ(dos.read(b, got, 4, n), dosOk);
    EXPECT_EQ(std::string(got, n), "DEEP");
    // Whatever is not there is told by that one walk too.
    uint16_t h = 0;
    EXPECT_EQ(dos.open("C:\\KZ\\SUB\\NONE.EXE", OpenMode::read, h), dosFileNotFound);
    EXPECT_EQ(dos.open("C:\\KZ\\NONE\\KZ.EXE", OpenMode::read, h), dosPathNotFound);
    EXPECT_EQ(dos.open("C:\\KZ\\SUB", OpenMode::read, h), dosAccessDenied);
    // Two opens that succeeded and three that failed, one walk each.
    EXPECT_EQ(counter->walks, 5);
    dos.close(a);
    dos.close(b);
}

// The refusal arises in the inner drive, and the reason recorded by DosServices must be the inner
// drive's own, not a general one from the wrapper.
TEST_F(DosNames, ADriveOverAnotherTellsTheInnerDrivesCause) {
    std::string error;
    auto wrapped = std::make_shared<kztest::ForwardingDrive>(HostFolderDrive::open(c(), error));
    ASSERT_EQ(dos.mapDrive('C', wrapped), dosOk);
    uint16_t h = 0;
    EXPECT_EQ(dos.open("C:\\LINK.TXT", OpenMode::read, h), dosAccessDenied);
    // Stops the test here when the list is empty, since back() on an empty container is undefined.
    ASSERT_FALSE(dos.hostFailures().empty());
    EXPECT_EQ(dos.hostFailures().back().reason, "a symbolic link, not followed");
    EXPECT_EQ(dos.hostFailures().back().dosName, "C:\\LINK.TXT");
}

} // namespace
