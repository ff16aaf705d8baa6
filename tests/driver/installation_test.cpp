#include <gtest/gtest.h>

#include "driver/installation.h"
#include "driver/installation_steps.h"
#include "install_fixture.h"

using namespace kztest;

namespace {

const char* const kNetworkFiles[] = {"NETC.KZ", "NETL.KZ", "KZNET.EXE"};
const char* const kProgramFiles[] = {"KZ.EXE", "RUN_KZ.EXE", "WINLINK.EXE"};

bool isNetworkFile(const std::string& name) {
    for (const char* n : kNetworkFiles)
        if (name == n) return true;
    return false;
}

std::string swapsFrom(const Distribution& d, size_t first) {
    std::string keys;
    for (size_t i = first; i < d.disks.size(); ++i)
        keys += " @A=" + d.disks[i].string() + " Enter";
    return keys;
}

std::vector<std::string> filesIn(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The screen before the last key is the main menu, which that key (Esc) left.
void expectMainMenuLeftWithEsc(const RunResult& r) {
    ASSERT_GE(r.screens.size(), 2u);
    const LoggedScreen& menu = r.screens[r.screens.size() - 2];
    EXPECT_TRUE(menu.header.ends_with("before Esc")) << menu.header;
    EXPECT_TRUE(screenHas(menu, 1, "Scrivello 3.00 Setup")) << rowsText(menu);
    EXPECT_TRUE(screenHas(menu, 3, "NEW SETTINGS"));
}

std::vector<std::string> runArgs(const Distribution& d, const fs::path& c,
                                 const std::string& keys) {
    return {"--drive", "A=" + d.driveSet(), "--drive", "C=" + c.string(), "--cd", "A:\\", "--keys",
            keys};
}

// Whole-program runs from the four demo diskettes onto an empty drive C:.
class FirstInstallation : public ::testing::Test {
  protected:
    void SetUp() override { fs::create_directories(c); }
    // `directoryKeys` answer the directory screen; the swaps answer the three diskette prompts,
    // and Esc leaves the main menu.
    RunResult install(const std::string& directoryKeys, bool network = false) {
        std::vector<std::string> args = runArgs(d, c, directoryKeys + swapsFrom(d, 1) + " Esc");
        if (network) args.push_back("/n");
        return runKzsetup(args, t.path(), true);
    }
    TempDir t;
    Distribution d = makeDistribution(t.path());
    fs::path c = t / "C";
};

TEST_F(FirstInstallation, FromFourDiskettesAskingForEachByItsLabel) {
    RunResult r = install("Enter");
    ASSERT_EQ(r.exitCode, 0) << r.err;

    // The directory screen, then the diskette prompts in order, each answered by the swap
    // before its key and alone on the screen; all before the main menu sets the normal colours.
    ASSERT_EQ(r.screens.size(), 6u);
    for (size_t i = 1; i < 4; ++i) {
        std::vector<std::string> prompt(25, "");
        prompt[11] =
            centredRow("Please insert Typeface Disk " + std::to_string(i) + " into drive.");
        prompt[12] = centredRow("Press any key when ready.");
        EXPECT_EQ(r.screens[i].rows, prompt) << rowsText(r.screens[i]);
    }
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(r.screens[i].attrs, std::vector<std::string>(25, attributeRow(0x07))) << i;

    // Exactly the members of the variant, the setup program and the batch file.
    fs::path kz = c / "KZ";
    std::vector<std::string> installed = {"KZSETUP.EXE"};
    EXPECT_TRUE(holdsBytes(kz / "KZSETUP.EXE", setupProgram()));
    for (const auto& [name, data] : d.files)
        if (!isNetworkFile(name)) {
            installed.push_back(name);
            EXPECT_TRUE(holdsBytes(kz / name, data)) << name;
        }
    std::sort(installed.begin(), installed.end());
    EXPECT_EQ(filesIn(kz), installed);
    EXPECT_EQ(filesIn(c), (std::vector<std::string>{"KZ", "KZ.BAT"}));

    // The setup program was copied: Esc in the main menu still saves.
    expectMainMenuLeftWithEsc(r);
    EXPECT_TRUE(screenHas(r.last(), 11, "Your selections have been setup in KZ.EXE"))
        << rowsText(r.last());
    EXPECT_EQ(readFile(c / "KZ.BAT"), "ECHO off\r\nC:\r\nCD \\\r\nCD C:\\KZ\r\nKZ\r\n");
}

TEST_F(FirstInstallation, NetworkVariantThenAWorkstationCopyFromIt) {
    RunResult r = install("Enter", true);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    expectMainMenuLeftWithEsc(r);
    fs::path kz = c / "KZ";
    // The save after the menu may rewrite the blocks inside the executables, nothing else.
    for (const char* name : kProgramFiles) {
        std::string setAside = name;
        setAside.back() = '$';
        EXPECT_FALSE(fs::exists(kz / name)) << name;
        EXPECT_TRUE(holdsBytesAroundBlock(kz / setAside, d.member(name)));
    }
    for (const char* name : kNetworkFiles)
        EXPECT_TRUE(holdsBytesAroundBlock(kz / name, d.member(name)));
    // Every member is there, the three program executables only under their new names.
    std::vector<std::string> installed = {"KZSETUP.EXE"};
    for (const kzdemo::DemoFile& f : d.members) {
        installed.push_back(f.name);
        if (f.name == "KZ.EXE" || f.name == "RUN_KZ.EXE" || f.name == "WINLINK.EXE")
            installed.back().back() = '$';
    }
    std::sort(installed.begin(), installed.end());
    EXPECT_EQ(filesIn(kz), installed);
    std::map<std::string, std::string> network;
    for (const std::string& name : installed)
        network[name] = readFile(kz / name);

    RunResult w = runKzsetup({"--drive", "C=" + c.string(), "--cd", "C:\\KZ", "--keys",
                              retypeDirectory("c:\\ws") + " Esc"},
                             t.path());
    ASSERT_EQ(w.exitCode, 0) << w.err;
    // The network directory is only read from: nothing removed, renamed or rewritten there.
    EXPECT_EQ(filesIn(kz), installed);
    for (const auto& [name, bytes] : network)
        EXPECT_TRUE(holdsBytes(kz / name, bytes)) << name;
    fs::path ws = c / "WS";
    EXPECT_EQ(filesIn(ws),
              (std::vector<std::string>{"DEMOSETS.KZS", "KZ.EXE", "KZSETUP.EXE", "OUTLINES.KZS",
                                        "OUTLINK.EXE", "RUN_KZ.EXE", "WINLINK.EXE"}));
    EXPECT_TRUE(holdsBytes(ws / "KZSETUP.EXE", setupProgram()));
    for (const char* name : {"OUTLINK.EXE", "OUTLINES.KZS", "DEMOSETS.KZS"})
        EXPECT_TRUE(holdsBytes(ws / name, d.files[name]));
    for (const char* name : kProgramFiles)
        EXPECT_TRUE(holdsBytesAroundBlock(ws / name, d.member(name)));
    // The copy keeps its own directory in the blocks of its executables.
    for (const char* name : {"RUN_KZ.EXE", "WINLINK.EXE"})
        EXPECT_NE(readFile(ws / name).find("C:\\WS\\"), std::string::npos) << name;
    expectMainMenuLeftWithEsc(w);
    EXPECT_TRUE(screenHas(w.last(), 11, "Your selections have been setup in KZ.EXE"));
    EXPECT_EQ(readFile(c / "KZ.BAT"), "ECHO off\r\nC:\r\nCD \\\r\nCD C:\\WS\r\nKZ\r\n");
}

// The typefaces go where the user chose to install; the menu proposes that directory for them
// too, and the save after Esc stores it.
TEST_F(FirstInstallation, TypefaceDirectoryIsTheChosenOne) {
    RunResult r = install(retypeDirectory("c:\\other"));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    expectMainMenuLeftWithEsc(r);
    const LoggedScreen& menu = r.screens[r.screens.size() - 2];
    EXPECT_TRUE(screenHas(menu, 13, "C:\\OTHER\\")) << rowsText(menu);
    EXPECT_TRUE(screenHas(menu, 14, "C:\\OTHER\\")) << rowsText(menu);
    EXPECT_TRUE(holdsBytes(c / "OTHER" / "SANS.KZF", d.files["SANS.KZF"]));
    EXPECT_NE(readFile(c / "OTHER" / "KZ.EXE").find("C:\\OTHER\\"), std::string::npos);
    EXPECT_EQ(readFile(c / "KZ.BAT"), "ECHO off\r\nC:\r\nCD \\\r\nCD C:\\OTHER\r\nKZ\r\n");
    EXPECT_FALSE(fs::exists(c / "KZ"));
}

enum class FreeSpace {
    unlimited,
    belowSetupProgram,   // the setup program's copy fails
    midSecondMember,     // the setup program, KZ.EXE and half of RUN_KZ.EXE fit
    midSecondWorkstation // the setup program, KZ.EXE and half of OUTLINK.EXE fit
};

struct FailureCase {
    const char* name;
    bool workstation;
    std::string directoryKeys;
    FreeSpace free;
    const char* missingFile; // removed from the network directory
    bool diskFull;           // the disk-full screen, else the error screen
    std::string errorText;
    std::vector<std::string> leftInTarget; // files that stay, each complete
};

uint64_t freeBytes(FreeSpace f, Distribution& d) {
    const uint64_t setup = setupProgram().size();
    switch (f) {
    case FreeSpace::belowSetupProgram: return setup / 2;
    case FreeSpace::midSecondMember:
        return setup + d.files["KZ.EXE"].size() + d.files["RUN_KZ.EXE"].size() / 2;
    case FreeSpace::midSecondWorkstation:
        return setup + d.files["KZ.EXE"].size() + d.files["OUTLINK.EXE"].size() / 2;
    case FreeSpace::unlimited: break;
    }
    return 0;
}

// A failure screen waits for C or c alone and ends the run without the closing screen; what
// was completed stays, nothing partial does.
TEST(InstallationFailure, ScreensUntilCAndWhatStays) {
    const std::string error = "An error has been reported while expanding the program files (";
    const std::string full = "The disk became full while expanding the program files.";
    const std::string ws = retypeDirectory("c:\\ws");
    // clang-format off
    const FailureCase cases[] = {
        {"target parent missing", false, retypeDirectory("c:\\no\\kz"), FreeSpace::unlimited,
         nullptr, false, error + "3).", {}},
        {"disk full at the setup program", false, "Enter", FreeSpace::belowSetupProgram,
         nullptr, true, full, {}},
        {"disk full while expanding", false, "Enter", FreeSpace::midSecondMember,
         nullptr, true, full, {"KZ.EXE", "KZSETUP.EXE"}},
        {"workstation copy without OUTLINK.EXE", true, ws, FreeSpace::unlimited,
         "OUTLINK.EXE", false, error + "2).", {"KZ.EXE", "KZSETUP.EXE"}},
        {"workstation copy onto a full disk", true, ws, FreeSpace::midSecondWorkstation,
         nullptr, true, full, {"KZ.EXE", "KZSETUP.EXE"}},
    };
    // clang-format on
    for (const FailureCase& fc : cases) {
        SCOPED_TRACE(fc.name);
        TempDir t;
        Distribution d = makeDistribution(t.path());
        fs::path c = t / "C";
        fs::create_directories(c);
        std::vector<std::string> args;
        fs::path target;
        // Keys the failure screen must ignore, then the one that leaves it.
        const std::string ignored = " Enter Esc y x";
        if (fc.workstation) {
            writeNetworkDirectory(c / "NET");
            if (fc.missingFile) fs::remove(c / "NET" / fc.missingFile);
            args = {"--drive", "C=" + c.string(), "--cd",
                    "C:\\NET", "--keys",          fc.directoryKeys + ignored + " c"};
            target = c / "WS";
        } else {
            args = runArgs(d, c, fc.directoryKeys + swapsFrom(d, 1) + ignored + " C");
            target = c / "KZ";
        }
        if (fc.free != FreeSpace::unlimited) {
            args.push_back("--free");
            args.push_back("C=" + std::to_string(freeBytes(fc.free, d)));
        }
        RunResult r = runKzsetup(args, t.path(), true);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        ASSERT_GE(r.screens.size(), 6u);
        // The whole screen: its centred lines and nothing else, in the text mode's colours (the
        // main menu, which sets the normal ones, never ran).
        std::vector<std::string> screen(25, "");
        screen[3] = centredRow(fc.errorText);
        if (fc.diskFull) {
            screen[4] = centredRow("After this program terminates, you will need to free some");
            screen[5] =
                centredRow("hard disk space.  You may then run this program (KZSETUP) again.");
            screen[15] = centredRow("Press C after having read the above instructions.");
        } else {
            screen[15] = centredRow("Press C after having read the above.");
        }
        // The four ignored keys and the C all met the failure screen; then the run ended.
        for (size_t i = r.screens.size() - 6; i < r.screens.size() - 1; ++i) {
            EXPECT_EQ(r.screens[i].rows, screen) << rowsText(r.screens[i]);
            EXPECT_EQ(r.screens[i].attrs, std::vector<std::string>(25, attributeRow(0x07)));
        }
        const std::string& lastKey = r.screens[r.screens.size() - 2].header;
        EXPECT_TRUE(lastKey.ends_with("before C") || lastKey.ends_with("before c")) << lastKey;
        EXPECT_EQ(r.last().cursor, "cursor 1,24 visible");
        for (const std::string& row : r.last().rows)
            EXPECT_EQ(row, "");

        std::vector<std::string> expected = fc.leftInTarget;
        if (!fs::exists(target)) {
            EXPECT_TRUE(expected.empty());
            continue;
        }
        EXPECT_EQ(filesIn(target), expected);
        for (const std::string& name : expected)
            EXPECT_TRUE(
                holdsBytes(target / name, name == "KZSETUP.EXE" ? setupProgram() : d.files[name]))
                << name;
    }
}

// In-process runs of the successful paths, which return to their caller.
class InstallInProcess : public ::testing::Test {
  protected:
    void SetUp() override {
        dist = makeDistribution(dir.path());
        m.platform().diskettes.setSet('A', dist.disks);
        ASSERT_EQ(m.dos().changeDirectory("A:\\"), kz::dosOk);
    }
    std::string swaps() const { return swapsFrom(dist, 1); }
    kz::SetupSettings& settings() { return m.ctx().settings; }
    fs::path c() { return m.drive('C'); }

    TempDir dir;
    Distribution dist;
    TestMachine m;
};

// The typefaces go where the user chose to install, so the typeface directory follows the
// confirmed directory, not the proposal made before the screen.
TEST_F(InstallInProcess, TypefaceDirectoryFollowsTheConfirmedDirectory) {
    writeFile(m.host("C:\\OTHER") / "PROFILE.KZ", "old profile");
    m.setKeys(retypeDirectory("c:\\other") + swaps());
    kz::installFromArchives(m.ctx());
    EXPECT_EQ(m.ctx().installStatus, 0);
    EXPECT_EQ(m.ctx().setupCopied, 1);
    EXPECT_EQ(m.ctx().targetDirectory.str(), "C:\\OTHER\\");
    EXPECT_EQ(settings().newText[5].str(), "C:\\OTHER\\");
    EXPECT_EQ(settings().newText[6].str(), "C:\\OTHER\\");
    EXPECT_EQ(settings().itemChanged[5], 1);
    EXPECT_EQ(settings().itemChanged[6], 1);
    EXPECT_TRUE(settings().currentProductDirectory.empty());
    EXPECT_TRUE(settings().currentTypefaceDirectory.empty());
    EXPECT_EQ(m.dos().currentDirectory(), "C:\\OTHER");
    EXPECT_TRUE(holdsBytes(c() / "OTHER" / "ROMAN.KZF", dist.files["ROMAN.KZF"]));
    EXPECT_FALSE(fs::exists(c() / "OTHER" / "PROFILE.KZ"));
    EXPECT_FALSE(fs::exists(c() / "KZ"));
}

// A typed directory of 28 characters keeps no backslash; the setup program still goes into it.
TEST_F(InstallInProcess, DirectoryCutToItsFieldKeepsItsFilesInside) {
    m.host("C:\\ABCDEFGH\\ABCDEFGH"); // DOS makes only the last directory of a path
    m.setKeys(retypeDirectory("c:\\abcdefgh\\abcdefgh\\abcdefg") + swaps());
    kz::installFromArchives(m.ctx());
    EXPECT_EQ(m.ctx().installStatus, 0);
    EXPECT_EQ(m.ctx().targetDirectory.str(), "C:\\ABCDEFGH\\ABCDEFGH\\ABCDEFG");
    fs::path target = c() / "ABCDEFGH" / "ABCDEFGH" / "ABCDEFG";
    EXPECT_TRUE(holdsBytes(target / "KZSETUP.EXE", setupProgram()));
    EXPECT_TRUE(holdsBytes(target / "KZ.EXE", dist.files["KZ.EXE"]));
    EXPECT_EQ(m.dos().currentDirectory(), "C:\\ABCDEFGH\\ABCDEFGH\\ABCDEFG");
    EXPECT_EQ(filesIn(c() / "ABCDEFGH" / "ABCDEFGH"), std::vector<std::string>{"ABCDEFG"});
}

TEST_F(InstallInProcess, EscAtTheDirectoryScreenKeepsTheProposal) {
    m.setKeys("Backspace Esc" + swaps());
    kz::installFromArchives(m.ctx());
    EXPECT_EQ(settings().newText[5].str(), "C:\\KZ\\");
    EXPECT_EQ(settings().newText[6].str(), "C:\\KZ\\");
    EXPECT_TRUE(holdsBytes(c() / "KZ" / "KZ.EXE", dist.files["KZ.EXE"]));
}

// Installing into the directory that holds the archives: nothing to copy, no diskette to ask
// for, the members land beside the volumes.
TEST_F(InstallInProcess, IntoTheArchiveDirectory) {
    fs::path here = m.host("C:\\DIST");
    for (const fs::path& disk : dist.disks)
        for (const auto& e : fs::directory_iterator(disk))
            fs::copy_file(e.path(), here / e.path().filename());
    ASSERT_EQ(m.dos().changeDirectory("C:\\DIST"), kz::dosOk);
    m.setKeys(retypeDirectory("c:\\dist"));
    kz::installFromArchives(m.ctx());
    EXPECT_EQ(m.ctx().installStatus, 0);
    EXPECT_EQ(m.ctx().setupCopied, 0);
    EXPECT_TRUE(holdsBytes(here / "KZSETUP.EXE", setupProgram()));
    EXPECT_TRUE(fs::exists(here / "KZ4.PRG"));
    EXPECT_TRUE(holdsBytes(here / "OUTLINK.EXE", dist.files["OUTLINK.EXE"]));
    EXPECT_FALSE(fs::exists(here / "NETC.KZ"));
}

// A second network installation into the same directory replaces the older set-aside files.
TEST_F(InstallInProcess, NetworkInstallationReplacesOlderSetAsideFiles) {
    for (const char* name : {"KZ.EX$", "RUN_KZ.EX$", "WINLINK.EX$"})
        writeFile(m.host("C:\\KZ") / name, "older");
    m.ctx().networkVariant = 1;
    m.setKeys("Enter" + swaps());
    kz::installFromArchives(m.ctx());
    for (const char* name : kProgramFiles) {
        std::string setAside = name;
        setAside.back() = '$';
        EXPECT_TRUE(holdsBytes(c() / "KZ" / setAside, dist.files[name])) << setAside;
        EXPECT_FALSE(fs::exists(c() / "KZ" / name)) << name;
    }
    EXPECT_TRUE(fs::exists(c() / "KZ" / "KZNET.EXE"));
}

TEST_F(InstallInProcess, WorkstationCopyKeepsAnExistingSetupProgram) {
    writeNetworkDirectory(m.host("C:\\NET"));
    writeFile(m.host("C:\\WS") / "KZSETUP.EXE", "mine");
    writeFile(m.host("C:\\WS") / "PROFILE.KZ", "old");
    ASSERT_EQ(m.dos().changeDirectory("C:\\NET"), kz::dosOk);
    m.setKeys(retypeDirectory("c:\\ws"));
    kz::installWorkstationCopy(m.ctx());
    EXPECT_EQ(m.ctx().installStatus, 0);
    EXPECT_EQ(m.ctx().setupCopied, 0);
    EXPECT_EQ(m.dos().currentDirectory(), "C:\\WS");
    EXPECT_EQ(readFile(c() / "WS" / "KZSETUP.EXE"), "mine");
    EXPECT_TRUE(holdsBytes(c() / "WS" / "WINLINK.EXE", dist.files["WINLINK.EXE"]));
    EXPECT_FALSE(fs::exists(c() / "WS" / "PROFILE.KZ"));
    // The typeface choice is not the workstation copy's business.
    EXPECT_EQ(settings().newText[6].str(), "Same");
    EXPECT_EQ(settings().itemChanged[6], 0);
}

// Accepting the network directory itself as the private directory copies the files onto
// themselves: each must survive intact.
TEST_F(InstallInProcess, WorkstationCopyOntoTheNetworkDirectoryLosesNothing) {
    fs::path net = m.host("C:\\KZ");
    writeNetworkDirectory(net);
    ASSERT_EQ(m.dos().changeDirectory("C:\\KZ"), kz::dosOk);
    m.setKeys("Enter");
    kz::installWorkstationCopy(m.ctx());
    EXPECT_EQ(m.ctx().installStatus, 0);
    EXPECT_TRUE(holdsBytes(net / "KZSETUP.EXE", setupProgram()));
    for (const char* name : {"OUTLINK.EXE", "OUTLINES.KZS", "DEMOSETS.KZS"})
        EXPECT_TRUE(holdsBytes(net / name, dist.files[name])) << name;
    EXPECT_TRUE(holdsBytes(net / "KZ.EXE", dist.files["KZ.EXE"]));
    EXPECT_TRUE(holdsBytes(net / "KZ.EX$", dist.files["KZ.EXE"]));
}

TEST(WaitForKeyC, OnlyCOrLowerCaseCLeaves) {
    struct Case {
        const char* keys;
        char ended; // the character of the key that ended the wait
    };
    // 0x2E00 carries C's scan code but no character.
    const Case cases[] = {{"C Esc", 'C'}, {"c Esc", 'c'}, {"Enter Esc y 0x2E00 x c Esc", 'c'}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.keys);
        TestMachine m(k.keys);
        kz::waitForKeyC(m.ctx());
        EXPECT_EQ(m.ctx().lastKey & 0xFF, static_cast<unsigned>(k.ended));
        EXPECT_EQ(m.platform().readKey(), kz::keyEsc) << "the key after it was taken too";
    }
}

} // namespace
