#include <gtest/gtest.h>

#include "support/test_machine.h"

using namespace kztest;

namespace {

// The missing-product screen: three centred lines, nothing else, cursor left at 1,24.
TEST(StartUp, EmptyDirectoryShowsOnlyTheMissingProductScreen) {
    TempDir dir;
    RunResult r = runKzsetup({"--keys", ""}, dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ASSERT_EQ(r.screens.size(), 1u);
    const LoggedScreen& s = r.last();
    EXPECT_EQ(s.header, "--- screen 1 at exit");
    EXPECT_EQ(s.cursor, "cursor 1,24 visible");
    EXPECT_EQ(s.rows[6], std::string(15, ' ') + "The file KZ.EXE is not in the current directory.");
    EXPECT_EQ(s.rows[8], std::string(15, ' ') + "In order to setup KZ.EXE be sure KZSETUP.EXE and");
    EXPECT_EQ(s.rows[9], std::string(17, ' ') + "KZ.EXE or KZ.PRG, are in the same directory.");
    for (int r2 : {0, 1, 2, 3, 4, 5, 7, 10, 11, 12, 20, 24})
        EXPECT_EQ(s.rows[r2], "") << "row " << r2 + 1;
}

TEST(StartUp, KeysTypedAheadAreDiscarded) {
    TempDir dir;
    // The flush reads each typed-ahead key (logged), then the run goes on without them.
    RunResult r = runKzsetup({"--keys", "!Enter !y !Esc"}, dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ASSERT_EQ(r.screens.size(), 4u);
    EXPECT_EQ(r.screens[0].header, "--- screen 1 before Enter");
    EXPECT_EQ(r.screens[2].header, "--- screen 3 before Esc");
    EXPECT_EQ(r.last().header, "--- screen 4 at exit");
    EXPECT_NE(r.last().rows[6].find("The file KZ.EXE is not"), std::string::npos);
}

} // namespace

namespace {

TEST(StartUp, NetworkSwitchIsASubstringOfTheFirstParameterOnly) {
    const std::pair<std::vector<std::string>, int> cases[] = {
        {{"/N"}, 1},      {{"/n"}, 1}, {{"x/ny"}, 1}, {{"/n", "more"}, 1},
        {{"a", "/n"}, 0}, {{}, 0},     {{"-n"}, 0},
    };
    for (const auto& [params, expected] : cases) {
        kztest::TestMachine m;
        m.dos().setParameters(params);
        kz::startUp(m.ctx());
        EXPECT_EQ(m.ctx().networkVariant, expected)
            << "first parameter: " << (params.empty() ? "(none)" : params[0]);
    }
}

TEST(StartUp, StartingValues) {
    kztest::TestMachine m;
    const kz::SetupContext& c = m.ctx();
    EXPECT_EQ(c.menuItem, 7);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(c.settings.newText[i].str(), "Same");
        EXPECT_EQ(c.settings.itemChanged[i], 0);
    }
    EXPECT_EQ(c.blanks.str(), "       ");
    EXPECT_EQ(c.enterSymbol.str(), "\x11\xC4\xD9");
    EXPECT_EQ(c.screenSegment, 0xB800);
    EXPECT_EQ(c.normalColor, 15);
    EXPECT_EQ(c.selectColor, 480);
    EXPECT_EQ(c.mouseField, 1);
    EXPECT_EQ(c.productExecutable.str(), "KZ.EXE");
    EXPECT_EQ(c.masterExecutable.str(), "KZ.EX$");
    EXPECT_EQ(m.screen().videoMode(), 3);
    kztest::TestMachine mono("", kz::MachineProfile{.mono = true});
    EXPECT_EQ(mono.ctx().screenSegment, 0xB000);
    EXPECT_EQ(mono.screen().videoMode(), 2);
}

TEST(StartUp, MasterCopyClearsTheNetworkSwitch) {
    kztest::TestMachine m;
    kztest::writeFile(m.drive('C') / "KZ.EX$", "x");
    m.dos().setParameters({"/n"});
    kz::startUp(m.ctx());
    EXPECT_EQ(m.ctx().masterCopyPresent, 1);
    EXPECT_EQ(m.ctx().networkVariant, 0);
}

TEST(DirectoryProposal, HardDiskLetterFollowsTheCurrentDrive) {
    struct Case {
        char current;
        const char* expected;
    };
    const Case cases[] = {{'C', "C:\\KZ\\"},
                          {'D', "D:\\KZ\\"},
                          {'E', "E:\\KZ\\"},
                          {'A', "C:\\KZ\\"},
                          {'F', "C:\\KZ\\"}};
    for (const auto& t : cases) {
        kztest::TestMachine m;
        m.drive(t.current);
        ASSERT_EQ(m.dos().changeDirectory(std::string(1, t.current) + ":\\"), kz::dosOk);
        EXPECT_EQ(kz::defaultDirectory(m.ctx(), 0, "", "", "KZ").str(), t.expected)
            << "drive " << t.current;
        EXPECT_FALSE(std::filesystem::exists(m.drive('C') / "%%TMP%%.%%%")); // the probe is gone
    }
}

TEST(DirectoryProposal, CurrentThenFallbackThenBuilt) {
    kztest::TestMachine m;
    auto& c = m.ctx();
    EXPECT_EQ(kz::defaultDirectory(c, 1, "D:\\X\\", "E:\\Y\\", "KZ").str(), "D:\\X\\");
    EXPECT_EQ(kz::defaultDirectory(c, 0, "D:\\X\\", "E:\\Y\\", "KZ").str(), "E:\\Y\\");
    EXPECT_EQ(kz::defaultDirectory(c, 1, "", "E:\\Y\\", "KZ").str(), "E:\\Y\\");
    EXPECT_EQ(kz::defaultDirectory(c, 1, "", "", "KZ").str(), "C:\\KZ\\");
}

TEST(DirectoryProposal, WithoutAWritableDriveCTheDefaultDirectoryIsProposed) {
    kztest::TestMachine m;
    std::filesystem::permissions(m.drive('C'), std::filesystem::perms::owner_read |
                                                   std::filesystem::perms::owner_exec);
    kztest::writeFile(m.drive('C') / "%%TMP%%.%%%", "");
    std::filesystem::permissions(m.drive('C') / "%%TMP%%.%%%", std::filesystem::perms::owner_read);
    EXPECT_TRUE(kz::hardDiskLetter(m.ctx()).empty());
    EXPECT_EQ(kz::defaultDirectory(m.ctx(), 0, "", "", "KZ").str(), "C:\\KZ\\");
}

} // namespace
