/*
 * Checks the generator of demo products on which the other settings tests rest. One test looks for
 * the signature and the block in every generated file, one compares shipped field values at fixed
 * offsets, and the last runs the command line tool as a separate process and looks at its exit
 * code and the files it leaves.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>

#include "demo_product.h"
#include "settings/settings_blocks.h"
#include "support/test_machine.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> namesIn(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    // Directory iteration has no fixed order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(DemoProduct, EachBlockFollowsTheOnlySignatureOfItsFile) {
    kzdemo::DemoProductOptions o;
    o.networkFiles = o.otherFiles = true;
    for (const kzdemo::DemoFile& f : kzdemo::demoProductFiles(o)) {
        size_t first = f.bytes.find(kz::settingsSignature);
        // A negative position marks a file without a block; even a chance signature in its filler
        // would be an error.
        if (f.blockPosition < 0) {
            EXPECT_EQ(first, std::string::npos) << f.name;
            continue;
        }
        // The block starts right behind the four signature bytes. If the signature were missing,
        // npos + 4 would wrap to 3 and the comparison would fail.
        EXPECT_EQ(first + 4, static_cast<size_t>(f.blockPosition)) << f.name;
        EXPECT_EQ(f.bytes.find(kz::settingsSignature, first + 1), std::string::npos) << f.name;
        EXPECT_EQ(f.bytes.substr(0, 2), "MZ") << f.name;
        // The prefix matches KZ.EXE as well as KZ.EX$, which hold the settings block of 220 bytes.
        // The others hold a path block of 248.
        const size_t block = f.name.rfind("KZ.EX", 0) == 0 ? 220 : 248;
        EXPECT_GT(f.bytes.size(), f.blockPosition + block) << f.name << ": filler after the block";
    }
}

TEST(DemoProduct, ShippedSettingsBlock) {
    const std::string b = kzdemo::settingsBlockBytes({});
    ASSERT_EQ(b.size(), 220u);
    // The count and the text are separate literals because a hex escape takes every hex digit that
    // follows: "\x06C" would be the single character 0x6C. Fields with zero bytes are given with
    // their length.
    const std::pair<size_t, std::string> fields[] = {
        {0, "\x06"
            "C:\\KZ\\"},
        {42, "\x06"
             "C:\\KZ\\"},
        {86, std::string("\x32\x00\x32\x00\x02", 5)},
        {91, "\x90\xE3"},
        {93, std::string("\x00\x00\x01", 3)},
        {96, "\x06"
             "C:\\KZ\\"},
        {178, std::string("\x00\x00", 2)},
        {190, "\x0F\x09"},
    };
    for (const auto& [offset, bytes] : fields)
        EXPECT_EQ(b.substr(offset, bytes.size()), bytes) << "offset " << offset;
    const std::string p = kzdemo::pathBlockBytes({});
    ASSERT_EQ(p.size(), 248u);
    EXPECT_EQ(p.substr(164, 7), "\x06"
                                "C:\\KZ\\");
    EXPECT_EQ(p.substr(246, 2), "\x5A\xA5");
}

int runDemoTool(const std::string& args) {
    int status = std::system((std::string(KZDEMO_EXE) + " " + args + " >/dev/null 2>&1").c_str());
    // A tool ended by a signal has no exit code and gives -1, which matches no case.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(DemoProduct, CommandLine) {
    kztest::TempDir t;
    struct Case {
        std::string args;
        int exitCode;
        std::vector<std::string> files; // in OUT, sorted
    };
    const std::string out = (t / "OUT").string();
    // Wrong arguments give 2 and a directory that cannot be created gives 1. An empty list means
    // that OUT must not exist afterwards.
    const Case cases[] = {
        {"product " + out, 0, {"KZ.EXE", "RUN_KZ.EXE", "WINLINK.EXE"}},
        {"product " + out + " --network",
         0,
         {"KZ.EX$", "KZNET.EXE", "KZSYS.DRV", "RUN_KZ.EX$", "WINLINK.EX$"}},
        {"product " + out + " --all",
         0,
         {"DEMOSETS.KZS", "KZ.EXE", "KZNET.EXE", "KZSETUP.EXE", "KZSYS.DRV", "NETC.KZ", "NETL.KZ",
          "OUTLINES.KZS", "OUTLINK.EXE", "RUN_KZ.EXE", "WINLINK.EXE"}},
        {"product " + out + " --bogus", 2, {}},
        {"product", 2, {}},
        {"other " + out, 2, {}},
        {"product /proc/kzdemo-cannot-be-here", 1, {}},
    };
    for (const Case& c : cases) {
        // Without this, files from the case before would be counted as output of this one.
        fs::remove_all(out);
        EXPECT_EQ(runDemoTool(c.args), c.exitCode) << c.args;
        if (c.files.empty())
            EXPECT_FALSE(fs::exists(out)) << c.args;
        else
            EXPECT_EQ(namesIn(out), c.files) << c.args;
    }
}

} // namespace
