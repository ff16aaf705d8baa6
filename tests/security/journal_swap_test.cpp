// The journal beside a hard-disk image, its name taken over while the installation waits for a
// key: by a link to a file outside, a file of someone else's, a FIFO and a directory, at each
// key wait in turn, with the changes kept in memory until the end and with every write made
// in place at once. Nothing is followed, opened, truncated or removed; the run ends; the
// image is left exactly as it was and the run says why (the closing screen and stderr).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "demo_diskettes.h"
#include "driver/setup_context.h"
#include "platform/drives/fat_image_test.h"
#include "platform/drives/fat_volume.h"
#include "platform/drives/image_file.h"
#include "platform/scripting/key_script.h"
#include "platform/scripting/screen_log.h"
#include "support/in_process_run.h"

namespace kztest {
namespace {

struct Outcome {
    std::string screen;
    std::vector<std::string> failures;
    int keysRead = 0;
};

// The demo's first installation onto `img` as C:, `hook` run before each key is read.
Outcome installOnto(const fs::path& disks, const fs::path& img, size_t buffer,
                    std::function<void(int)> hook) {
    kz::PlatformServices platform(kz::DosServices{}, kz::MachineProfile{});
    kz::DosServices& dos = platform.dos;
    std::vector<fs::path> set;
    std::string keys = "Enter";
    for (int i = 1; i <= kzdemo::demoDisketteCount; ++i) {
        set.push_back(disks / ("DISK" + std::to_string(i)));
        if (i > 1) keys += " @A=" + set.back().string() + " Enter";
    }
    EXPECT_EQ(platform.diskettes.setSet('A', set), kz::dosOk);
    std::string error;
    auto volume = kz::FatVolume::open(
        kz::openImageFile(img, true, error, {.bufferBytes = buffer, .beforeStep = {}}), error);
    EXPECT_TRUE(volume) << error;
    EXPECT_EQ(dos.mapDrive('C', volume), kz::dosOk);
    volume.reset();
    EXPECT_EQ(dos.changeDirectory("A:\\"), kz::dosOk);
    dos.setProgramPath("A:\\KZSETUP.EXE");
    Outcome run;
    kztest::runSetupInProcess(platform, keys + " Esc Esc Esc", [&](int k) {
        run.keysRead = k + 1;
        hook(k);
    });
    run.screen = kz::screenText(platform.screen, false);
    run.failures = kz::hostFailureLines(platform.dos.hostFailures());
    return run;
}

TEST(JournalSwap, TheJournalsNameTakenOverAtAKeyWaitLeavesTheImageAsItWas) {
    TempDir t;
    std::string error;
    ASSERT_TRUE(kzdemo::writeDemoDiskettes(t / "disks", error)) << error;
    fs::path pristine = t / "pristine.img";
    ASSERT_TRUE(
        makeImage(pristine, 8192, {{"AUTOEXEC.BAT", "@ECHO OFF\r\n"}}, {"-F", "16", "-s", "1"}));
    const std::string before = readFile(pristine);
    const std::string decoy = "the user's own file\n", theirs = "someone else's file\n";
    writeFile(t / "outside" / "decoy", decoy);

    enum class Plant { fileLink, file, fifo, directory };
    const struct {
        Plant plant;
        const char* what;
    } plants[] = {{Plant::fileLink, "a link to a file outside"},
                  {Plant::file, "a regular file"},
                  {Plant::fifo, "a FIFO"},
                  {Plant::directory, "a directory"}};
    // The number of key waits of the installation.
    fs::create_directories(t / "count");
    fs::copy_file(pristine, t / "count" / "hd.img");
    const int waits =
        installOnto(t / "disks", t / "count" / "hd.img", 16 << 20, [](int) {}).keysRead;
    ASSERT_GE(waits, 4);

    int live = 0; // swaps of a journal that stood
    for (size_t buffer : {size_t{16} << 20, size_t{0}})
        for (const auto& p : plants)
            for (int wait = 0; wait < waits; ++wait) {
                SCOPED_TRACE(std::string(p.what) + " at key wait " + std::to_string(wait) +
                             ", buffer " + std::to_string(buffer));
                fs::path dir = t / "d";
                fs::remove_all(dir);
                fs::create_directories(dir);
                fs::path img = dir / "hd.img";
                fs::copy_file(pristine, img);
                const fs::path journal = kz::imageJournal(img);
                const fs::path moved = dir / "journal.moved";
                bool planted = false;
                Outcome r = installOnto(t / "disks", img, buffer, [&](int k) {
                    if (k != wait) return;
                    // A journal that stands is taken away under the program's hands.
                    if (fs::exists(fs::symlink_status(journal))) fs::rename(journal, moved);
                    switch (p.plant) {
                    case Plant::fileLink:
                        fs::create_symlink(t / "outside" / "decoy", journal);
                        break;
                    case Plant::file: writeFile(journal, theirs); break;
                    case Plant::fifo: ASSERT_EQ(::mkfifo(journal.c_str(), 0600), 0); break;
                    case Plant::directory: fs::create_directory(journal); break;
                    }
                    planted = true;
                });
                ASSERT_TRUE(planted);
                EXPECT_TRUE(readFile(img) == before) << "the image changed";
                EXPECT_EQ(readFile(t / "outside" / "decoy"), decoy);
                auto st = fs::symlink_status(journal);
                switch (p.plant) {
                case Plant::fileLink:
                    EXPECT_TRUE(fs::is_symlink(st));
                    EXPECT_EQ(fs::read_symlink(journal), t / "outside" / "decoy");
                    break;
                case Plant::file: EXPECT_EQ(readFile(journal), theirs); break;
                case Plant::fifo: EXPECT_TRUE(fs::is_fifo(st)); break;
                case Plant::directory: EXPECT_TRUE(fs::is_directory(st)); break;
                }
                // The journal taken away undoes nothing more, wherever it went.
                if (fs::exists(moved)) {
                    ++live;
                    EXPECT_EQ(fs::file_size(moved), 0u);
                }
                size_t names = 0;
                for (const auto& e : fs::directory_iterator(dir))
                    names += e.path() != moved;
                EXPECT_EQ(names, 2u); // the image and the plant
                bool told = false;
                for (const std::string& line : r.failures)
                    told = told || line.find(journal.filename().string()) != std::string::npos;
                EXPECT_TRUE(told) << (r.failures.empty() ? "" : r.failures[0]);
                if (buffer != 0) {
                    EXPECT_NE(
                        r.screen.find("One or more files was not available for installation."),
                        std::string::npos)
                        << r.screen;
                }
            }
    std::printf("%d of %d runs had their standing journal taken away\n", live, 8 * waits);
    EXPECT_GT(live, 0);
}

} // namespace
} // namespace kztest
