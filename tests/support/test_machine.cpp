/*
 * Gives tests two ways to run the setup program: in process, on a machine whose drives are
 * temporary host folders, or as a child process whose screen log is read back. For the second way
 * runKzsetup() adds the log options, runProgram() forks and collects exit code and output, and
 * parseScreenLog() cuts the log into screens. Both ways keep their files in a TempDir, so nothing
 * read from there may be needed after it goes.
 */
#include "support/test_machine.h"

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/cp437.h"
#include "platform/scripting/key_script.h"
#include "platform/scripting/screen_log.h"

namespace kztest {

TempDir::TempDir() {
    static std::atomic<int> counter{0};
    fs::path base = fs::temp_directory_path();
    // The process ID keeps test programs running side by side apart, and the counter does so for
    // folders within one: process 4711 gets kztest-4711-0, then kztest-4711-1.
    path_ = base / ("kztest-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    // A killed run leaves its folder behind and process IDs come round again, so old contents are
    // cleared first.
    fs::remove_all(path_);
    fs::create_directories(path_);
}

TempDir::~TempDir() {
    // Errors go into `ec`, because an exception leaving a destructor would end the whole test
    // program.
    std::error_code ec;
    // Read-only files made by a test must not keep their folder alive.
    for (auto it = fs::recursive_directory_iterator(path_, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

void writeFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened reads as an empty string, not as an error.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TestMachine::TestMachine(const std::string& keys, kz::MachineProfile profile) {
    kz::DosServices dos;
    fs::create_directories(root_ / "C");
    dos.mapDrive('C', root_ / "C");
    dos.changeDirectory("C:\\");
    dos.setProgramPath("C:\\KZSETUP.EXE");
    platform_ = std::make_unique<kz::PlatformServices>(std::move(dos), profile);
    ctx_ = std::make_unique<kz::SetupContext>(*platform_);
    // Start-up runs on an empty script, so it cannot use up keys meant for the test; those are
    // installed afterwards.
    setKeys("");
    kz::startUp(*ctx_);
    setKeys(keys);
}

fs::path TestMachine::drive(char letter) {
    fs::path p = root_ / std::string(1, letter);
    if (!platform_->dos.driveMapped(letter)) {
        fs::create_directories(p);
        platform_->dos.mapDrive(letter, p);
    }
    // Asks the DOS services for the folder, since a test may have mapped the letter to another one
    // than `p`.
    return platform_->dos.driveRoot(letter);
}

fs::path TestMachine::host(const std::string& dosDir) {
    fs::path p = drive(dosDir.at(0));
    // Drops the drive letter and colon. "C:\KZ\SUB" leaves "\KZ\SUB", which splits into "", "KZ"
    // and "SUB"; the empty part is skipped below.
    std::string rest = dosDir.substr(2);
    std::stringstream ss(rest);
    std::string part;
    while (std::getline(ss, part, '\\'))
        if (!part.empty()) p /= part;
    fs::create_directories(p);
    return p;
}

void TestMachine::setKeys(const std::string& keys) {
    std::vector<kz::ScriptItem> items;
    std::string error;
    if (!kz::parseKeyScript(keys, items, error)) {
        std::fprintf(stderr, "bad key script in test: %s\n", error.c_str());
        std::abort();
    }
    platform_->setKeySource(std::make_unique<kz::ScriptedKeys>(*platform_, std::move(items)));
}

std::string TestMachine::row(int r) const {
    std::string text = platform_->screen.rowText(r);
    size_t end = text.find_last_not_of(' ');
    // A blank row has no last character to find and becomes an empty string.
    text.resize(end == std::string::npos ? 0 : end + 1);
    return kz::cp437ToUtf8(text);
}

std::string centredRow(std::string_view text, bool framed) {
    std::string cells(80, ' ');
    text = text.substr(0, 79); // the longest text that starts inside the row
    // Five characters start at index 39 - 2 = 37, which is column 38; 79 characters start at index
    // 0.
    cells.replace(static_cast<size_t>(39 - static_cast<int>(text.size() / 2)), text.size(), text);
    if (framed) cells.front() = cells.back() = '\xB3';
    cells.resize(cells.find_last_not_of(' ') + 1);
    return kz::cp437ToUtf8(cells);
}

std::vector<LoggedScreen> parseScreenLog(const std::string& text) {
    std::vector<LoggedScreen> screens;
    std::stringstream ss(text);
    std::string line;
    std::vector<std::string> lines;
    while (std::getline(ss, line))
        lines.push_back(line);
    for (size_t i = 0; i < lines.size();) {
        if (lines[i].rfind("--- screen ", 0) != 0) {
            ++i;
            continue;
        }
        LoggedScreen s;
        s.header = lines[i++];
        if (i < lines.size()) s.cursor = lines[i++];
        // A log that breaks off early gives a screen with fewer rows.
        for (int r = 0; r < 25 && i < lines.size(); ++r)
            s.rows.push_back(lines[i++]);
        // Attribute rows are optional: when the next header follows the text rows at once, `attrs`
        // stays empty.
        while (i < lines.size() && lines[i].rfind("--- screen ", 0) != 0 && s.attrs.size() < 25)
            s.attrs.push_back(lines[i++]);
        screens.push_back(std::move(s));
    }
    return screens;
}

RunResult runProgram(const std::vector<std::string>& argv, const fs::path& cwd) {
    TempDir tmp;
    fs::path out = tmp / "out.txt", err = tmp / "err.txt";
    RunResult result;
    pid_t pid = ::fork();
    if (pid == 0) {
        // The child leaves by _exit(), so it neither runs the test program's exit handlers nor
        // flushes its copied output buffers.
        if (::chdir(cwd.c_str()) != 0) _exit(126);
        std::FILE* o = std::freopen(out.c_str(), "w", stdout);
        std::FILE* e = std::freopen(err.c_str(), "w", stderr);
        std::FILE* i = std::freopen("/dev/null", "r", stdin);
        (void)o, (void)e, (void)i;
        // execv() wants writable pointers, so they point into this copy, which must stay alive
        // until the call.
        std::vector<std::string> copy = argv;
        std::vector<char*> cargv;
        for (auto& a : copy)
            cargv.push_back(a.data());
        cargv.push_back(nullptr);
        ::execv(cargv[0], cargv.data());
        _exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal gives 128 plus its number, as in a shell: signal 9 becomes 137.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = readFile(out);
    result.err = readFile(err);
    return result;
}

RunResult runKzsetup(const std::vector<std::string>& args, const fs::path& cwd, bool attrs) {
    TempDir tmp;
    fs::path log = tmp / "screen.log";
    std::vector<std::string> argv = {KZSETUP_EXE, "--screen-log", log.string()};
    if (attrs) argv.push_back("--screen-log-attrs");
    argv.insert(argv.end(), args.begin(), args.end());
    RunResult result = runProgram(argv, cwd);
    // If the program wrote no log, `screens` is empty, and RunResult::last() must not be called
    // then.
    result.screens = parseScreenLog(readFile(log));
    return result;
}

} // namespace kztest
