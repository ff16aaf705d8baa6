// The archive tool from the command line: its commands, its messages and exit codes.
#include <sys/wait.h>

#include <cstdio>

#include "archive/archive_format.h"
#include "archive/corpus.h"
#include "archive_fixture.h"

namespace kz::test {
namespace {

struct ToolRun {
    int exitCode;
    std::string output; // stdout and stderr together
};

ToolRun kzarc(const std::string& args) {
    const std::string command = std::string(KZARC_EXE) + " " + args + " 2>&1";
    FILE* p = popen(command.c_str(), "r");
    ToolRun r{-1, ""};
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        r.output.append(buf, n);
    const int status = pclose(p);
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

class Kzarc : public ::testing::Test {
  protected:
    void SetUp() override {
        root = makeTempDir();
        fs::create_directories(root / "src");
        files = {{"KZ.EXE", corpus::binary(40000, 1)},
                 {"README.TXT", corpus::text(30000, 2)},
                 {"EMPTY.DAT", {}}};
        for (const auto& [name, data] : files)
            writeHostFile(root / "src" / name, data);
    }
    void TearDown() override { fs::remove_all(root); }
    std::string q(const fs::path& p) const { return "'" + p.string() + "'"; }
    std::string sources() const {
        std::string s;
        for (const auto& f : files)
            s += " " + q(root / "src" / f.first);
        return s;
    }

    fs::path root;
    std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
};

TEST_F(Kzarc, CreateListTestExtract) {
    struct Case {
        const char* options;
        const char* firstVolume;
        size_t volumes;
    } cases[] = {
        {"", "KZ1.PRG", 1},
        {"--series letter --volume-size 9000 --ascii --dict 1024", "KZA.PRG", 5},
        {"--series digit --volume-size 360K --dict 2048", "KZ1.PRG", 1},
    };
    for (const auto& c : cases) {
        const fs::path arc = root / "arc", out = root / "out";
        fs::remove_all(arc);
        fs::remove_all(out);
        const ToolRun made = kzarc(std::string("create ") + c.options + " " + q(arc) + sources());
        ASSERT_EQ(made.exitCode, 0) << c.options << "\n" << made.output;
        EXPECT_TRUE(fs::exists(arc / c.firstVolume)) << c.options;
        EXPECT_EQ(std::distance(fs::directory_iterator(arc), fs::directory_iterator()),
                  static_cast<long>(c.volumes))
            << c.options;

        const ToolRun listed = kzarc("list " + q(arc));
        EXPECT_EQ(listed.exitCode, 0) << listed.output;
        EXPECT_NE(listed.output.find("README.TXT"), std::string::npos) << listed.output;
        EXPECT_NE(listed.output.find("3 members"), std::string::npos) << listed.output;
        EXPECT_NE(listed.output.find(" 30000\n"), std::string::npos) << listed.output;

        const ToolRun tested = kzarc("test " + q(arc));
        EXPECT_EQ(tested.exitCode, 0) << tested.output;
        EXPECT_EQ(tested.output.rfind("OK", 0), 0u) << tested.output;

        const ToolRun extracted = kzarc("extract " + q(arc) + " " + q(out));
        EXPECT_EQ(extracted.exitCode, 0) << extracted.output;
        for (const auto& [name, data] : files)
            EXPECT_TRUE(readHostFile(out / name) == data) << c.options << ": " << name;
    }
}

TEST_F(Kzarc, BadInputGetsAMessageAndAnExitCode) {
    const fs::path arc = root / "arc";
    ASSERT_EQ(kzarc("create --volume-size 20000 " + q(arc) + sources()).exitCode, 0);
    writeHostFile(root / "src" / "lower.txt", {'x'});
    writeHostFile(root / "src" / "TOOLONGNAME.TXT", {'x'});
    fs::create_directories(root / "src2");
    writeHostFile(root / "src2" / "KZ.EXE", {'y'});
    // A copy of the archive, in one volume, with its second member's literal mode spoiled.
    const fs::path bad = root / "bad";
    fs::create_directories(bad);
    auto whole = readHostFile(arc / "KZ1.PRG");
    const auto rest = readHostFile(arc / "KZ2.PRG");
    whole.insert(whole.end(), rest.begin(), rest.end());
    MemberHeader h;
    std::memcpy(&h, whole.data() + 4, memberHeaderSize);
    const size_t second = 4 + memberHeaderSize + static_cast<size_t>(h.packedSizeValue());
    ASSERT_LT(second + memberHeaderSize, whole.size());
    whole[second + memberHeaderSize] = 7;
    writeHostFile(bad / "KZ1.PRG", whole);
    // And one that lost its second volume.
    const fs::path gap = root / "gap";
    fs::create_directories(gap);
    fs::copy_file(arc / "KZ1.PRG", gap / "KZ1.PRG");

    struct Case {
        std::string args;
        int exitCode;
        const char* message;
    } cases[] = {
        {"", 2, "no command"},
        {"frobnicate", 2, "unknown command frobnicate"},
        {"list", 2, "needs exactly one DIR"},
        {"create --bogus " + q(arc) + sources(), 2, "unknown option --bogus"},
        {"create --volume-size 3X " + q(arc) + sources(), 2, "--volume-size"},
        {"create --volume-size 0 " + q(arc) + sources(), 2, "--volume-size"},
        {"create --dict 8192 " + q(arc) + sources(), 2, "--dict"},
        {"create --series roman " + q(arc) + sources(), 2, "unknown series"},
        {"create " + q(arc), 2, "at least one FILE"},
        {"create " + q(root / "x") + " " + q(root / "src" / "MISSING.DAT"), 1, "cannot read"},
        {"create " + q(root / "x") + " " + q(root / "src" / "TOOLONGNAME.TXT"), 1,
         "not a DOS file name"},
        {"create " + q(root / "x") + sources() + " " + q(root / "src2" / "KZ.EXE"), 1,
         "both be member KZ.EXE"},
        {"create --volume-size 100 " + q(root / "x") + sources(), 1, "more volumes"},
        {"create --series letter " + q(arc) + sources(), 1, "other series"},
        {"list " + q(root / "nowhere"), 1, "is not a directory"},
        {"test " + q(root / "src"), 1, "no archive in"},
        {"test " + q(gap), 1, "volume KZ2.PRG is missing"},
        {"test " + q(bad), 1, "member README.TXT: status 2"},
        {"extract " + q(bad) + " " + q(root / "o"), 1, "member README.TXT: status 2"},
    };
    for (const auto& c : cases) {
        const ToolRun r = kzarc(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.args << "\n" << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << c.args << "\n" << r.output;
    }
    // The failed extraction kept the member before the damaged one and erased the partial one.
    EXPECT_TRUE(readHostFile(root / "o" / "KZ.EXE") == files[0].second);
    EXPECT_FALSE(fs::exists(root / "o" / "README.TXT"));
    // The lower-case file name is taken upper-cased.
    EXPECT_EQ(kzarc("create " + q(root / "y") + " " + q(root / "src" / "lower.txt")).exitCode, 0);
    EXPECT_NE(kzarc("list " + q(root / "y")).output.find("LOWER.TXT"), std::string::npos);
}

TEST_F(Kzarc, HelpAndVersion) {
    const ToolRun help = kzarc("--help");
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.output.find("kzarc create"), std::string::npos);
    const ToolRun version = kzarc("--version");
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.output, std::string("kzarc ") + KZ_VERSION + "\n");
}

} // namespace
} // namespace kz::test
