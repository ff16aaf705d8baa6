// Files the user asked the run to write (--screen-log, --screenshots, --record) that stop taking
// bytes: the run goes on, and after it stderr names the file and the system's reason and the exit
// code is not 0, so a short log or record is not found only by a later replay.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/scripting/key_record.h"
#include "platform/scripting/key_script.h"
#include "support/test_machine.h"

using namespace kztest;

namespace {

TEST(OutputFailure, AFileThatStopsTakingBytesIsToldAfterTheRun) {
    struct Case {
        const char* what;
        std::vector<std::string> args; // after the program's name; DIR is the scratch folder
        int exitCode;
        std::string err;
    };
    const Case cases[] = {
        {"screen log on a full device",
         {"--keys", "", "--screen-log", "/dev/full"},
         1,
         "kzsetup: the screen log /dev/full stops at screen 1: No space left on device\n"},
        {"the outcome's code stays",
         {"--keys", "", "--screen-log", "/dev/full", "--exit-status"},
         5, // the product is missing
         "kzsetup: the screen log /dev/full stops at screen 1: No space left on device\n"},
        {"a picture that cannot be written",
         {"--keys", "", "--screenshots", "DIR/pics"},
         1,
         "kzsetup: screenshots stop: "},
        {"a key record that takes no bytes is refused at the start",
         {"--record", "/dev/full"},
         1,
         "kzsetup: cannot write the key record /dev/full: No space left on device\n"},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.what);
        TempDir dir;
        fs::create_directories(dir / "pics" / "screen-001.png"); // a folder where a picture goes
        std::vector<std::string> argv = {KZSETUP_EXE};
        for (std::string a : t.args) {
            if (a.rfind("DIR", 0) == 0) a = dir.path().string() + a.substr(3);
            argv.push_back(a);
        }
        const RunResult r = runProgram(argv, dir.path());
        EXPECT_EQ(r.exitCode, t.exitCode) << r.err;
        EXPECT_EQ(r.err.substr(0, t.err.size()), t.err);
        EXPECT_NE(r.err.find('\n'), std::string::npos);
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
    }
}

// A key record on a disk that fills during the run: the keys before stay, the failure names the
// key it stopped at. A file size limit stands in for the full disk.
TEST(OutputFailure, AKeyRecordThatFillsItsDiskSaysWhere) {
    TempDir dir;
    const fs::path path = dir / "keys.txt";
    int pipeFd[2];
    ASSERT_EQ(::pipe(pipeFd), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{200, 200};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        std::string error;
        auto record = kz::KeyRecord::open(path.string(), error);
        kz::TextScreen screen;
        screen.write("Scrivello 3.00 Setup");
        for (int i = 0; record && i < 20; ++i)
            record->record(kz::keyDown, false, screen);
        const std::string why = record ? record->failure() : "open: " + error;
        (void)!::write(pipeFd[1], why.data(), why.size());
        _exit(0);
    }
    ::close(pipeFd[1]);
    std::string why;
    char buf[256];
    for (ssize_t n; (n = ::read(pipeFd[0], buf, sizeof buf)) > 0;)
        why.append(buf, static_cast<size_t>(n));
    ::close(pipeFd[0]);
    ::waitpid(pid, nullptr, 0);
    EXPECT_EQ(why, "the key record " + path.string() + " stops before key Down: File too large");
    const std::string kept = readFile(path);
    EXPECT_LE(kept.size(), 200u);
    EXPECT_EQ(kept.rfind("# keys recorded by kzsetup --record", 0), 0u) << kept;
}

} // namespace
