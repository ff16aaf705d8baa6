// A first installation from CD images, one for each demo diskette: the installer tests its files
// for presence with read-write opens, which a CD, like a write-protected diskette, grants.
#include <gtest/gtest.h>

#include "demo_diskettes.h"
#include "media_fixture.h"

using namespace kztest;

namespace {

TEST(Iso9660Install, FirstInstallationFromCdImages) {
    TempDir t;
    std::string error;
    ASSERT_TRUE(kzdemo::writeDemoDiskettes(t / "disks", error)) << error;
    std::vector<fs::path> cds;
    for (int i = 1; i <= kzdemo::demoDisketteCount; ++i) {
        const std::string n = std::to_string(i);
        std::vector<ArchiveMember> members;
        for (const auto& e : fs::directory_iterator(t / "disks" / ("DISK" + n)))
            members.push_back({e.path().filename().string(), readFile(e.path())});
        cds.push_back(t / ("disk" + n + ".iso"));
        ASSERT_TRUE(writeArchive(cds.back(), "iso", members));
    }
    std::string keys = "Enter";
    for (size_t i = 1; i < cds.size(); ++i)
        keys += " @A=" + cds[i].string() + " Enter";
    fs::path c = t / "C";
    fs::create_directories(c);
    RunResult r = runKzsetup({"--drive", "A=" + cds[0].string(), "--drive", "C=" + c.string(),
                              "--cd", "A:\\", "--keys", keys},
                             t.path());
    ASSERT_EQ(r.exitCode, 3) << r.err;
    const fs::path kz = c / "KZ";
    EXPECT_TRUE(readFile(kz / "KZSETUP.EXE") == kzdemo::demoSetupProgram().bytes);
    for (const auto& member : kzdemo::demoArchiveMembers()) {
        if (member.name == "NETC.KZ" || member.name == "NETL.KZ" || member.name == "KZNET.EXE")
            continue; // a single-user installation removes them
        EXPECT_TRUE(readFile(kz / member.name) == member.bytes) << member.name << " differs";
    }
}

} // namespace
