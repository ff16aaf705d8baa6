// A first installation onto a partitioned hard-disk image (FAT16, FAT32), the kzsetup process
// killed with SIGKILL at random moments, then a run of kzsetup that opens the image (and plays back
// the journal a killed commit left): each time no journal is left, and the image is byte for byte
// as before, or passes fsck.fat and holds the whole installation as a folder run has it, with
// every byte outside the sectors an uninterrupted run changes left as it was: the second
// partition, the deleted file's bytes in free clusters, what lies past both.
// KZ_KILL_ROUNDS sets the number of rounds (default 20), KZ_KILL_SEED repeats a run.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <random>
#include <thread>

#include "demo_diskettes.h"
#include "platform/drives/image_file.h"
#include "platform/drives/image_journal_fixture.h"
#include "platform/drives/install_judges.h"

namespace kztest {
namespace {

// The sectors an uninterrupted run changed (`after` against `before`), with the FATs and the
// root directory of the FAT volume at `offset`, whose bytes hold the run's times.
std::set<uint64_t> runSectors(const std::string& before, const std::string& after, uint64_t offset,
                              const fs::path& image, const fs::path& scratch) {
    std::set<uint64_t> sectors;
    for (size_t at = 0; at < after.size(); at += 512)
        if (before.compare(at, 512, after, at, 512) != 0) sectors.insert(at / 512);
    ImageLayout layout(volumeFile(image, offset, scratch));
    for (uint64_t at = layout.fatOffset; at < layout.dataOffset; at += 512)
        sectors.insert((offset + at) / 512);
    return sectors;
}

TEST(ImageKill, AKilledInstallationIsRepairedToBeforeOrWhole) {
    TempDir t;
    std::string error;
    ASSERT_TRUE(kzdemo::writeDemoDiskettes(t / "disks", error)) << error;
    auto args = [&](const fs::path& c) { return demoInstallArgs(t / "disks", c); };
    // A run that only opens the image: what the user's next run does first.
    auto reopen = [&](const fs::path& c) {
        return waitFor(
            startKzsetup({"--drive", "C=" + c.string(), "--cd", "C:\\", "--keys", "Esc"}));
    };

    // The folder installation is the reference.
    fs::create_directories(t / "c");
    int status = waitFor(startKzsetup(args(t / "c")));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3);
    const Tree installed = folderTree(t / "c");
    ASSERT_GT(installed.size(), 10u);

    struct Case {
        const char* what;
        int kilobytes, fatBits;
        size_t mostWritten; // sectors, the FATs included
    };
    const Case cases[] = {
        {"a FAT16 partition", 8192, 16, 1000},
        {"a FAT32 partition (type 0Ch)", 36864, 32, 2000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        [&] {
            fs::path img = t / "hd.img", pristine = t / "pristine.img";
            fs::remove(img);
            fs::remove(pristine);
            const uint64_t offset = makeHiddenDataImage(pristine, c.kilobytes, c.fatBits);
            const std::string before = readFile(pristine);
            const Tree was = imageTree(pristine, offset);
            Tree whole = installed;
            whole.insert(was.begin(), was.end());
            // An uninterrupted run onto the image sets the window for the kills.
            fs::copy_file(pristine, img);
            auto started = std::chrono::steady_clock::now();
            status = waitFor(startKzsetup(args(img)));
            auto took = std::chrono::steady_clock::now() - started;
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3);
            ASSERT_TRUE(imageTree(img, offset) == whole);
            // What the run may change; that it wrote nothing else is shown in-process, where each
            // write is seen (ImageJournal.OnlyTheSectorsWrittenChange).
            const std::set<uint64_t> written =
                runSectors(before, readFile(img), offset, img, t / "volume.img");
            EXPECT_LT(written.size(), c.mostWritten);

            const char* roundsVar = std::getenv("KZ_KILL_ROUNDS");
            const char* seedVar = std::getenv("KZ_KILL_SEED");
            int rounds = roundsVar ? std::atoi(roundsVar) : 20;
            unsigned seed = seedVar ? static_cast<unsigned>(std::strtoul(seedVar, nullptr, 10))
                                    : std::random_device{}();
            std::printf("KZ_KILL_SEED=%u\n", seed);
            std::fflush(stdout); // before a child's copy of the buffer could print it again
            std::mt19937 random(seed);
            // Over the whole run and a little past it, half of the kills in its last fifth, where
            // the commit is.
            const long whole_us =
                std::chrono::duration_cast<std::chrono::microseconds>(took).count();
            std::uniform_int_distribution<long> anywhere(0,
                                                         std::max<long>(whole_us * 13 / 10, 1000));
            std::uniform_int_distribution<long> late(whole_us * 8 / 10,
                                                     std::max<long>(whole_us * 11 / 10, 1000));
            int unchanged = 0, complete = 0, playedBack = 0;
            for (int round = 0; round < rounds; ++round) {
                SCOPED_TRACE("KZ_KILL_SEED=" + std::to_string(seed) + ", round " +
                             std::to_string(round));
                fs::copy_file(pristine, img, fs::copy_options::overwrite_existing);
                pid_t pid = startKzsetup(args(img));
                std::this_thread::sleep_for(
                    std::chrono::microseconds(round % 2 ? late(random) : anywhere(random)));
                ::kill(pid, SIGKILL);
                waitFor(pid);
                playedBack += fs::exists(kz::imageJournal(img));
                status = reopen(img);
                ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
                ASSERT_FALSE(fs::exists(kz::imageJournal(img)));
                const std::string now = readFile(img);
                if (now == before) {
                    ++unchanged;
                    continue;
                }
                ASSERT_TRUE(fsckPasses(img, offset));
                EXPECT_TRUE(sameOutside(before, now, written));
                Tree tree = imageTree(img, offset);
                if (tree == whole)
                    ++complete;
                else
                    for (const auto& [name, bytes] : tree)
                        ASSERT_TRUE(whole.count(name) && whole.at(name) == bytes)
                            << name << " is not whole, or no file of the installation";
            }
            std::printf(
                "kill rounds: %d left the image as it was, %d complete, %d neither; %d journals "
                "played back\n",
                unchanged, complete, rounds - unchanged - complete, playedBack);
            std::fflush(stdout);
            EXPECT_EQ(unchanged + complete, rounds);
        }();
    }
}

} // namespace
} // namespace kztest
