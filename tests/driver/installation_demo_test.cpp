// The demo distribution that the installation runs on: its layout and its volume cuts.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>

#include "install_fixture.h"

using namespace kztest;

namespace {

// Each diskette after the first starts inside a member, so the installation has to ask for it
// in the middle of an expansion.
TEST(DemoDiskettes, EveryVolumeBoundaryFallsInsideAMember) {
    TempDir t;
    Distribution d = makeDistribution(t.path());
    std::string stream;
    std::vector<size_t> boundaries;
    for (int i = 1; i <= kzdemo::demoDisketteCount; ++i) {
        stream +=
            readFile(d.disks[static_cast<size_t>(i - 1)] / ("KZ" + std::to_string(i) + ".PRG"));
        boundaries.push_back(stream.size());
    }
    boundaries.pop_back();
    // The members' packed data: from after its 26-byte header to its end.
    std::vector<std::pair<size_t, size_t>> data;
    std::vector<std::string> names;
    for (size_t at = 4; at + 26 <= stream.size();) {
        names.push_back(stream.substr(at, stream.find('\0', at) - at));
        uint32_t packed = 0;
        for (int b = 0; b < 4; ++b)
            packed |= static_cast<uint32_t>(static_cast<uint8_t>(stream[at + 22 + b])) << (8 * b);
        data.emplace_back(at + 26, at + 26 + packed);
        at += 26 + packed;
    }
    std::vector<std::string> expected;
    for (const kzdemo::DemoFile& f : d.members)
        expected.push_back(f.name);
    EXPECT_EQ(names, expected);
    ASSERT_FALSE(data.empty());
    EXPECT_EQ(data.back().second, stream.size()) << "bytes after the last member";
    for (size_t boundary : boundaries) {
        bool inside = false;
        for (const auto& [from, to] : data)
            inside = inside || (boundary > from && boundary < to);
        EXPECT_TRUE(inside) << "a diskette starts at stream byte " << boundary;
    }
}

int runDemoTool(const std::string& args) {
    const std::string command = std::string(KZDEMO_EXE) + " " + args + " >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(DemoDiskettes, CommandLineWritesFourDiskettes) {
    TempDir t;
    const fs::path out = t / "dist";
    ASSERT_EQ(runDemoTool("diskettes " + out.string()), 0);
    for (int i = 1; i <= 4; ++i) {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(
                 out / kzdemo::demoDisketteFolder(i, kzdemo::DisketteNames::labels)))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        std::vector<std::string> expected = {"KZ" + std::to_string(i) + ".PRG"};
        if (i == 1) expected.push_back("KZSETUP.EXE");
        EXPECT_EQ(names, expected) << "diskette " << i;
    }
    EXPECT_TRUE(fs::is_directory(out / "Typeface Disk 1")); // by the prompt's label
    // Writing again replaces the diskettes.
    writeFile(out / "Typeface Disk 1" / "OLD.TXT", "x");
    ASSERT_EQ(runDemoTool("diskettes " + out.string()), 0);
    EXPECT_FALSE(fs::exists(out / "Typeface Disk 1" / "OLD.TXT"));
    EXPECT_EQ(runDemoTool("diskettes /proc/kzdemo-cannot-be-here"), 1);
    EXPECT_EQ(runDemoTool("diskettes"), 2);
}

} // namespace
