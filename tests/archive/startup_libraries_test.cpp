// The programs open the big outside libraries only on the runs that use them: a plain
// `kzarc test` or a kzsetup start loads neither libarchive nor StormLib (nor what they pull
// in), `kzarc create` does load StormLib. Seen through the dynamic linker's own trace.
#include <cstdio>

#include "archive/corpus.h"
#include "archive_fixture.h"

namespace kz::test {
namespace {

// The libraries the dynamic linker initialised during the run (LD_DEBUG=libs), one string.
std::string librariesLoadedBy(const std::string& command) {
    const std::string line = "LD_DEBUG=libs timeout 60 " + command + " 2>&1 >/dev/null </dev/null";
    std::string out;
    FILE* p = popen(line.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    std::string libs;
    for (size_t at = out.find("calling init: "); at != std::string::npos;
         at = out.find("calling init: ", at + 1))
        libs += out.substr(at + 14, out.find('\n', at) - at - 14) + " ";
    return libs;
}

TEST(StartupLibraries, OnlyTheRunsThatUseThemLoadLibarchiveAndStormLib) {
    const fs::path root = makeTempDir();
    writeHostFile(root / "KZ.EXE", corpus::binary(20000, 1));
    const std::string kzarc = KZARC_EXE;
    const std::string dir = "'" + root.string() + "'";
    ASSERT_EQ(std::system((kzarc + " create " + dir + " " + dir + "/KZ.EXE >/dev/null").c_str()),
              0);
    struct Case {
        std::string command;
        bool storm;
    } cases[] = {
        {kzarc + " --version", false},
        {kzarc + " test " + dir, false},
        {kzarc + " list " + dir, false},
        {std::string(KZSETUP_EXE) + " --version", false},
        // The control: the trace does show StormLib where it is used.
        {kzarc + " create " + dir + "/NEW " + dir + "/KZ.EXE", true},
    };
    for (const auto& c : cases) {
        const std::string libs = librariesLoadedBy(c.command);
        EXPECT_NE(libs.find("libc.so"), std::string::npos) << c.command << ": no trace";
        EXPECT_EQ(libs.find("libarchive"), std::string::npos) << c.command << ": " << libs;
        EXPECT_EQ(libs.find("libxml2"), std::string::npos) << c.command << ": " << libs;
        EXPECT_EQ(libs.find("libstorm") != std::string::npos, c.storm) << c.command << ": " << libs;
    }
    fs::remove_all(root);
}

} // namespace
} // namespace kz::test
