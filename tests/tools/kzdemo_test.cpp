// The demo builder's command line: one-line errors that name what was wrong, the system's
// reason for a failure, and no partial output left behind.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/test_machine.h"

using namespace kztest;

namespace {

struct ToolRun {
    int exitCode = -1;
    std::string out, err;
};

// Runs `shellPrefix` then kzdemo with `args` (each quoted for the shell) in `cwd`.
ToolRun runKzdemo(const std::vector<std::string>& args, const fs::path& cwd,
                  const std::string& shellPrefix = "") {
    std::string command = "cd '" + cwd.string() + "' && " + shellPrefix + "'" KZDEMO_EXE "'";
    for (const std::string& a : args)
        command += " '" + a + "'";
    command += " >'" + (cwd / "out.txt").string() + "' 2>'" + (cwd / "err.txt").string() + "'";
    ToolRun r;
    const int status = std::system(command.c_str());
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = readFile(cwd / "out.txt");
    r.err = readFile(cwd / "err.txt");
    fs::remove(cwd / "out.txt");
    fs::remove(cwd / "err.txt");
    return r;
}

const std::string kHint = "Try 'kzdemo --help' for more information.\n";

TEST(Kzdemo, CommandLineErrorsSayWhatWasWrongInOneLine) {
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const Case cases[] = {
        {{}, "kzdemo: no command given (product or diskettes)\n"},
        {{"install", "x"}, "kzdemo: unknown command 'install' (product or diskettes)\n"},
        {{"product"}, "kzdemo: product: OUTDIR is missing\n"},
        {{"diskettes"}, "kzdemo: diskettes: OUTDIR is missing\n"},
        {{"product", ""}, "kzdemo: product: OUTDIR is empty\n"},
        {{"product", "p", "--bogus"}, "kzdemo: product: unknown option '--bogus'\n"},
        {{"diskettes", "d", "--all"}, "kzdemo: diskettes: unknown option '--all'\n"},
        {{"product", "p", "q"}, "kzdemo: product: one OUTDIR only, and 'q' is a second\n"},
        {{"--version", "x"}, "kzdemo: --version takes no arguments\n"},
        // a name that would drive the terminal is shown escaped
        {{"\x1b[2J"}, "kzdemo: unknown command '\\x1b[2J' (product or diskettes)\n"},
    };
    TempDir t;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const ToolRun r = runKzdemo(c.args, t.path());
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.err, c.err + kHint);
        EXPECT_EQ(r.out, "");
    }
    EXPECT_TRUE(fs::is_empty(t.path())) << "nothing written";
}

TEST(Kzdemo, VersionAndHelp) {
    TempDir t;
    for (const char* v : {"-V", "--version"}) {
        const ToolRun r = runKzdemo({v}, t.path());
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.out, std::string("kzdemo ") + KZ_VERSION + "\n");
    }
    for (const char* h : {"-h", "--help"}) {
        const ToolRun r = runKzdemo({h}, t.path());
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.out.rfind("usage: kzdemo product OUTDIR", 0), 0u) << r.out;
    }
}

// A write that fails (here: files limited to 4 KiB) is told with the system's reason, and
// leaves neither a folder it made nor a changed one: earlier output stays as it was.
TEST(Kzdemo, AFailedWriteLeavesNoPartialOutput) {
    const std::string limited = "ulimit -f 4 && trap '' XFSZ && ";
    for (const char* command : {"product", "diskettes"}) {
        SCOPED_TRACE(command);
        TempDir t;
        ToolRun r = runKzdemo({command, "new/out"}, t.path(), limited);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find(": File too large\n"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
        EXPECT_FALSE(fs::exists(t / "new")) << "the folders it made are gone";

        // Over an earlier output: it stays, byte for byte, with nothing added.
        ASSERT_EQ(runKzdemo({command, "old"}, t.path()).exitCode, 0);
        std::map<std::string, std::string> before;
        for (const auto& e : fs::recursive_directory_iterator(t / "old"))
            before[e.path().string()] = e.is_regular_file() ? readFile(e.path()) : "<dir>";
        r = runKzdemo({command, "old"}, t.path(), limited);
        EXPECT_EQ(r.exitCode, 1) << r.err;
        std::map<std::string, std::string> after;
        for (const auto& e : fs::recursive_directory_iterator(t / "old"))
            after[e.path().string()] = e.is_regular_file() ? readFile(e.path()) : "<dir>";
        EXPECT_TRUE(after == before);
    }
}

} // namespace
