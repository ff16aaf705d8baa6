// Test support: a fresh machine per test (temporary host folders as drives, scripted keys) and
// whole-program runs of kzsetup in scripted mode with their screen logs.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "driver/setup_context.h"
#include "platform/platform_services.h"

namespace kztest {

namespace fs = std::filesystem;

// A temporary folder, removed with everything in it at the end of the test.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& name) const { return path_ / name; }

  private:
    fs::path path_;
};

void writeFile(const fs::path& path, const std::string& bytes);
std::string readFile(const fs::path& path);

// An in-process machine: drive C: (and others on request) in a temporary folder, current
// directory C:\ unless changed, keys from a script, the SetupContext with its starting values.
class TestMachine {
  public:
    explicit TestMachine(const std::string& keys = "", kz::MachineProfile profile = {});
    // Host folder of a drive (created on first use) and of a DOS directory on it.
    fs::path drive(char letter);
    fs::path host(const std::string& dosDir); // "C:\KZ" -> its host folder (created)
    // Replaces the key script (the old one is dropped).
    void setKeys(const std::string& keys);

    kz::PlatformServices& platform() { return *platform_; }
    kz::SetupContext& ctx() { return *ctx_; }
    kz::TextScreen& screen() { return platform_->screen; }
    kz::DosServices& dos() { return platform_->dos; }
    // Row r (1-25) of the screen as UTF-8, trailing blanks removed.
    std::string row(int r) const;

  private:
    TempDir root_;
    std::unique_ptr<kz::PlatformServices> platform_;
    std::unique_ptr<kz::SetupContext> ctx_;
};

// One screen of a screen log.
struct LoggedScreen {
    std::string header;             // "--- screen 3 before Enter"
    std::string cursor;             // "cursor 1,24 visible"
    std::vector<std::string> rows;  // 25 rows, UTF-8, trailing blanks removed
    std::vector<std::string> attrs; // 25 rows of 160 hex digits, when logged
};

struct RunResult {
    int exitCode = -1;
    std::string out;
    std::string err;
    std::vector<LoggedScreen> screens;
    const LoggedScreen& last() const { return screens.back(); }
};

// Runs the kzsetup program with `args` (a screen log is added and parsed), in host directory `cwd`.
RunResult runKzsetup(const std::vector<std::string>& args, const fs::path& cwd = fs::current_path(),
                     bool attrs = false);

// Runs `argv` (argv[0] the program's path) in `cwd` with stdin from /dev/null: its exit code,
// stdout and stderr.
RunResult runProgram(const std::vector<std::string>& argv, const fs::path& cwd);

std::vector<LoggedScreen> parseScreenLog(const std::string& text);

// A row as writeCentered leaves it on an otherwise blank row (column 40 - length div 2), in the
// form of row() and of a screen log: UTF-8, trailing blanks removed. `text` is code page 437;
// `framed` puts the frame's sides into columns 1 and 80.
std::string centredRow(std::string_view text, bool framed = false);

} // namespace kztest
