// A small machine for the archive tests: drive C: over a fresh host folder (C:\ current),
// folders that can be inserted as diskettes in A: and B:, and a keyboard that plays a list of
// keys and diskette changes while recording what the prompt rows showed at each wait.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "archive_writer.h"
#include "driver/setup_context.h"
#include "support/test_machine.h"

namespace kz::test {

namespace fs = std::filesystem;

inline fs::path makeTempDir() {
    std::string pattern = (fs::temp_directory_path() / "kzarc-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) ADD_FAILURE() << "mkdtemp failed";
    return pattern;
}

inline std::vector<uint8_t> readHostFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeHostFile(const fs::path& p, const std::vector<uint8_t>& data) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size()));
}

// A row as the screen shows it, trailing blanks removed: the column where a text starts stays
// visible.
inline std::string shownRow(const TextScreen& screen, int row) {
    std::string s = screen.rowText(row);
    s.resize(s.find_last_not_of(' ') + 1);
    return s;
}

inline KeyCode charKey(char c) {
    return static_cast<KeyCode>(0x1000 | static_cast<uint8_t>(c));
}

// A key press, with something done just before it (a diskette put into a drive).
struct Press {
    KeyCode key;
    std::function<void()> before = {};
};

class PlayedKeys : public KeySource {
  public:
    explicit PlayedKeys(PlatformServices& platform) : platform_(platform) {}

    std::deque<Press> presses;
    std::deque<KeyCode> typedAhead; // in the buffer at once
    // Rows 12, 13 and 14 (shownRow) at every wait for a pressed key.
    std::vector<std::array<std::string, 3>> seen;
    bool ranOut = false;

    bool keyWaiting() override { return !typedAhead.empty(); }
    KeyCode readKey(std::string& name) override {
        name = "key";
        if (!typedAhead.empty()) {
            const KeyCode k = typedAhead.front();
            typedAhead.pop_front();
            return k;
        }
        seen.push_back({shownRow(platform_.screen, 12), shownRow(platform_.screen, 13),
                        shownRow(platform_.screen, 14)});
        if (presses.empty()) {
            // Nobody expected this wait: decline, so that the run ends.
            ranOut = true;
            return charKey('N');
        }
        Press p = std::move(presses.front());
        presses.pop_front();
        if (p.before) p.before();
        return p.key;
    }

  private:
    PlatformServices& platform_;
};

class ArchiveMachine : public ::testing::Test {
  protected:
    void SetUp() override { build(2); }
    void TearDown() override {
        ctx.reset();
        platform.reset();
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    // A fresh machine with `floppies` diskette drives.
    void build(int floppies) {
        ctx.reset();
        platform.reset();
        if (root.empty()) {
            root = makeTempDir();
            fs::create_directories(root / "c");
        }
        DosServices dos;
        ASSERT_EQ(dos.mapDrive('C', root / "c"), dosOk);
        MachineProfile profile;
        profile.floppies = floppies;
        platform = std::make_unique<PlatformServices>(std::move(dos), profile);
        auto k = std::make_unique<PlayedKeys>(*platform);
        keys = k.get();
        platform->setKeySource(std::move(k));
        ctx = std::make_unique<SetupContext>(*platform);
    }

    // A host folder to use as a diskette.
    fs::path diskette(const std::string& name) {
        const fs::path p = root / name;
        fs::create_directories(p);
        return p;
    }
    std::function<void()> insert(char drive, const std::string& disk) {
        return [this, drive, disk] { platform->dos.mapDrive(drive, diskette(disk)); };
    }

    fs::path c() const { return root / "c"; }

    fs::path root;
    std::unique_ptr<PlatformServices> platform;
    std::unique_ptr<SetupContext> ctx;
    PlayedKeys* keys = nullptr;
};

} // namespace kz::test
