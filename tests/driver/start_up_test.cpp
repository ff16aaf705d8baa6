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
