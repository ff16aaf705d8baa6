/*
 * Checks the setup program from two sides. Some tests run the built program as a child process in
 * a temporary folder, feed it a key script and compare its exit code, its stderr and the screens
 * it logged; others build a TestMachine and call the kz functions in process. In the process tests
 * the folders given with --drive stand for DOS drives, so files are prepared there before the run
 * and looked up there afterwards. Cases are mostly tables walked by one loop, with fresh folders
 * or a fresh machine wherever a run could leave something behind.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <sstream>

#include "demo_diskettes.h"
#include "driver/install_fixture.h"
#include "support/test_machine.h"

using namespace kztest;

namespace {

// The missing-product screen: three centred lines, nothing else, cursor left at 1,24.
TEST(StartUp, EmptyDirectoryShowsOnlyTheMissingProductScreen) {
    TempDir dir;
    RunResult r = runKzsetup({"--keys", ""}, dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The count is asserted, not just expected, because the checks below index into the logged
    // screen and would have nothing to read without one.
    ASSERT_EQ(r.screens.size(), 1u);
    const LoggedScreen& s = r.last();
    EXPECT_EQ(s.header, "--- screen 1 at exit");
    EXPECT_EQ(s.cursor, "cursor 1,24 visible");
    // Rows are counted from 0 here, so rows[6] is the seventh line of the screen. The first two
    // texts are 48 characters long and start after 15 blanks; the third has 44 and starts after
    // 17, which keeps all three on the same centre.
    EXPECT_EQ(s.rows[6], std::string(15, ' ') + "The file KZ.EXE is not in the current directory.");
    EXPECT_EQ(s.rows[8], std::string(15, ' ') + "In order to setup KZ.EXE be sure KZSETUP.EXE and");
    EXPECT_EQ(s.rows[9], std::string(17, ' ') + "KZ.EXE or KZ.PRG, are in the same directory.");
    // Samples the blank rows, among them row 7 (from 0), the gap between the first text line and
    // the other two. The failure message adds 1 to give the row as a person counts it.
    for (int r2 : {0, 1, 2, 3, 4, 5, 7, 10, 11, 12, 20, 24})
        EXPECT_EQ(s.rows[r2], "") << "row " << r2 + 1;
}

// Three keys typed ahead log one screen each and the exit logs the fourth. The run still ends on
// the missing-product screen, so none of the three keys was taken as an answer.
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

// The switch counts in either case and anywhere inside the first parameter, so x/ny sets it. A /n
// in second place does not, nor does -n, and an empty parameter list leaves the value 0.
TEST(StartUp, NetworkSwitchIsASubstringOfTheFirstParameterOnly) {
    const std::pair<std::vector<std::string>, int> cases[] = {
        {{"/N"}, 1},      {{"/n"}, 1}, {{"x/ny"}, 1}, {{"/n", "more"}, 1},
        {{"a", "/n"}, 0}, {{}, 0},     {{"-n"}, 0},
    };
    for (const auto& [params, expected] : cases) {
        // A new machine for each row, so that a switch set by one row cannot show up in the next.
        // The parameters must be in place before startUp runs.
        kztest::TestMachine m;
        m.dos().setParameters(params);
        kz::startUp(m.ctx());
        EXPECT_EQ(m.ctx().networkVariant, expected)
            << "first parameter: " << (params.empty() ? "(none)" : params[0]);
    }
}

// These are the values a new machine's context holds before startUp has been called; no parameters
// are set and no key is given.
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
    // The machine profile is given at construction, so the monochrome case needs a machine of its
    // own. Both the screen segment and the video mode differ from the colour values checked above.
    kztest::TestMachine mono("", kz::MachineProfile{.mono = true});
    EXPECT_EQ(mono.ctx().screenSegment, 0xB000);
    EXPECT_EQ(mono.screen().videoMode(), 2);
}

// With /n alone the network value would be 1, as the substring test shows. The master copy wins
// over it: once KZ.EX$ is found the value is 0. The file holds a single byte, so its presence is
// enough here and its content is not asked for.
TEST(StartUp, MasterCopyClearsTheNetworkSwitch) {
    kztest::TestMachine m;
    kztest::writeFile(m.drive('C') / "KZ.EX$", "x");
    m.dos().setParameters({"/n"});
    kz::startUp(m.ctx());
    EXPECT_EQ(m.ctx().masterCopyPresent, 1);
    EXPECT_EQ(m.ctx().networkVariant, 0);
}

// With no directory to go by, the proposal is built from a drive letter and the name KZ. Current
// drives C, D and E give their own letter, while A and F both fall back to C.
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
        // Called for its effect on the machine, since the returned path is dropped. The change to
        // the drive's root on the next line is asserted because the expected letter depends on it.
        m.drive(t.current);
        ASSERT_EQ(m.dos().changeDirectory(std::string(1, t.current) + ":\\"), kz::dosOk);
        // Both directory arguments are empty, which leaves only the built path as an answer.
        EXPECT_EQ(kz::defaultDirectory(m.ctx(), 0, "", "", "KZ").str(), t.expected)
            << "drive " << t.current;
        EXPECT_FALSE(std::filesystem::exists(m.drive('C') / "%%TMP%%.%%%")); // the probe is gone
    }
}

// The first directory is proposed only when the flag is 1 and the text is not empty. With flag 0,
// or with an empty first directory, the second one is taken, and only when neither serves is a
// path built from the drive letter and the name.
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
    // An empty result means that no hard disk letter was found. defaultDirectory does not pass
    // that emptiness on: it still proposes C:\KZ\, so its caller gets a full path in this case
    // too.
    EXPECT_TRUE(kz::hardDiskLetter(m.ctx()).empty());
    EXPECT_EQ(kz::defaultDirectory(m.ctx(), 0, "", "", "KZ").str(), "C:\\KZ\\");
}

} // namespace

namespace {

using kztest::runKzsetup;
using kztest::RunResult;
using kztest::TempDir;
namespace fs = std::filesystem;

// Splits text at its newlines. A final newline adds no empty last line, and empty text gives an
// empty vector, so comparing the result with a list of expected lines also shows that nothing more
// was printed.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// Help and version go to stdout with status 0; every mistake is one line naming the bad value
// and what is accepted, then where to read more, status 2.
TEST(CommandLine, HelpVersionAndOneLineErrors) {
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string message; // the first line on stderr; "" for none
    };
    // The second stderr line expected after each error message in the table.
    const std::string more = "Try 'kzsetup --help' for more information.";
    // A value may follow its option as a separate argument or after an equals sign, and the
    // message repeats it in the spaced form either way. Only the first equals sign splits:
    // --ports=COM1=XYZ has the value COM1=XYZ. Case matters as well, since -V prints the version
    // and -v is an unknown option.
    const Case cases[] = {
        {{"--version"}, 0, ""},
        {{"-V"}, 0, ""},
        {{"-h"}, 0, ""},
        {{"--help"}, 0, ""},
        {{"-v"},
         2,
         "kzsetup: unknown option -v (a parameter for the program that begins with - goes after "
         "--)"},
        {{"--bogus"}, 2, "kzsetup: unknown option --bogus"},
        {{"--ports", "LPT9"},
         2,
         "kzsetup: --ports LPT9: 'LPT9' is no port; give LPT1-LPT3 and COM1-COM4, each with an "
         "optional =HEX address, separated by commas, or none"},
        {{"--ports=COM1=XYZ"},
         2,
         "kzsetup: --ports COM1=XYZ: 'COM1=XYZ' has no hexadecimal address (0 to FFFF) after =; "
         "give LPT1-LPT3 and COM1-COM4, each with an optional =HEX address, separated by commas, "
         "or none"},
        {{"--floppies", "7"},
         2,
         "kzsetup: --floppies 7: give a number of diskette drives from 1 to 4"},
        {{"--free", "C=12Q"},
         2,
         "kzsetup: --free C=12Q: give X=BYTES (a drive letter, then a number with an optional K "
         "or M suffix)"},
        {{"--cd", "KZ"},
         2,
         "kzsetup: --cd KZ: give a DOS directory that begins with a drive, such as C:\\KZ"},
        {{"--cd"},
         2,
         "kzsetup: option --cd needs a value: a DOS directory that begins with a drive, such as "
         "C:\\KZ"},
        {{"--mono=1"}, 2, "kzsetup: option --mono takes no value (given --mono=1)"},
        {{"--keys", "Enter Bogus"}, 2, "kzsetup: unknown token in key script: Bogus"},
        {{"--record", "keys.txt", "--keys", "Esc"},
         2,
         "kzsetup: --record takes the keys of a person at the terminal; it cannot go with --keys "
         "or --keys-file"},
    };
    TempDir dir;
    for (const Case& t : cases) {
        // Joined only to label a failing row; the program gets the separate arguments.
        std::string joined;
        for (const auto& a : t.args)
            joined += a + " ";
        RunResult r = runKzsetup(t.args, dir.path());
        EXPECT_EQ(r.exitCode, t.exitCode) << joined << r.err;
        // The help and version rows are checked here for status and a silent stderr. Their text on
        // stdout is compared after the loop, once for each short form.
        if (t.message.empty()) {
            EXPECT_EQ(r.err, "") << joined;
            continue;
        }
        // The whole of stderr is compared, so a further line fails the test as surely as a wrong
        // one.
        EXPECT_EQ(lines(r.err), (std::vector<std::string>{t.message, more})) << joined;
        EXPECT_EQ(r.out, "") << joined;
    }
    EXPECT_EQ(runKzsetup({"-V"}).out, std::string("kzsetup ") + KZ_VERSION + "\n");
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // test for a prefix; the rest of the help text is left free to change.
    EXPECT_EQ(runKzsetup({"-h"}).out.rfind("usage: kzsetup [options] [PARAMETER...]\n", 0), 0u);
    // After -- a dash is the program's: the run goes on to its screen.
    RunResult r = runKzsetup({"--keys", "", "--", "-v"}, dir.path());
    // The same -v gave status 2 in the table; behind -- it is passed on as a parameter and the run
    // ends normally.
    EXPECT_EQ(r.exitCode, 0) << r.err;
}

// A function of its own with no return value, as ASSERT_TRUE requires. A failed assertion leaves
// only this function: the test that called it goes on, already marked as failed.
void writeProduct(const fs::path& dir) {
    std::string error;
    ASSERT_TRUE(kzdemo::writeDemoProduct(dir, {}, error)) << error;
}

// The exit code is 0 whatever happened, as it always was; --exit-status tells the outcome. An
// installation's failure screen has its step named on stderr; the other outcomes say nothing.
TEST(ExitStatus, EachOutcomeHasItsCode) {
    // One outcome: how drive C: is prepared, the arguments that lead there, the exit code under
    // --exit-status and the exact stderr text. Rows that give no err expect silence.
    struct Case {
        const char* what;
        std::function<void(const fs::path& root)> prepare; // root/c is drive C:
        std::vector<std::string> args;                     // besides the drives
        int exitCode;
        std::string err = "";
    };
    const std::string stopped = "kzsetup: the installation stopped while ";
    auto product = [](const fs::path& root) { writeProduct(root / "c" / "KZ"); };
    // The two places a run can start from: the product's directory on drive C:, which leads to the
    // menu, or the diskette in drive A:, which leads to an installation.
    const std::vector<std::string> inKz = {"--cd", "C:\\KZ"};
    const std::vector<std::string> install = {"--cd", "A:\\"};
    // Takes the first list by value and appends to that copy, so the shared inKz and install lists
    // stay as they are for the next row.
    auto plus = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // Codes 4 to 8 each stand for a kind of outcome, not for one place in the program: leaving the
    // menu with Esc and declining a diskette both give 4. The status inside the stderr text is a
    // separate number, as in the disk-full row, where status 101 goes with exit code 8.
    const Case cases[] = {
        {"saved", product, plus(inKz, {"--keys", "F2"}), 0},
        {"abandoned in the menu", product, plus(inKz, {"--keys", "Esc"}), 4},
        {"product missing", [](const fs::path&) {}, {"--cd", "C:\\", "--keys", ""}, 5},
        {"files unavailable",
         [&](const fs::path& root) {
             // A complete product is written first and one file is then removed, so that the
             // missing file is all that separates this row from the saved one, which uses the same
             // keys.
             product(root);
             fs::remove(root / "c" / "KZ" / "WINLINK.EXE");
         },
         plus(inKz, {"--keys", "F2"}), 6},
        {"installation failed", // C:\KZ is a file: no directory to install into
         [](const fs::path& root) { kztest::writeFile(root / "c" / "KZ", "x"); },
         plus(install, {"--keys", "Enter c"}), 7,
         stopped + "copying KZSETUP.EXE to C:\\KZ\\KZSETUP.EXE, status 3: a directory not found "
                   "(the target directory could not be made)\n"},
        {"disk full", [](const fs::path&) {},
         plus(install, {"--free", "C=20K", "--keys", "Enter c"}), 8,
         stopped + "expanding KZ.EXE from KZ1.PRG into C:\\KZ\\, status 101: the disk became "
                   "full\n"},
        {"diskette declined", [](const fs::path&) {}, plus(install, {"--keys", "Enter Enter n c"}),
         4,
         stopped + "expanding WINLINK.EXE from KZ2.PRG into C:\\KZ\\, status 1: a diskette "
                   "declined at its prompt (N), or a member that is no imploded data\n"},
    };
    for (const Case& t : cases) {
        // Each row runs twice. The switch may change only the exit code, from 0 to the row's own;
        // stderr must be the same in both runs.
        for (bool wanted : {false, true}) {
            TempDir root;
            // Drive C:'s folder must be there before prepare puts the row's files into it.
            fs::create_directories(root / "c");
            std::string error;
            ASSERT_TRUE(kzdemo::writeDemoDiskettes(root / "disks", error)) << error;
            t.prepare(root.path());
            // Only the first diskette: a prompt for the second finds the wrong one.
            std::vector<std::string> args = {
                "--drive", "A=" + (root / "disks" / kzdemo::demoDisketteFolder(1)).string(),
                "--drive", "C=" + (root / "c").string()};
            args.insert(args.end(), t.args.begin(), t.args.end());
            if (wanted) args.push_back("--exit-status");
            RunResult r = runKzsetup(args, root.path());
            EXPECT_EQ(r.exitCode, wanted ? t.exitCode : 0)
                << t.what << (wanted ? " with" : " without") << " --exit-status\n"
                << r.err;
            EXPECT_EQ(r.err, t.err) << t.what;
        }
    }
    // After an installation, Esc in the main menu saves: the new directory must be written
    // into the copied files.
    TempDir root;
    fs::create_directories(root / "c");
    std::string error;
    ASSERT_TRUE(kzdemo::writeDemoDiskettes(root / "disks", error)) << error;
    // The diskette folders in order, separated by commas, form the set for drive A:. With
    // --auto-insert the installation can then get through all its prompts, unlike the rows above,
    // which have only the first diskette.
    std::string set;
    for (int i = 1; i <= kzdemo::demoDisketteCount; ++i)
        set += (i > 1 ? "," : "") + (root / "disks" / kzdemo::demoDisketteFolder(i)).string();
    RunResult r =
        runKzsetup({"--drive", "A=" + set, "--drive", "C=" + (root / "c").string(), "--cd", "A:\\",
                    "--auto-insert", "--exit-status", "--keys", "Enter Enter Enter Enter Esc"},
                   root.path());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    ASSERT_FALSE(r.screens.empty());
    // The row is counted from 1 here; the AutoInsert test finds the same message in rows[10].
    EXPECT_TRUE(screenHas(r.last(), 11, "Your selections have been setup in KZ.EXE"))
        << rowsText(r.last());
}

// Run as a user who may not write drive C:'s folder (root may write anything, so a root test
// run changes to nobody for it).
RunResult runUnprivileged(const std::vector<std::string>& args, const fs::path& cwd) {
    RunResult r;
    std::string command = "cd '" + cwd.string() + "' && ";
    if (::geteuid() == 0) command += "setpriv --reuid=nobody --regid=nogroup --clear-groups ";
    command += KZSETUP_EXE;
    for (const std::string& a : args)
        command += " '" + a + "'";
    const fs::path err = cwd / "stderr.txt";
    // Standard output is thrown away, so the result carries only the exit code and stderr; its
    // screens stay empty. The calling user's shell opens the stderr file, before setpriv changes
    // the user.
    command += " >/dev/null 2>'" + err.string() + "'";
    const int status = std::system(command.c_str());
    // std::system gives a wait status, not an exit code. If the shell did not end normally the
    // result is -1, which no program can return.
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.err = kztest::readFile(err);
    return r;
}

// After the run, one line on stderr for each failure of the host that the screens could only
// give a DOS number for; a run without one says nothing.
TEST(Diagnostics, HostFailuresAreNamedOnStderrAfterTheRun) {
    if (::geteuid() == 0 && std::system("command -v setpriv >/dev/null") != 0)
        GTEST_SKIP() << "running as root without setpriv";
    TempDir root;
    std::string error;
    ASSERT_TRUE(kzdemo::writeDemoDiskettes(root / "disks", error)) << error;
    fs::create_directories(root / "c");
    const fs::path disk = root / "disks" / kzdemo::demoDisketteFolder(1);
    // Only drive C: is closed to the user; the rest is theirs.
    fs::permissions(root.path(), fs::perms::all, fs::perm_options::add);
    // Run as root, the diskettes are handed to user 65534 so that the unprivileged run can use
    // them, while drive C: stays root's with mode 755: others may list it but create nothing
    // there. A group of -1 leaves the group unchanged.
    if (::geteuid() == 0) {
        for (const auto& e : fs::recursive_directory_iterator(root / "disks"))
            ASSERT_EQ(::chown(e.path().c_str(), 65534, static_cast<gid_t>(-1)), 0);
        // The recursive walk visits what lies below the folder but not the folder itself, so its
        // owner is changed separately.
        ASSERT_EQ(::chown((root / "disks").c_str(), 65534, static_cast<gid_t>(-1)), 0);
        fs::permissions(root / "c", fs::perms::owner_all | fs::perms::group_read |
                                        fs::perms::group_exec | fs::perms::others_read |
                                        fs::perms::others_exec);
    } else {
        // An ordinary user owns drive C:'s folder, so the owner's own write permission has to go.
        fs::permissions(root / "c", fs::perms::owner_read | fs::perms::owner_exec);
    }
    RunResult r =
        runUnprivileged({"--drive", "A=" + disk.string(), "--drive", "C=" + (root / "c").string(),
                         "--cd", "A:\\", "--keys", "Enter c", "--exit-status"},
                        root.path());
    // Gives the owner full access again, as the quiet run below uses this folder as its working
    // directory.
    fs::permissions(root / "c", fs::perms::owner_all, fs::perm_options::add);
    EXPECT_EQ(r.exitCode, 7) << r.err;
    const std::string expected =
        "kzsetup: C:\\KZ: " + (root / "c" / "KZ").string() + ": Permission denied (DOS error 5)";
    // The expected line is searched for among all of them, because a failed installation also
    // names its stopped step on stderr.
    std::vector<std::string> got = lines(r.err);
    EXPECT_NE(std::find(got.begin(), got.end(), expected), got.end()) << r.err;

    RunResult quiet = runKzsetup({"--keys", ""}, root / "c");
    EXPECT_EQ(quiet.err, "");
}

TEST(Diagnostics, EachFailureOnceAtMostTwentyAndNoControlBytes) {
    // Two equal entries, which must come out as one line. The host path is written as two literals
    // because a hexadecimal escape takes in every hex digit that follows: in one piece, the 2
    // would become part of the escape.
    std::vector<kz::HostFailure> failures = {
        {"A:\\\x1b[2JX",
         "/d/\x9b"
         "2JX",
         "Permission denied", 5},
        {"A:\\\x1b[2JX",
         "/d/\x9b"
         "2JX",
         "Permission denied", 5},
    };
    // The escape byte and the byte 9B both come out as visible text, \x1b and \x9b, so a file name
    // cannot steer the terminal. The backslash that belongs to the DOS path stays single.
    EXPECT_EQ(kz::hostFailureLines(failures),
              (std::vector<std::string>{
                  "kzsetup: A:\\\\x1b[2JX: /d/\\x9b2JX: Permission denied (DOS error 5)"}));
    // Thirty more entries make 31 different ones. Twenty are printed, the first being the pair
    // above and the last F18, and one closing line counts the remaining 11, which gives 21 lines.
    for (int i = 0; i < 30; ++i)
        failures.push_back({"C:\\F" + std::to_string(i), "/c/F", "Input/output error", 30});
    std::vector<std::string> got = kz::hostFailureLines(failures);
    ASSERT_EQ(got.size(), 21u);
    EXPECT_EQ(got[19], "kzsetup: C:\\F18: /c/F: Input/output error (DOS error 30)");
    EXPECT_EQ(got[20], "kzsetup: and 11 more host failures");
}

// A write the host cut short is no DOS error: the line says the disk is full, in the host's
// words.
TEST(Diagnostics, AHostFullDiskIsToldInTheSystemsWords) {
    EXPECT_EQ(
        kz::hostFailureLines(
            {{"C:\\KZ\\KZ.EXE", "/c/KZ/KZ.EXE", "No space left on device", kz::dosDiskFull}}),
        (std::vector<std::string>{
            "kzsetup: C:\\KZ\\KZ.EXE: /c/KZ/KZ.EXE: No space left on device (the disk is full)"}));
}

} // namespace

namespace {

// --auto-insert: each prompt still shows and takes its key, with the diskette it asks for
// already in the drive; without it the same keys meet the wrong diskette.
TEST(AutoInsert, APromptFindsItsDisketteInTheDrive) {
    for (bool autoInsert : {true, false}) {
        kztest::TempDir root;
        std::string error;
        ASSERT_TRUE(kzdemo::writeDemoDiskettes(root / "disks", error)) << error;
        std::filesystem::create_directories(root / "c");
        std::string set;
        for (int i = 1; i <= kzdemo::demoDisketteCount; ++i)
            set += (i > 1 ? "," : "") + (root / "disks" / kzdemo::demoDisketteFolder(i)).string();
        // The arguments and keys are the same in both rounds, so any difference in the screens
        // comes from --auto-insert.
        std::vector<std::string> args = {
            "--drive", "A=" + set, "--drive", "C=" + (root / "c").string(),
            "--cd",    "A:\\",     "--keys",  "Enter Enter Enter Enter Esc"};
        if (autoInsert) args.push_back("--auto-insert");
        kztest::RunResult r = kztest::runKzsetup(args, root.path());
        // Screens 1 and 2 are indexed below in both rounds. Only a minimum is asserted, since the
        // two rounds take different paths after the first prompt.
        ASSERT_GE(r.screens.size(), 3u) << r.err;
        EXPECT_NE(r.screens[1].rows[11].find("Please insert Typeface Disk 1 into drive."),
                  std::string::npos);
        if (autoInsert) {
            EXPECT_EQ(r.exitCode, 0) << r.err;
            EXPECT_NE(r.screens[2].rows[11].find("Please insert Typeface Disk 2 into drive."),
                      std::string::npos);
            EXPECT_TRUE(std::filesystem::exists(root / "c" / "KZ" / "ROMAN.KZF"));
            EXPECT_NE(r.last().rows[10].find("Your selections have been setup in KZ.EXE"),
                      std::string::npos);
        } else {
            // The key pressed at the first prompt was accepted, but the diskette in the drive had
            // not been changed.
            EXPECT_NE(r.screens[2].rows[12].find("That is the wrong diskette."), std::string::npos);
        }
    }
}

} // namespace
