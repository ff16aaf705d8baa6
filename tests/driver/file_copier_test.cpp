/*
 * Runs the copy, rename, erase and directory-compare functions on machines whose drives are host
 * directories. Each case builds a fresh TestMachine, puts files in place through host paths, calls
 * the function with DOS paths, then reads back the host files, the screen rows and the status
 * passed by reference. A limit on free space, a read-only mode or a failing drive laid over D: has
 * to be in place before the copy it is meant to disturb. Byte patterns that differ from one part
 * of a file to the next show lost or repeated pieces.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "driver/file_copier.h"
#include "screens/console_kit.h"
#include "support/forwarding_drive.h"
#include "support/test_machine.h"

using namespace kztest;

namespace {

// The term i * 7 alone repeats every 256 bytes; i / 251 shifts it so that equal-sized pieces
// differ. Byte 0 is 0, byte 256 is 1 and byte 30000 is 199, so a 30000-byte piece that is written
// twice, skipped or swapped changes the content.
std::string pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return s;
}

void makeReadOnly(const fs::path& p) {
    ::chmod(p.c_str(), 0444);
}

// Whole copies around the buffer size, with and without a destination disk that is just big
// enough.
TEST(CopyFile, CopiesWholeFilesAroundTheBufferSize) {
    struct Case {
        size_t size;
        // Only values from 0 up reach setFreeSpace; -1 cast to uint64_t would be a huge limit
        // instead of none.
        int64_t freeBytes; // -1: unlimited
        uint16_t status;
    };
    // The status turns from 0 to 101 as soon as the size exceeds the free bytes: 30000 into 30000
    // fits, 30000 into 29999 does not. An empty file is still a successful copy and must exist
    // afterwards.
    const Case cases[] = {
        {0, -1, 0},          {1, -1, 0},        {29999, -1, 0},      {30000, -1, 0},
        {30001, -1, 0},      {95000, -1, 0},    {30000, 30000, 0},   {30000, 29999, 101},
        {30001, 30000, 101}, {60000, 60000, 0}, {60001, 60000, 101}, {5, 0, 101},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("size " + std::to_string(c.size) + ", free " + std::to_string(c.freeBytes));
        TestMachine m;
        const std::string data = pattern(c.size);
        writeFile(m.drive('C') / "SRC.DAT", data);
        fs::path d = m.drive('D');
        if (c.freeBytes >= 0) m.dos().setFreeSpace('D', static_cast<uint64_t>(c.freeBytes));
        // 77 is no expected result, so a call that leaves the status unset fails in every row.
        uint16_t status = 77;
        kz::copyFile(m.ctx(), "SRC.DAT", "D:\\DST.DAT", status);
        EXPECT_EQ(status, c.status);
        if (c.status == 0) {
            EXPECT_EQ(readFile(d / "DST.DAT"), data);
        } else {
            // Holds even where much of the file would fit, as with 60001 bytes into 60000: a short
            // copy must not pass for a whole one.
            EXPECT_FALSE(fs::exists(d / "DST.DAT")) << "partial destination left behind";
        }
        EXPECT_EQ(readFile(m.drive('C') / "SRC.DAT"), data);
    }
}

TEST(CopyFile, OpenAndCreateFailuresGiveTheDosNumber) {
    struct Case {
        const char* name;
        const char* destination;
        bool sourcePresent;
        bool readOnlyDestination;
        uint16_t status;
    };
    const Case cases[] = {
        {"missing source", "C:\\DST.DAT", false, false, 2},
        {"missing directory", "C:\\NODIR\\DST.DAT", true, false, 3},
        {"read-only destination", "C:\\DST.DAT", true, true, 5},
        {"destination is a directory", "C:\\SUB", true, false, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestMachine m;
        fs::path root = m.drive('C');
        m.host("C:\\SUB");
        if (c.sourcePresent) writeFile(root / "SRC.DAT", "abc");
        if (c.readOnlyDestination) {
            writeFile(root / "DST.DAT", "old");
            makeReadOnly(root / "DST.DAT");
        }
        // Every row expects a number other than 0, so an unset status is noticed.
        uint16_t status = 0;
        kz::copyFile(m.ctx(), "SRC.DAT", c.destination, status);
        EXPECT_EQ(status, c.status);
        if (c.readOnlyDestination) {
            // The refused copy must leave the old content whole, neither emptied nor erased as a
            // partial destination.
            EXPECT_EQ(readFile(root / "DST.DAT"), "old");
        } else {
            EXPECT_FALSE(fs::exists(root / "DST.DAT"));
        }
        // Only the progress line was shown: no failure line below it.
        EXPECT_NE(m.row(2).find("Copying: SRC.DAT"), std::string::npos);
        // A failure line would stand here, two rows below the progress line; these failures are
        // told by the status alone.
        EXPECT_EQ(m.row(4), "");
        // The source was closed again: it can be erased.
        if (c.sourcePresent) {
            EXPECT_EQ(m.dos().erase("SRC.DAT"), kz::dosOk);
        }
    }
}

// Files created on the drive fail as they are closed, as when the last bytes cannot reach
// the disk.
class FailingClose : public ForwardingDrive {
  public:
    using ForwardingDrive::ForwardingDrive;
    uint16_t create(const kz::DosPath& p, std::unique_ptr<kz::DriveFile>& out) override {
        // A failed create passes through unwrapped, since there is no file to close. Only created
        // files get the failing close; files opened in other ways behave normally.
        if (uint16_t err = ForwardingDrive::create(p, out)) return err;
        out = std::make_unique<File>(std::move(out));
        return kz::dosOk;
    }

  private:
    struct File : ForwardingFile {
        using ForwardingFile::ForwardingFile;
        uint16_t close() override {
            // The real file is closed first and its result dropped, so the host file is not left
            // open behind the reported error.
            ForwardingFile::close();
            return kz::dosAccessDenied;
        }
    };
};

TEST(CopyFile, AFailedCloseOfTheDestinationIsAFailedCopy) {
    TestMachine m;
    const std::string data = pattern(40000);
    writeFile(m.drive('C') / "SRC.DAT", data);
    const fs::path d = m.drive('D');
    // The wrapper forwards to the drive already mapped as D:, so the copy still lands in the host
    // directory d, where the check below looks.
    m.dos().mapDrive('D', std::make_shared<FailingClose>(m.dos().drive('D')));
    uint16_t status = 77;
    kz::copyFile(m.ctx(), "SRC.DAT", "D:\\DST.DAT", status);
    EXPECT_EQ(status, kz::dosAccessDenied);
    EXPECT_FALSE(fs::exists(d / "DST.DAT")) << "partial destination left behind";
    EXPECT_EQ(readFile(m.drive('C') / "SRC.DAT"), data);
}

TEST(CopyFile, ExistingDestinationIsReplaced) {
    TestMachine m;
    writeFile(m.drive('C') / "SRC.DAT", "new");
    // Longer than the new content, so overwriting without cutting the file would leave an old tail
    // after "new".
    writeFile(m.drive('C') / "DST.DAT", "a much longer old content");
    uint16_t status = 1;
    kz::copyFile(m.ctx(), "SRC.DAT", "DST.DAT", status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(readFile(m.drive('C') / "DST.DAT"), "new");
}

// Copying a file onto itself must not truncate it, whichever way the two names are written.
TEST(CopyFile, SourceAndDestinationTheSameFileIsLeftIntact) {
    // Creating the destination empties it, so the same file has to be recognised before that,
    // through a full path, other letter case, "." and "..". A plain comparison of the two strings
    // would catch the first spelling only.
    const char* destinations[] = {"KZSETUP.EXE", "C:\\KZSETUP.EXE", ".\\kzsetup.exe",
                                  "C:\\SUB\\..\\KZSETUP.EXE"};
    for (const char* dst : destinations) {
        SCOPED_TRACE(dst);
        TestMachine m;
        m.host("C:\\SUB");
        const std::string data = pattern(40000);
        writeFile(m.drive('C') / "KZSETUP.EXE", data);
        uint16_t status = 9;
        kz::copyFile(m.ctx(), "KZSETUP.EXE", dst, status);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(readFile(m.drive('C') / "KZSETUP.EXE"), data);
    }
}

TEST(CopyFile, ProgressLinePadsAndCutsTheSourceName) {
    struct Case {
        const char* source;
        // Always 17 characters: "A.B" gets 14 spaces, while the 23 characters of the long path
        // lose their last 6. This keeps "To: " in column 44 (17 + 9 + 17 characters before it).
        const char* piece; // piece 3 of the line
    };
    const Case cases[] = {
        {"KZSETUP.EXE", "KZSETUP.EXE      "},
        {"A.B", "A.B              "},
        {"C:\\LONGDIR\\LONGNAME.EXE", "C:\\LONGDIR\\LONGNA"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        TestMachine m;
        m.host("C:\\LONGDIR");
        m.host("C:\\KZ");
        writeFile(m.host("C:\\LONGDIR") / "LONGNAME.EXE", "x");
        writeFile(m.drive('C') / "KZSETUP.EXE", "x");
        writeFile(m.drive('C') / "A.B", "x");
        uint16_t status = 9;
        kz::copyFile(m.ctx(), c.source, "C:\\KZ\\COPY.EXE", status);
        EXPECT_EQ(status, 0);
        // The first copy starts a new line: the line stands on row 2.
        EXPECT_EQ(m.row(2), std::string(17, ' ') + "Copying: " + c.piece + "To: C:\\KZ\\COPY.EXE");
        EXPECT_TRUE(fs::exists(m.host("C:\\KZ") / "COPY.EXE")) << "the copy itself is not cut";
    }
}

// In the output windows of the installations, rows 3 to 4 and row 3 alone, each progress line
// scrolls the older one up; the failure line lands on the window's last row. Nothing outside
// the window is touched.
TEST(CopyFile, ProgressAndFailureLinesInTheInstallationWindows) {
    // Fourteen spaces fill a name of three letters to exactly 17; "THREE" reaches 19 and is cut
    // back. A name shorter than three would come out too narrow.
    const auto progress = [](const std::string& name) {
        return std::string(17, ' ') + "Copying: " + (name + std::string(14, ' ')).substr(0, 17) +
               "To: D:\\" + name;
    };
    for (int bottom : {4, 3}) {
        SCOPED_TRACE("window rows 3 to " + std::to_string(bottom));
        TestMachine m;
        fs::path c = m.drive('C');
        writeFile(c / "ONE", "1");
        writeFile(c / "TWO", "2");
        writeFile(c / "THREE", "3");
        m.drive('D');
        kz::clearScreen(m.ctx());
        kz::setWindow(m.ctx(), 1, 3, 80, bottom);
        // Entry 0 is unused, so screen rows 1 to 25 index the vector directly.
        std::vector<std::string> rows(26, "");
        const auto expectRows = [&](const char* when) {
            for (int r = 1; r <= 25; ++r)
                EXPECT_EQ(m.row(r), rows[static_cast<size_t>(r)]) << when << ", row " << r;
        };
        uint16_t status = 0;
        kz::copyFile(m.ctx(), "ONE", "D:\\ONE", status);
        rows[static_cast<size_t>(bottom)] = progress("ONE");
        expectRows("first copy");
        kz::copyFile(m.ctx(), "TWO", "D:\\TWO", status);
        // Set before the bottom row: in the one-row window both are row 3, and the assignment
        // below must win.
        rows[3] = bottom == 4 ? progress("ONE") : "";
        rows[static_cast<size_t>(bottom)] = progress("TWO");
        expectRows("second copy");

        m.dos().setFreeSpace('D', 0);
        kz::copyFile(m.ctx(), "THREE", "D:\\THREE", status);
        EXPECT_EQ(status, 101);
        // With two rows, the older progress line and that of THREE have both scrolled away,
        // leaving a blank row above the failure line.
        rows[3] = "";
        rows[static_cast<size_t>(bottom)] = centredRow(" Not able to copy: THREE to D:\\THREE");
        expectRows("failed copy");
        EXPECT_FALSE(fs::exists(m.drive('D') / "THREE"));
    }
}

TEST(RenameToDollar, SetsTheFileAsideReplacingAnOlderOne) {
    TestMachine m;
    fs::path c = m.drive('C');
    writeFile(c / "RUN_KZ.EXE", "new");
    writeFile(c / "RUN_KZ.EX$", "old");
    kz::renameToDollar(m.ctx(), "RUN_KZ.EXE");
    EXPECT_FALSE(fs::exists(c / "RUN_KZ.EXE"));
    EXPECT_EQ(readFile(c / "RUN_KZ.EX$"), "new");

    kz::renameToDollar(m.ctx(), "MISSING.EXE"); // no failure, nothing made
    EXPECT_FALSE(fs::exists(c / "MISSING.EX$"));
    // A name already ending in "$" is its own new name: the file stays.
    kz::renameToDollar(m.ctx(), "RUN_KZ.EX$");
    // Still the content moved by the first call: erasing the new name before renaming would have
    // destroyed the file here.
    EXPECT_EQ(readFile(c / "RUN_KZ.EX$"), "new");
}

TEST(DeleteQuietly, ErasesAndIgnoresMissingFiles) {
    TestMachine m;
    fs::path c = m.drive('C');
    writeFile(c / "NETC.KZ", "x");
    kz::deleteQuietly(m.ctx(), "NETC.KZ");
    kz::deleteQuietly(m.ctx(), "NETC.KZ");
    // No drive Q: is set up; like the second erase, the call only has to return.
    kz::deleteQuietly(m.ctx(), "Q:\\NODRIVE");
    EXPECT_FALSE(fs::exists(c / "NETC.KZ"));
}

TEST(DirectoryDiffersFromCurrent, ProbeSeesTheCurrentDirectoryInAnySpelling) {
    struct Case {
        const char* current;
        const char* directory;
        uint8_t differs;
    };
    // A missing directory counts as different. An empty name means the root of the current drive,
    // so it gives 1 from C:\KZ but 0 from C:\.
    const Case cases[] = {
        {"C:\\KZ", ".", 0},
        {"C:\\KZ", ".\\", 0},
        {"C:\\KZ", "C:\\KZ", 0},
        {"C:\\KZ", "C:\\KZ\\", 0},
        {"C:\\KZ", "c:\\kz", 0},
        {"C:\\KZ", "\\KZ\\", 0},
        {"C:\\KZ", "C:\\", 1},
        {"C:\\KZ", "", 1},
        {"C:\\KZ", "C:\\MISSING\\", 1},
        {"C:\\KZ", "D:\\KZ\\", 1},
        {"C:\\KZ", "C:\\KZ\\SUB", 1},
        {"C:\\", "", 0},
        {"C:\\", "C:\\", 0},
        {"C:\\", "C:", 0},
        {"C:\\KZ\\SUB", "..", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("current ") + c.current + ", directory \"" + c.directory + "\"");
        TestMachine m;
        m.host("C:\\KZ\\SUB");
        // The same directory name exists on D:, so that row differs by its drive and not because
        // the directory is missing.
        m.host("D:\\KZ");
        ASSERT_EQ(m.dos().changeDirectory(c.current), kz::dosOk);
        EXPECT_EQ(kz::directoryDiffersFromCurrent(m.ctx(), c.directory), c.differs);
        // The search covers all of C:, and rfind from position 0 matches only names that begin
        // with "%%".
        for (const auto& e : fs::recursive_directory_iterator(m.drive('C')))
            EXPECT_NE(e.path().filename().string().rfind("%%", 0), 0u)
                << "probe left: " << e.path();
    }
}

} // namespace
