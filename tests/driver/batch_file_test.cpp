#include <gtest/gtest.h>

#include <sys/stat.h>

#include "driver/batch_file.h"
#include "driver/installation.h"
#include "support/test_machine.h"

using namespace kztest;

namespace {

std::string batchFor(const std::string& drive, const std::string& cd) {
    return "ECHO off\r\n" + drive + "\r\nCD \\\r\nCD " + cd + "\r\nKZ\r\n";
}

TEST(BatchFile, FiveLinesForTheProductDirectory) {
    struct Case {
        const char* directory;
        std::string expected;
    };
    const Case cases[] = {
        {"C:\\KZ\\", batchFor("C:", "C:\\KZ")},
        {"D:\\", batchFor("D:", "D:")},             // a root directory
        {"\\KZ\\", batchFor("", "\\KZ")},           // no drive letter: line 2 empty
        {"E:\\A\\B\\", batchFor("E:", "E:\\A\\B")}, // the first colon only
        // cut to 28 characters, the backslash lost: the directory stays whole
        {"C:\\ABCDEFGH\\ABCDEFGH\\ABCDEFG", batchFor("C:", "C:\\ABCDEFGH\\ABCDEFGH\\ABCDEFG")},
        // a space and code page 437 letters are no control characters
        {"C:\\MY \x80\xFE\\", batchFor("C:", "C:\\MY \x80\xFE")},
        // a batch file expands %: doubled, it stands for itself
        {"C:\\100%\\", batchFor("C:", "C:\\100%%")},
        {"C:\\%PATH%\\%1\\", batchFor("C:", "C:\\%%PATH%%\\%%1")},
        {"%:\\KZ\\", batchFor("%%:", "%%:\\KZ")},
        // other legal DOS name characters pass as they are
        {"C:\\!#$'()-@\\_`{}~\\", batchFor("C:", "C:\\!#$'()-@\\_`{}~")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.directory);
        TestMachine m;
        writeFile(m.drive('C') / "KZ.BAT", std::string(500, 'x')); // replaced entirely
        kz::writeBatchFile(m.ctx(), c.directory);
        EXPECT_EQ(readFile(m.drive('C') / "KZ.BAT"), c.expected);
    }
}

TEST(BatchFile, UnwritableBatchFileIsNoFailure) {
    TestMachine m;
    fs::path bat = m.drive('C') / "KZ.BAT";
    writeFile(bat, "keep");
    ::chmod(bat.c_str(), 0444);
    kz::writeBatchFile(m.ctx(), "C:\\KZ\\");
    EXPECT_EQ(readFile(bat), "keep");
}

// A control character would let a stored directory add command lines of its own, and
// redirection, pipes and command separators would run or overwrite what it names; such a
// directory gets no batch file, as an empty one, and the file there stays.
TEST(BatchFile, ADirectoryHoldingAControlOrSyntaxCharacterWritesNone) {
    using namespace std::string_literals;
    const std::string cases[] = {
        "C:\\KZ\\\r\nDEL C:\\*.*\r\nREM", // the DEL line it would add
        "C:\\KZ\nX\\",
        "C:\\K\rZ\\",
        "C:\\K\tZ\\",
        "C:\\KZ\x1A\\", // end of file for DOS
        "C:\\K\0Z\\"s,
        "C:\\KZ\x7F\\",
        "\x1F:\\KZ\\",
        "C:\\KZ>C:\\AUTOEXEC.BAT|ECHO Y", // would empty AUTOEXEC.BAT
        "C:\\KZ>>C:\\CONFIG.SYS",
        "C:\\KZ<C:\\CON",
        "C:\\KZ|DEL C:\\*.*",
        "C:\\KZ&DEL C:\\*.*", // a command separator to later interpreters
        "C:\\KZ^",            // joins the next line there
        "C>:\\KZ\\",          // in the drive line too
    };
    for (const std::string& directory : cases) {
        for (bool existing : {false, true}) {
            SCOPED_TRACE(::testing::PrintToString(directory) +
                         (existing ? ", a batch file there" : ""));
            TestMachine m;
            fs::path bat = m.drive('C') / "KZ.BAT";
            if (existing) writeFile(bat, "keep");
            kz::writeBatchFile(m.ctx(), directory);
            if (existing)
                EXPECT_EQ(readFile(bat), "keep");
            else
                EXPECT_FALSE(fs::exists(bat));
        }
    }
}

struct SaveCase {
    const char* name;
    const char* current;              // current directory at the save
    const char* newProduct;           // newText entry 5
    const char* storedProduct;        // currentProductDirectory
    const char* storedTypefaces;      // currentTypefaceDirectory
    bool portChanged;                 // itemChanged entry 1
    std::vector<const char*> made;    // host directories (from drive C:) that exist afterwards
    std::vector<const char*> notMade; // ... and that do not
    const char* batch;                // expected CD line target, null: no batch file
    bool profileKept;
};

TEST(FinishSave, DirectoriesProfileAndBatchFile) {
    const SaveCase cases[] = {
        {"saving in the product directory",
         "C:\\KZ",
         "Same",
         "C:\\KZ\\",
         "C:\\FONTS\\",
         false,
         {},
         {"FONTS"},
         "C:\\KZ",
         true},
        {"new product directory",
         "C:\\",
         "C:\\NEW\\",
         "C:\\KZ\\",
         "C:\\FONTS\\",
         false,
         {"NEW", "FONTS"},
         {},
         "C:\\NEW",
         true},
        {"typefaces in the product directory",
         "C:\\",
         "C:\\NEW\\",
         "",
         "C:\\NEW\\",
         false,
         {"NEW"},
         {},
         "C:\\NEW",
         true},
        {"missing parent", "C:\\", "C:\\NO\\NEW\\", "", "", false, {}, {"NO"}, "C:\\NO\\NEW", true},
        {"port changed", "C:\\KZ", "Same", "C:\\KZ\\", "C:\\KZ\\", true, {}, {}, "C:\\KZ", false},
        {"empty product directory",
         "C:\\KZ",
         "",
         "C:\\KZ\\",
         "C:\\FONTS\\",
         true,
         {},
         {"FONTS"},
         nullptr,
         true},
        {"nothing stored", "C:\\KZ", "Same", "", "C:\\FONTS\\", true, {}, {"FONTS"}, nullptr, true},
        {"stored directory holding line ends",
         "C:\\KZ",
         "Same",
         "C:\\KZ\\\r\nDEL C:\\*.*\r\nREM",
         "C:\\KZ\\",
         false,
         {},
         {},
         nullptr,
         true},
    };
    for (const SaveCase& c : cases) {
        SCOPED_TRACE(c.name);
        TestMachine m;
        fs::path root = m.drive('C');
        writeFile(m.host("C:\\KZ") / "PROFILE.KZ", "profile");
        ASSERT_EQ(m.dos().changeDirectory(c.current), kz::dosOk);
        kz::SetupSettings& s = m.ctx().settings;
        s.newText[5] = c.newProduct;
        s.currentProductDirectory = c.storedProduct;
        s.currentTypefaceDirectory = c.storedTypefaces;
        s.itemChanged[1] = c.portChanged ? 1 : 0;
        kz::finishSave(m.ctx());
        for (const char* d : c.made)
            EXPECT_TRUE(fs::is_directory(root / d)) << d << " not made";
        for (const char* d : c.notMade)
            EXPECT_FALSE(fs::exists(root / d)) << d << " made";
        if (c.batch) {
            const std::string cd = c.batch;
            EXPECT_EQ(readFile(root / "KZ.BAT"), batchFor("C:", cd));
            EXPECT_EQ(m.ctx().targetDirectory.str(), cd + "\\");
            EXPECT_FALSE(m.screen().cursorVisible());
        } else {
            EXPECT_FALSE(fs::exists(root / "KZ.BAT"));
        }
        EXPECT_EQ(fs::exists(root / "KZ" / "PROFILE.KZ"), c.profileKept);
    }
}

} // namespace
