// DOS names both ways in: what a program writes, resolved onto a drive, and what a medium
// records, taken only when it is a DOS name as it is.
#include "platform/dos_name.h"

#include <gtest/gtest.h>

#include <map>

namespace kz {
namespace {

TEST(DosNameTest, ProgramNamesResolveOntoTheirDrive) {
    // C: is current at \KZ, D: at its root; no other drive is there.
    const std::map<char, std::string> cwd{{'C', "\\KZ"}, {'D', "\\"}};
    auto cwdOf = [&](char letter) -> const std::string* {
        auto it = cwd.find(letter);
        return it == cwd.end() ? nullptr : &it->second;
    };
    const std::string deep = "\\AAAAAAAA\\AAAAAAAA\\AAAAAAAA\\AAAAAAAA\\AAAAAAAA\\AAAAAAAA"
                             "\\AAAAAAAA\\AAAAAAAA";
    struct Case {
        std::string name;
        bool ok;
        char drive;
        std::string dosPath;
    } cases[] = {
        {"KZ.EXE", true, 'C', "\\KZ\\KZ.EXE"},
        {"\\kz/kz.exe", true, 'C', "\\KZ\\KZ.EXE"}, // either separator, any case
        {"", true, 'C', "\\KZ"},
        {".", true, 'C', "\\KZ"},
        {"C:", true, 'C', "\\KZ"},
        {"c:sub", true, 'C', "\\KZ\\SUB"},
        {"D:file", true, 'D', "\\FILE"},
        {"d:..\\..\\x", true, 'D', "\\X"}, // ".." at the root stays there
        {"..\\..\\..\\A", true, 'C', "\\A"},
        {"C:\\KZ\\..\\.\\KZ\\\\KZ.EXE", true, 'C', "\\KZ\\KZ.EXE"},
        {"verylongname.text", true, 'C', "\\KZ\\VERYLONG.TEX"}, // DOS cuts to 8.3
        {"FILE.", true, 'C', "\\KZ\\FILE"},
        {"a\x7F\x80\xE4", true, 'C', "\\KZ\\A\x7F\x80\xE4"}, // bytes above 7Fh pass as they are
        {"\\" + deep.substr(1) + "\\AAAAA", true, 'C',
         deep + "\\AAAAA"}, // 78: as long as DOS keeps
        {"\\" + deep.substr(1) + "\\AAAAAA", false, 0, ""},
        {"Q:X", false, 0, ""}, // no drive there
        {"1:X", false, 0, ""},
        {"A.B.C", false, 0, ""},
        {".TXT", false, 0, ""},
        {"A B", false, 0, ""},
        {"A\x1F", false, 0, ""},
        {"SUB\\A:B", false, 0, ""},
    };
    for (const Case& c : cases) {
        DosName n;
        EXPECT_EQ(resolveDosName(c.name, 'C', cwdOf, n), c.ok) << c.name;
        EXPECT_EQ(n.drive, c.drive) << c.name;
        EXPECT_EQ(n.dosPath, c.dosPath) << c.name;
        if (c.ok) {
            EXPECT_EQ(joinedDosPath(n.parts), c.dosPath) << c.name;
        }
    }
    for (char bad : std::string("\"*+,;<=>?[]|")) {
        DosName n;
        std::string name = std::string("A") + bad + "B";
        EXPECT_FALSE(resolveDosName(name, 'C', cwdOf, n)) << name;
    }
}

TEST(DosNameTest, MediumNamesAreTakenOnlyWhenTheyFitAsTheyAre) {
    struct Case {
        std::string recorded;
        std::string dos; // empty: no DOS name
    } cases[] = {
        {"readme.txt", "README.TXT"},
        {"KZ", "KZ"},
        {"12345678.123", "12345678.123"},
        {"~!#$%&'(.)-@", "~!#$%&'(.)-@"},
        {"^_`{}", "^_`{}"},
        {"verylongname", ""}, // never cut: two long names would meet in one
        {"a.text", ""},
        {"a.", ""},
        {".a", ""},
        {"", ""},
        {"a.b.c", ""},
        {"a b", ""},
        {"caf\xC3\xA9", ""}, // UTF-8 is no DOS name
        {"a\x7F", ""},
        {"a\x01", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(dosFormOf(c.recorded), c.dos) << c.recorded;
    for (char bad : std::string("\"*+,/:;<=>?[\\]|"))
        EXPECT_EQ(dosFormOf(std::string("A") + bad + "B"), "") << bad;
}

TEST(DosNameTest, UpperCasingTouchesOnlyAsciiLetters) {
    EXPECT_EQ(upperAscii(std::string_view("az.AZ@[`{\xE4")), "AZ.AZ@[`{\xE4");
}

} // namespace
} // namespace kz
