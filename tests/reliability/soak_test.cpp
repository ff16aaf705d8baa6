// Soak: 2,000 random key scripts through every screen of the demo product (its configuration,
// and a workstation copy from its network directory; colour and monochrome adapters, odd
// printer states), several programs at a time. None may crash, hang (each run has a time
// limit) or be left waiting for keys after the keys that end every script; a run that ends with
// Esc from the main menu leaves every file of its drive byte-identical, one that saves keeps
// every product file at its size, and a workstation copy never changes the network directory.
//
// Reproducible: the scripts come from one seed; a failure prints the run's seed, its options
// and its script. KZ_SOAK_SEED and KZ_SOAK_RUNS replace the seed and the number of runs.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "reliability/reliability_fixture.h"

extern char** environ;

namespace kztest {
namespace {

constexpr uint64_t kDefaultSeed = 20261222;
constexpr int kDefaultRuns = 2000;
constexpr int kParallel = 4;
constexpr auto kRunLimit = std::chrono::seconds(60);
// Out of any screen and the main menu; C leaves an installation's failure screen.
constexpr const char* kEndKeys = " Esc Esc Esc Esc Esc Esc Esc Esc C";

uint64_t envNumber(const char* name, uint64_t fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::strtoull(v, nullptr, 10) : fallback;
}

// One random key, weighted towards what moves through the screens.
std::string randomKey(std::mt19937_64& rng) {
    static const char* const moves[] = {"Up",        "Down",  "Up",   "Down",  "Enter",
                                        "Enter",     "Enter", "Esc",  "Space", "Space",
                                        "Backspace", "Left",  "Right"};
    static const char* const rare[] = {"F1",  "F2",  "Tab",    "Home",   "End",    "PgUp", "PgDn",
                                       "Ins", "Del", "F3",     "F10",    "F12",    "y",    "n",
                                       "c",   "Y",   "0x0000", "0x3B00", "0xFFFF", "\\"};
    const unsigned roll = static_cast<unsigned>(rng() % 100);
    if (roll < 70) return moves[rng() % std::size(moves)];
    if (roll < 80) return std::string(1, static_cast<char>('0' + rng() % 10));
    if (roll < 93) return rare[rng() % std::size(rare)];
    if (roll < 96) {
        static const char* const texts[] = {"\"c:fonts\"", "\"d:\"", "\"a:\\\\x\"",
                                            "\"999\"",     "\"-1\"", "\"c:\\kz\\..\\..\\x\""};
        return texts[rng() % std::size(texts)];
    }
    if (roll < 98) {
        char word[8];
        std::snprintf(word, sizeof word, "0x%04X", static_cast<unsigned>(rng() & 0xFFFF));
        return word;
    }
    char status[16];
    std::snprintf(status, sizeof status, "@lpt%u=%02X", static_cast<unsigned>(1 + rng() % 3),
                  static_cast<unsigned>(rng() & 0xFF));
    return status;
}

struct SoakRun {
    uint64_t seed = 0;
    bool workstation = false;         // started in the network directory C:\NET
    std::vector<std::string> options; // besides drive, start directory and keys
    std::string keys;
    std::unique_ptr<TempDir> dir;
    fs::path c;
    Tree before;
    pid_t pid = -1;
    std::chrono::steady_clock::time_point started;
    int exitCode = -1;
    bool timedOut = false;
};

SoakRun makeRun(uint64_t seed) {
    std::mt19937_64 rng(seed);
    SoakRun run;
    run.seed = seed;
    run.workstation = rng() % 4 == 0;
    if (rng() % 4 == 0) run.options.push_back("--mono");
    static const char* const ports[] = {"none", "LPT1", "LPT1,LPT2,COM1", "COM2"};
    if (rng() % 3 == 0) run.options.insert(run.options.end(), {"--ports", ports[rng() % 4]});
    if (rng() % 3 == 0) run.options.insert(run.options.end(), {"--printer-status", "08"});
    const int count = 1 + static_cast<int>(rng() % 60);
    for (int i = 0; i < count; ++i)
        run.keys += (i ? " " : "") + randomKey(rng);
    run.keys += kEndKeys;

    run.dir = std::make_unique<TempDir>();
    run.c = *run.dir / "C";
    kzdemo::DemoProductOptions product;
    product.masterNames = run.workstation;
    product.networkFiles = product.otherFiles = run.workstation;
    writeProduct(run.c / (run.workstation ? "NET" : "KZ"), product);
    run.before = snapshot(run.c);
    return run;
}

std::vector<std::string> argsOf(const SoakRun& run) {
    std::vector<std::string> args = {KZSETUP_EXE,
                                     "--drive",
                                     "C=" + run.c.string(),
                                     "--cd",
                                     run.workstation ? "C:\\NET" : "C:\\KZ",
                                     "--screen-log",
                                     (*run.dir / "screen.log").string(),
                                     "--keys",
                                     run.keys};
    args.insert(args.end(), run.options.begin(), run.options.end());
    return args;
}

bool start(SoakRun& run) {
    std::vector<std::string> args = argsOf(run);
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    const std::string out = (*run.dir / "out.txt").string(), err = (*run.dir / "err.txt").string();
    posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int rc = posix_spawn(&run.pid, argv[0], &files, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    run.started = std::chrono::steady_clock::now();
    return rc == 0;
}

std::string describe(const SoakRun& run) {
    std::string text = "seed " + std::to_string(run.seed) + ": kzsetup";
    for (const std::string& o : run.options)
        text += " " + o;
    if (run.workstation) text += " (workstation copy from C:\\NET)";
    return text + "\n  keys: " + run.keys;
}

// A text that only one screen shows, for each screen the soak must have been through.
const char* const kScreens[] = {
    "Printer Port Selection",
    "Printer Interface Setup",
    "Parallel Port Status Selection",
    "Parallel Port Time-out Setup",
    "Serial Protocol Selection",
    "Color Selection Menu",
    "Some adjustments can be made to the performance of the mouse.",
    "Scrivello Directory:",
    "New KZ Typeface Directory:",
    "Help - Color Selection",
    "Help - Mouse Setup",
    "Help - Printer Port Selection",
    "Help - Printer Interface Setup",
    "Help - KZ Directory Selection",
    "Help - KZ Typeface Directory Selection",
};

void noteScreens(const std::vector<LoggedScreen>& screens, std::vector<bool>& seen) {
    for (const LoggedScreen& s : screens)
        for (const std::string& row : s.rows)
            for (size_t k = 0; k < std::size(kScreens); ++k)
                if (!seen[k] && row.find(kScreens[k]) != std::string::npos) seen[k] = true;
}

// Everything a finished run must satisfy; empty when it did.
std::string check(const SoakRun& run, const std::vector<LoggedScreen>& screens) {
    if (run.timedOut) return "did not end within the time limit";
    const std::string err = readFile(*run.dir / "err.txt");
    if (run.exitCode == 3) return "still waiting for keys after the final Escs";
    if (run.exitCode != 0)
        return "exit code " + std::to_string(run.exitCode) + "\n" + err.substr(0, 4000);
    // An installation that a typed directory made fail names its step; nothing else is said.
    std::stringstream lines(err);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("kzsetup: the installation stopped while ", 0) != 0)
            return "wrote to stderr:\n" + err.substr(0, 4000);
    if (screens.empty()) return "no screen logged";
    const LoggedScreen& last = screens.back();
    const Tree now = snapshot(run.c);
    if (run.workstation) {
        for (const auto& [path, bytes] : run.before)
            if (now.count(path) == 0 || now.at(path) != bytes)
                return "the workstation copy changed " + path;
        return "";
    }
    if (screenHas(last, 7, "Returning to DOS")) {
        ::testing::AssertionResult same = sameTree(now, run.before);
        return same ? "" : std::string("left with Esc, but ") + same.message();
    }
    if (!screenHas(last, 11, "Your selections have been setup in KZ.EXE"))
        return "ended on another screen:\n" + rowsText(last);
    // A save rewrites blocks in place and may add the batch file and directories.
    for (const auto& [path, bytes] : run.before) {
        auto it = now.find(path);
        if (it == now.end()) return "saved, and " + path + " vanished";
        if (it->second.size() != bytes.size()) return "saved, and " + path + " changed its size";
    }
    for (const auto& [path, bytes] : now)
        if (!run.before.count(path) && bytes != "<dir>" && path != "KZ.BAT")
            return "saved, and " + path + " appeared";
    return "";
}

TEST(Soak, RandomKeyScriptsThroughEveryScreenNeverCrashHangOrChangeAFileOnEsc) {
    const uint64_t seed = envNumber("KZ_SOAK_SEED", kDefaultSeed);
    const int runs = static_cast<int>(envNumber("KZ_SOAK_RUNS", kDefaultRuns));
    std::printf("soak: %d runs from seed %llu\n", runs, static_cast<unsigned long long>(seed));
    std::vector<SoakRun> active;
    int next = 0, failures = 0, leftWithEsc = 0, saved = 0, workstations = 0;
    std::vector<bool> seen(std::size(kScreens), false);
    while (next < runs || !active.empty()) {
        while (next < runs && static_cast<int>(active.size()) < kParallel) {
            SoakRun run = makeRun(seed * 1000003 + static_cast<uint64_t>(next++));
            ASSERT_TRUE(start(run)) << describe(run);
            active.push_back(std::move(run));
        }
        bool reaped = false;
        for (size_t i = 0; i < active.size();) {
            SoakRun& run = active[i];
            int status = 0;
            const pid_t done = ::waitpid(run.pid, &status, WNOHANG);
            if (done == 0 && std::chrono::steady_clock::now() - run.started > kRunLimit) {
                ::kill(run.pid, SIGKILL);
                ::waitpid(run.pid, &status, 0);
                run.timedOut = true;
            } else if (done == 0) {
                ++i;
                continue;
            }
            run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            const std::vector<LoggedScreen> screens =
                parseScreenLog(readFile(*run.dir / "screen.log"));
            noteScreens(screens, seen);
            const std::string problem = check(run, screens);
            if (!problem.empty()) {
                ++failures;
                ADD_FAILURE() << describe(run) << "\n  " << problem;
            } else if (run.workstation) {
                ++workstations;
            } else if (screenHas(screens.back(), 7, "Returning to DOS")) {
                ++leftWithEsc;
            } else {
                ++saved;
            }
            active.erase(active.begin() + static_cast<std::ptrdiff_t>(i));
            reaped = true;
            if (failures >= 10) {
                for (SoakRun& other : active) {
                    ::kill(other.pid, SIGKILL);
                    ::waitpid(other.pid, &status, 0);
                }
                FAIL() << "stopped after 10 failing runs";
            }
        }
        if (!reaped) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::printf("soak: %d left with Esc, %d saved, %d workstation copies, %d failed\n", leftWithEsc,
                saved, workstations, failures);
    // Both endings and every screen must have been reached, or the soak says little about them.
    EXPECT_GT(leftWithEsc, 0);
    EXPECT_GT(saved, 0);
    for (size_t k = 0; k < std::size(kScreens); ++k)
        EXPECT_TRUE(seen[k]) << "no run reached the screen showing \"" << kScreens[k] << "\"";
}

} // namespace
} // namespace kztest
