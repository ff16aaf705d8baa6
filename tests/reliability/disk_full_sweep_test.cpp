// The first installation of the demo distribution on a hard disk with N bytes free, for N from
// 0 to past the installed size: at the boundaries around every file the installation writes
// and at even steps between. Every run either completes or shows the disk-full screen; no
// partial file is left, and every file completed before the failure is byte-identical.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "reliability/reliability_fixture.h"

namespace kztest {
namespace {

// What the installation writes to drive C:, in order: the setup program, then every member.
struct Written {
    std::string name;
    const std::string* bytes;
    uint64_t end; // free space it needs, counting everything written before it
};

std::vector<Written> writeOrder(const Distribution& d) {
    std::vector<Written> order;
    uint64_t total = setupProgram().size();
    order.push_back({"KZSETUP.EXE", &setupProgram(), total});
    for (const kzdemo::DemoFile& f : d.members) {
        total += f.bytes.size();
        order.push_back({f.name, &d.files.at(f.name), total});
    }
    return order;
}

std::vector<uint64_t> sweepPoints(const std::vector<Written>& order) {
    std::set<uint64_t> points = {0, 1};
    for (const Written& w : order)
        for (uint64_t n : {w.end - 1, w.end, w.end + 1})
            points.insert(n);
    const uint64_t total = order.back().end, step = total / 24;
    for (uint64_t n = step; n < total; n += step)
        points.insert(n);
    points.insert(total + 4096);
    return {points.begin(), points.end()};
}

std::string installKeys(const Distribution& d) {
    std::string keys = "Enter";
    for (size_t i = 1; i < d.disks.size(); ++i)
        keys += " @A=" + d.disks[i].string() + " Enter";
    // Esc leaves the main menu after a success; C leaves the failure screen, which ignores the
    // keys before it.
    return keys + " Esc C";
}

const char* const kDiskFullRows[] = {
    "The disk became full while expanding the program files.",
    "After this program terminates, you will need to free some",
    "hard disk space.  You may then run this program (KZSETUP) again.",
};

// The files a save rewrites in place; a completed run is compared around their blocks.
bool savedByTheSetup(const std::string& name, bool network) {
    if (network)
        return name == "KZ.EX$" || name == "RUN_KZ.EX$" || name == "WINLINK.EX$" ||
               name == "KZSYS.DRV" || name == "KZNET.EXE";
    return name == "KZ.EXE" || name == "RUN_KZ.EXE" || name == "WINLINK.EXE";
}

// One run with `free` bytes on C:, checked.
void installWithFreeSpace(const Distribution& d, const std::vector<Written>& order, uint64_t free,
                          bool network) {
    SCOPED_TRACE((network ? "network variant, --free C=" : "--free C=") + std::to_string(free));
    TempDir t;
    const fs::path c = t / "C";
    fs::create_directories(c);
    std::vector<std::string> args = {
        "--drive", "A=" + d.driveSet(),         "--drive", "C=" + c.string(), "--cd", "A:\\",
        "--free",  "C=" + std::to_string(free), "--keys",  installKeys(d)};
    if (network) args.push_back("/n");
    RunResult r = runKzsetup(args, t.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ASSERT_GE(r.screens.size(), 2u);

    const bool fits = free >= order.back().end;
    const Tree tree = snapshot(c);
    if (fits) {
        EXPECT_TRUE(screenHas(r.last(), 11, "Your selections have been setup in KZ.EXE"))
            << rowsText(r.last());
        for (const Written& w : order) {
            std::string name = w.name;
            if (network && (name == "KZ.EXE" || name == "RUN_KZ.EXE" || name == "WINLINK.EXE"))
                name.back() = '$';
            if (!network && (name == "NETC.KZ" || name == "NETL.KZ" || name == "KZNET.EXE")) {
                EXPECT_FALSE(tree.count("KZ/" + name)) << name;
                continue;
            }
            auto it = tree.find("KZ/" + name);
            if (it == tree.end()) {
                ADD_FAILURE() << name << " is missing";
            } else if (savedByTheSetup(name, network)) {
                EXPECT_EQ(it->second.size(), w.bytes->size()) << name;
            } else {
                EXPECT_TRUE(it->second == *w.bytes) << name << " differs";
            }
        }
        // The batch file is whole or not there at all.
        if (auto bat = tree.find("KZ.BAT"); bat != tree.end()) {
            EXPECT_EQ(bat->second, "ECHO off\r\nC:\r\nCD \\\r\nCD C:\\KZ\r\nKZ\r\n");
        }
        return;
    }

    // The screen before the C that leaves it.
    const LoggedScreen& failure = r.screens[r.screens.size() - 2];
    for (int row = 4; row <= 6; ++row)
        EXPECT_TRUE(screenHas(failure, row, kDiskFullRows[row - 4])) << rowsText(failure);
    EXPECT_TRUE(screenHas(failure, 16, "Press C after having read the above instructions."))
        << rowsText(failure);
    // Exactly the files that fitted, each whole.
    Tree expected = {{"KZ", "<dir>"}};
    for (const Written& w : order)
        if (w.end <= free) expected["KZ/" + w.name] = *w.bytes;
    EXPECT_TRUE(sameTree(tree, expected));
}

TEST(DiskFullSweep, EveryRunCompletesOrShowsTheDiskFullScreenWithWholeFilesOnly) {
    TempDir t;
    const Distribution d = makeDistribution(t.path());
    const Tree disks = snapshot(t.path());
    const std::vector<Written> order = writeOrder(d);
    for (uint64_t free : sweepPoints(order))
        installWithFreeSpace(d, order, free, false);
    EXPECT_TRUE(sameTree(snapshot(t.path()), disks)) << "a diskette changed";
}

// The network variant removes no files after the expansion, so the batch file of the save
// meets a disk with nothing left over.
TEST(DiskFullSweep, NetworkVariantAroundTheEndOfTheLastMember) {
    TempDir t;
    const Distribution d = makeDistribution(t.path());
    const std::vector<Written> order = writeOrder(d);
    const uint64_t total = order.back().end;
    for (uint64_t free : {total - 1, total, total + 1, total + 20, total + 40})
        installWithFreeSpace(d, order, free, true);
}

} // namespace
} // namespace kztest
