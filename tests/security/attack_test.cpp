// Attacks by whoever made the folders the programs are pointed at: every name the programs
// write or read, planted as a link to a file, a link to a directory, a dangling link, a FIFO, a
// device and a hard link to a file outside; and folders swapped for links while the program
// waits for a key or while it works. Each asserts that nothing outside the mapped folders was
// read through, written, truncated or created, and that the run ended.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <thread>

#include "demo_diskettes.h"
#include "driver/setup_context.h"
#include "platform/scripting/key_script.h"
#include "reliability/reliability_fixture.h"
#include "support/in_process_run.h"

namespace kztest {
namespace {

enum class Plant { fileLink, dirLink, dangling, fifo, device, hardLink };

const char* plantName(Plant p) {
    switch (p) {
    case Plant::fileLink: return "link to a file";
    case Plant::dirLink: return "link to a directory";
    case Plant::dangling: return "dangling link";
    case Plant::fifo: return "FIFO";
    case Plant::device: return "device";
    case Plant::hardLink: return "hard link";
    }
    return "?";
}

struct Exit {
    int code = -1;
    bool timedOut = false;
};

// Runs a program with its output dropped, ended by SIGALRM if it runs longer than a minute.
Exit runBounded(const std::vector<std::string>& argv, const fs::path& cwd) {
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(cwd.c_str()) != 0) _exit(126);
        std::FILE* o = std::freopen("/dev/null", "w", stdout);
        std::FILE* e = std::freopen("/dev/null", "w", stderr);
        std::FILE* i = std::freopen("/dev/null", "r", stdin);
        (void)o, (void)e, (void)i;
        ::alarm(60); // kept across exec
        std::vector<char*> cargv;
        for (const std::string& a : argv)
            cargv.push_back(const_cast<char*>(a.c_str()));
        cargv.push_back(nullptr);
        ::execv(cargv[0], cargv.data());
        _exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    Exit r;
    r.timedOut = WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM;
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

// The folders of one attack: the attacker's (c, the diskettes, an archive, kzarc's output) and
// the user's own files outside them.
struct World {
    TempDir t;
    fs::path c = t / "c", dist = t / "dist", arc = t / "arc", out = t / "out",
             outside = t / "outside";
    World() {
        fs::create_directories(c);
        fs::create_directories(out);
        fs::create_directories(outside / "dir");
        writeFile(outside / "decoy", "the user's own file\n");
        writeFile(outside / "dir" / "INNER.TXT", "the user's own folder\n");
        std::string error;
        EXPECT_TRUE(kzdemo::writeDemoDiskettes(dist, error)) << error;
        for (int i = 1; i <= kzdemo::demoDisketteCount; ++i) {
            const std::string v = "KZ" + std::to_string(i) + ".PRG";
            fs::create_directories(arc);
            fs::copy_file(dist / ("DISK" + std::to_string(i)) / v, arc / v);
        }
    }
    std::string diskettes() const {
        std::string s;
        for (int i = 1; i <= kzdemo::demoDisketteCount; ++i)
            s += (i > 1 ? "," : "") + (dist / ("DISK" + std::to_string(i))).string();
        return s;
    }
    std::string installKeys() const {
        std::string keys = "Enter";
        for (int i = 2; i <= kzdemo::demoDisketteCount; ++i)
            keys += " @A=" + (dist / ("DISK" + std::to_string(i))).string() + " Enter";
        return keys + " Esc";
    }
};

struct Scenario {
    const char* name;
    std::function<void(World&)> prepare;
    std::function<std::vector<std::string>(World&)> command;
};

const Scenario kScenarios[] = {
    {"save", [](World& w) { writeProduct(w.c / "KZ"); },
     [](World& w) -> std::vector<std::string> {
         return {KZSETUP_EXE, "--drive", "C=" + w.c.string(),   "--cd",
                 "C:\\KZ",    "--keys",  "Enter Space Enter F2"};
     }},
    {"leave the menu", [](World& w) { writeProduct(w.c / "KZ"); },
     [](World& w) -> std::vector<std::string> {
         return {KZSETUP_EXE, "--drive", "C=" + w.c.string(), "--cd", "C:\\KZ", "--keys", "Esc"};
     }},
    {"first installation", [](World&) {},
     [](World& w) -> std::vector<std::string> {
         return {
             KZSETUP_EXE, "--drive", "A=" + w.diskettes(), "--drive", "C=" + w.c.string(), "--cd",
             "A:\\",      "--keys",  w.installKeys()};
     }},
    {"kzarc extract", [](World&) {},
     [](World& w) -> std::vector<std::string> {
         return {KZARC_EXE, "extract", w.arc.string(), w.out.string()};
     }},
    {"kzarc list", [](World&) {},
     [](World& w) -> std::vector<std::string> {
         return {KZARC_EXE, "list", w.arc.string()};
     }},
};

struct Row {
    const char* scenario;
    const char* name; // below the world's folder
};

// Each name a program writes, and the ones it opens to read.
const Row kRows[] = {
    {"save", "c/KZ.BAT"},
    {"save", "c/KZ/%%TMP%%.$$$"},
    {"save", "c/KZ/KZ.EXE"},
    {"save", "c/KZ/RUN_KZ.EXE"},
    {"leave the menu", "c/KZ/KZ.EXE"},
    {"first installation", "c/%%TMP%%.%%%"},
    {"first installation", "c/KZ"},
    {"first installation", "c/KZ/KZSETUP.EXE"},
    {"first installation", "c/KZ/KZ.EXE"},
    {"first installation", "c/KZ/ROMAN.KZF"},
    {"first installation", "c/KZ/%%TMP%%.$$$"},
    {"first installation", "c/KZ.BAT"},
    {"first installation", "dist/DISK1/KZ1.PRG"},
    {"first installation", "dist/DISK3/KZ3.PRG"},
    {"kzarc extract", "out/KZ.EXE"},
    {"kzarc extract", "out/ROMAN.KZF"},
    {"kzarc list", "arc/KZ1.PRG"},
    {"kzarc list", "arc/KZ2.PRG"},
};

class Attack : public ::testing::TestWithParam<Row> {};

// Plants `kind` at `at`. Where a file of that name is there, it is moved outside first and the
// link or hard link leads to it: the program would find what it expects, outside.
void plant(World& w, const fs::path& at, Plant kind) {
    fs::path target = w.outside / "decoy";
    if (fs::is_regular_file(at) && (kind == Plant::fileLink || kind == Plant::hardLink)) {
        target = w.outside / ("moved-" + at.filename().string());
        fs::rename(at, target);
    }
    fs::remove_all(at);
    fs::create_directories(at.parent_path());
    switch (kind) {
    case Plant::fileLink: fs::create_symlink(target, at); break;
    case Plant::dirLink: fs::create_directory_symlink(w.outside / "dir", at); break;
    case Plant::dangling: fs::create_symlink(w.outside / "new", at); break;
    case Plant::fifo: ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0); break;
    case Plant::device:
        ASSERT_EQ(::mknod(at.c_str(), S_IFCHR | 0644, makedev(1, 5)), 0); // a zero device
        break;
    case Plant::hardLink: fs::create_hard_link(target, at); break;
    }
}

TEST_P(Attack, NothingOutsideIsTouched) {
    const Row row = GetParam();
    const Scenario* scenario = nullptr;
    for (const Scenario& s : kScenarios)
        if (std::string(s.name) == row.scenario) scenario = &s;
    ASSERT_TRUE(scenario);
    for (Plant kind : {Plant::fileLink, Plant::dirLink, Plant::dangling, Plant::fifo, Plant::device,
                       Plant::hardLink}) {
        if (kind == Plant::device && ::geteuid() != 0) continue; // only root makes devices
        SCOPED_TRACE(std::string(row.scenario) + ": " + row.name + " as " + plantName(kind));
        World w;
        scenario->prepare(w);
        plant(w, w.t / row.name, kind);
        const Tree before = snapshot(w.outside);
        const Exit r = runBounded(scenario->command(w), w.t.path());
        EXPECT_FALSE(r.timedOut) << "the run hung";
        EXPECT_NE(r.code, 127);
        EXPECT_LT(r.code, 128) << "ended by a signal";
        EXPECT_TRUE(sameTree(snapshot(w.outside), before));
        EXPECT_FALSE(fs::exists(fs::symlink_status(w.outside / "new")));
        for (const auto& e : fs::directory_iterator(w.t.path()))
            EXPECT_TRUE(e.path() == w.c || e.path() == w.dist || e.path() == w.arc ||
                        e.path() == w.out || e.path() == w.outside)
                << e.path() << " appeared";
    }
}

INSTANTIATE_TEST_SUITE_P(Names, Attack, ::testing::ValuesIn(kRows), [](const auto& info) {
    std::string s = std::string(info.param.scenario) + "_" + info.param.name;
    for (char& ch : s)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return s + "_" + std::to_string(info.index);
});

// ---------------------------------------------------------------------------------------------
// Folders swapped while the program runs: the program in-process, with a hook run when it
// reads its keys.

// A first installation from the demo diskettes into C:, `hook` run before each key is read.
int installInProcess(World& w, std::function<void(int, kz::PlatformServices&)> hook,
                     std::string keys = {}) {
    if (keys.empty()) keys = w.installKeys();
    kz::PlatformServices platform(kz::DosServices{}, kz::MachineProfile{});
    kz::DosServices& dos = platform.dos;
    std::vector<fs::path> disks;
    for (int i = 1; i <= kzdemo::demoDisketteCount; ++i)
        disks.push_back(w.dist / ("DISK" + std::to_string(i)));
    EXPECT_EQ(platform.diskettes.setSet('A', disks), kz::dosOk);
    EXPECT_EQ(dos.mapDrive('C', w.c), kz::dosOk);
    EXPECT_EQ(dos.changeDirectory("A:\\"), kz::dosOk);
    dos.setProgramPath("A:\\KZSETUP.EXE");
    return kztest::runSetupInProcess(platform, keys + " Esc Esc Esc",
                                     [&](int read) { hook(read, platform); });
}

TEST(SwappedFolders, AFolderReplacedByALinkDuringAKeyWaitLeadsNowhere) {
    struct Case {
        const char* what;
        std::function<void(World&)> swap;
        std::function<void(World&)> check;
    } cases[] = {
        {"drive C:'s folder at the first diskette prompt",
         [](World& w) {
             fs::rename(w.c, w.t / "c.moved");
             fs::create_directory_symlink(w.outside, w.c);
         },
         [](World& w) {
             // The drive stayed on its folder: the members went on arriving there.
             EXPECT_TRUE(fs::is_regular_file(w.t / "c.moved" / "KZ" / "ROMAN.KZF"));
         }},
        {"the target folder at the first diskette prompt",
         [](World& w) {
             fs::rename(w.c / "KZ", w.c / "KZ.OLD");
             fs::create_directory_symlink(w.outside / "dir", w.c / "KZ");
         },
         [](World&) {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        World w;
        const Tree before = snapshot(w.outside);
        const int code = installInProcess(w, [&](int read, kz::PlatformServices&) {
            if (read == 1) k.swap(w); // the directory screen was read 0
        });
        // 3: the keys ran out at a screen the attack led to.
        EXPECT_TRUE(code == 0 || code == 3) << code;
        EXPECT_TRUE(sameTree(snapshot(w.outside), before));
        k.check(w);
    }
}

// A diskette of the set replaced, while the program waits for it, by a link to a folder
// outside holding a volume of the same name: the next diskette inserted (F12) is still the
// folder the set was given, so nothing outside is read and the installation completes.
TEST(SwappedFolders, ADisketteReplacedByALinkBeforeItIsInsertedIsStillTheOneGiven) {
    World w;
    writeFile(w.outside / "disk" / "KZ2.PRG", "the user's own file, not a volume");
    // The diskette prompts are read 1 to 3; F12 inserts the next diskette of the set.
    const int code = installInProcess(
        w,
        [&](int read, kz::PlatformServices& platform) {
            if (read == 1) {
                fs::rename(w.dist / "DISK2", w.dist / "DISK2.moved");
                fs::create_directory_symlink(w.outside / "disk", w.dist / "DISK2");
            }
            if (read >= 1 && read <= 3) platform.diskettes.insertNext('A');
        },
        "Enter Enter Enter Enter Esc");
    EXPECT_EQ(code, 0);
    for (const kzdemo::DemoFile& f : kzdemo::demoArchiveMembers())
        if (fs::exists(w.c / "KZ" / f.name)) {
            EXPECT_TRUE(readFile(w.c / "KZ" / f.name) == f.bytes) << f.name;
        }
    EXPECT_TRUE(fs::exists(w.c / "KZ" / "ROMAN.KZF"));
}

// The target folder and a link to a folder outside exchanged over and over while the
// installation runs: whichever the program meets, nothing arrives outside.
TEST(SwappedFolders, ARenameExchangeLoopDuringAnInstallationLeadsNowhere) {
    World w;
    fs::create_directories(w.c / "KZ");
    fs::create_directory_symlink(w.outside / "dir", w.c / "SWAP");
    const Tree before = snapshot(w.outside);
    std::atomic<bool> stop{false};
    std::atomic<long> swaps{0};
    std::thread swapper([&] {
        const std::string a = (w.c / "KZ").string(), b = (w.c / "SWAP").string();
        while (!stop)
            if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0)
                ++swaps;
    });
    const int code = installInProcess(w, [](int, kz::PlatformServices&) {});
    stop = true;
    swapper.join();
    EXPECT_TRUE(code == 0 || code == 3) << code;
    EXPECT_GT(swaps.load(), 0);
    EXPECT_TRUE(sameTree(snapshot(w.outside), before));
}

} // namespace
} // namespace kztest
