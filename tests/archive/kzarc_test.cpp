// The archive tool from the command line: its commands, its messages and exit codes.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <set>

#include <zlib.h>

#include <map>

#include "archive/archive_format.h"
#include "archive/corpus.h"
#include "archive_fixture.h"

namespace kz::test {
namespace {

std::vector<uint8_t> corpusText(const std::string& s) {
    return {s.begin(), s.end()};
}

struct ToolRun {
    int exitCode;
    std::string output; // stdout and stderr together
};

// `prefix` runs before the tool in the same shell (limits, traps). A run that hangs ends after
// a minute with exit code 124.
ToolRun kzarc(const std::string& args, const std::string& prefix = "") {
    const std::string command =
        prefix + " timeout 60 " + std::string(KZARC_EXE) + " " + args + " 2>&1 </dev/null";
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

    // The file names in a folder, sorted.
    static std::set<std::string> listing(const fs::path& dir) {
        std::set<std::string> names;
        if (fs::exists(dir))
            for (const auto& e : fs::directory_iterator(dir))
                names.insert(e.path().filename().string());
        return names;
    }
    // Every file in a folder with its bytes.
    static std::map<std::string, std::vector<uint8_t>> snapshot(const fs::path& dir) {
        std::map<std::string, std::vector<uint8_t>> files;
        for (const auto& name : listing(dir))
            files[name] = fs::is_regular_file(dir / name) ? readHostFile(dir / name)
                                                          : std::vector<uint8_t>{'/'};
        return files;
    }
    // Each file of `out` is the source file of its name, byte for byte.
    void expectOnlyIntactMembers(const fs::path& out, const std::string& what) {
        for (const auto& name : listing(out)) {
            const auto it = std::find_if(files.begin(), files.end(),
                                         [&](const auto& f) { return f.first == name; });
            ASSERT_NE(it, files.end()) << what << ": " << name;
            EXPECT_TRUE(readHostFile(out / name) == it->second) << what << ": " << name;
        }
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
        char row[80];
        std::snprintf(row, sizeof row, " 30000  %08lx\n",
                      crc32_z(0, files[1].second.data(), files[1].second.size()));
        EXPECT_NE(listed.output.find(row), std::string::npos) << listed.output;
        EXPECT_NE(listed.output.find("bytes expanded, sizes and CRC-32s checked\n"),
                  std::string::npos)
            << listed.output;

        const ToolRun tested = kzarc("test " + q(arc));
        EXPECT_EQ(tested.exitCode, 0) << tested.output;
        EXPECT_EQ(tested.output, "OK  3 members, 70000 bytes, sizes and CRC-32s checked\n");

        const ToolRun extracted = kzarc("extract " + q(arc) + " " + q(out));
        EXPECT_EQ(extracted.exitCode, 0) << extracted.output;
        EXPECT_EQ(extracted.output, "extracted 3 files into " + out.string() + "\n");
        for (const auto& [name, data] : files)
            EXPECT_TRUE(readHostFile(out / name) == data) << c.options << ": " << name;
    }
}

TEST_F(Kzarc, BadInputGetsAMessageAndAnExitCode) {
    const fs::path arc = root / "arc";
    ASSERT_EQ(kzarc("create --volume-size 20000 " + q(arc) + sources()).exitCode, 0);
    writeHostFile(root / "src" / "lower.txt", {'x'});
    ASSERT_EQ(mkfifo((root / "src" / "PIPE.DAT").c_str(), 0644), 0);
    writeHostFile(root / "decoy", {'s'});
    fs::create_symlink(root / "decoy", root / "src" / "LINK.DAT");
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
        std::string message;
    } cases[] = {
        {"", 2, "no command given (accepted: list, test, extract, create)"},
        {"frobnicate", 2, "unknown command 'frobnicate' (accepted: list, test, extract, create)"},
        {"-x", 2, "unknown option '-x' (accepted: -h, --help, -V, --version)"},
        {"list", 2, "needs exactly one DIR"},
        {"create --bogus " + q(arc) + sources(), 2,
         "unknown option '--bogus' for create (accepted: --series, --volume-size, --ascii, "
         "--dict)"},
        {"create --volume-size 3X " + q(arc) + sources(), 2,
         "--volume-size: '3X' is not a volume size (accepted: a byte count from 1, or 360K, "
         "720K, 1.2M, 1.44M)"},
        {"create --volume-size=0 " + q(arc) + sources(), 2, "'0' is not a volume size"},
        {"create --dict 8192 " + q(arc) + sources(), 2,
         "--dict: '8192' is not a dictionary size (accepted: 1024, 2048, 4096)"},
        {"create " + q(arc) + sources() + " --dict", 2, "--dict needs a value"},
        {"create --series roman " + q(arc) + sources(), 2,
         "--series: unknown series 'roman' (accepted: digit, letter)"},
        {"create " + q(arc), 2, "at least one FILE"},
        {"create " + q(root / "x") + " " + q(root / "src" / "MISSING.DAT"), 1,
         "cannot read " + (root / "src" / "MISSING.DAT").string() + ": No such file or directory"},
        {"create " + q(root / "x") + " " + q(root / "src2"), 1,
         "cannot read " + (root / "src2").string() + ": Is a directory"},
        {"create " + q(root / "x") + " " + q(root / "src" / "PIPE.DAT"), 1,
         "cannot read " + (root / "src" / "PIPE.DAT").string() + ": a FIFO"},
        {"create " + q(root / "x") + " " + q(root / "src" / "LINK.DAT"), 1,
         "cannot read " + (root / "src" / "LINK.DAT").string() + ": a symbolic link"},
        {"create " + q(root / "x") + " " + q(root / "src" / "TOOLONGNAME.TXT"), 1,
         "not a DOS file name"},
        {"create " + q(root / "x") + sources() + " " + q(root / "src2" / "KZ.EXE"), 1,
         "both be member KZ.EXE"},
        {"create --volume-size 100 " + q(root / "x") + sources(), 1, "more volumes"},
        {"list " + q(root / "nowhere"), 1,
         "cannot open " + (root / "nowhere").string() + ": No such file or directory"},
        {"test " + q(root / "src" / "KZ.EXE"), 1,
         "cannot open " + (root / "src" / "KZ.EXE").string() + ": "},
        {"test " + q(root / "src"), 1, "no archive in"},
        {"test " + q(gap), 1, "volume KZ2.PRG is missing"},
        {"test " + q(bad), 1, "member README.TXT: status 2"},
        {"extract " + q(bad) + " " + q(root / "o"), 1, "member README.TXT: status 2"},
        {"extract " + q(arc) + " " + q(root / "." / "arc"), 1, "is the archive's own folder"},
    };
    for (const auto& c : cases) {
        const ToolRun r = kzarc(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.args << "\n" << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << c.args << "\n" << r.output;
        // A usage error is its line and the pointer to the help, not the whole usage.
        if (c.exitCode == 2) {
            EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 2) << c.args;
            EXPECT_TRUE(r.output.ends_with("\nTry 'kzarc --help' for more information.\n"))
                << c.args;
        }
    }
    EXPECT_FALSE(fs::exists(root / "x")) << "a failed create leaves no folder behind";
    // The failed extraction kept the member before the damaged one and erased the partial one.
    EXPECT_TRUE(readHostFile(root / "o" / "KZ.EXE") == files[0].second);
    EXPECT_FALSE(fs::exists(root / "o" / "README.TXT"));
    // The lower-case file name is taken upper-cased.
    EXPECT_EQ(kzarc("create " + q(root / "y") + " " + q(root / "src" / "lower.txt")).exitCode, 0);
    EXPECT_NE(kzarc("list " + q(root / "y")).output.find("LOWER.TXT"), std::string::npos);
}

// list, test and extract read the volumes from diskettes as kzsetup does: diskette folders
// given as a list, a download folder of them beside a README, a container of them, images.
TEST_F(Kzarc, ReadsTheSourcesKzsetupReads) {
    const fs::path arc = root / "arc";
    ASSERT_EQ(
        kzarc("create --series letter --volume-size 9000 --ascii --dict 1024 " + q(arc) + sources())
            .exitCode,
        0);
    const std::vector<std::vector<std::string>> disks = {
        {"KZA.PRG", "KZB.PRG"}, {"KZC.PRG"}, {"KZD.PRG", "KZE.PRG"}};
    const fs::path dl = root / "dl" / "Product";
    std::string list, images;
    for (size_t i = 0; i < disks.size(); ++i) {
        const std::string name = "DISK" + std::to_string(i + 1);
        const fs::path image = root / (name + ".IMG");
        ASSERT_EQ(std::system(("mkfs.fat -C --invariant " + q(image) + " 360 >/dev/null").c_str()),
                  0);
        for (const std::string& v : disks[i]) {
            fs::create_directories(dl / name);
            fs::copy_file(arc / v, dl / name / v);
            ASSERT_EQ(std::system(("MTOOLS_SKIP_CHECK=1 mcopy -i " + q(image) + " " + q(arc / v) +
                                   " ::" + v)
                                      .c_str()),
                      0);
        }
        list += (i ? "," : "") + (dl / name).string();
        images += (i ? "," : "") + image.string();
    }
    writeHostFile(dl / "README.TXT", {'r'});
    ASSERT_EQ(
        std::system(("cd " + q(root / "dl") + " && bsdtar --format 7zip -cf ../set.7z .").c_str()),
        0);
    for (const std::string& source : {q(list), q(root / "dl"), q(root / "set.7z"), q(images)}) {
        const ToolRun tested = kzarc("test " + source);
        EXPECT_EQ(tested.exitCode, 0) << source << "\n" << tested.output;
        EXPECT_EQ(tested.output, "OK  3 members, 70000 bytes, sizes and CRC-32s checked\n")
            << source;
    }
    const ToolRun extracted = kzarc("extract " + q(root / "set.7z") + " " + q(root / "out"));
    EXPECT_EQ(extracted.exitCode, 0) << extracted.output;
    for (const auto& [name, data] : files)
        EXPECT_TRUE(readHostFile(root / "out" / name) == data) << name;
    // One diskette missing: the volume it held is named.
    const ToolRun partial = kzarc("test " + q(list.substr(0, list.rfind(','))));
    EXPECT_EQ(partial.exitCode, 1);
    EXPECT_NE(partial.output.find("volume KZD.PRG is missing"), std::string::npos)
        << partial.output;
}

TEST_F(Kzarc, HelpAndVersion) {
    for (const char* args : {"--help", "-h", "create -h", "list --help"}) {
        const ToolRun help = kzarc(args);
        EXPECT_EQ(help.exitCode, 0) << args;
        EXPECT_EQ(help.output.rfind("usage: kzarc list DIR", 0), 0u) << args;
    }
    for (const char* args : {"--version", "-V"}) {
        const ToolRun version = kzarc(args);
        EXPECT_EQ(version.exitCode, 0);
        EXPECT_EQ(version.output, std::string("kzarc ") + KZ_VERSION + "\n");
    }
}

// A member that cannot be written says why, in the system's words; root is made an ordinary
// user for it, since root may write anywhere.
TEST_F(Kzarc, AnUnwritableOutputFolderGivesTheSystemsReason) {
    const fs::path arc = root / "arc", out = root / "out";
    ASSERT_EQ(kzarc("create " + q(arc) + sources()).exitCode, 0);
    fs::create_directories(out);
    fs::permissions(root, fs::perms::others_exec, fs::perm_options::add);
    fs::permissions(out, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                             fs::perms::others_exec);
    const std::string user =
        geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups" : "";
    const ToolRun r = kzarc("extract " + q(arc) + " " + q(out), user);
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_NE(r.output.find("kzarc: member KZ.EXE: status 5"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("kzarc: " + (out / "KZ.EXE").string() + ": Permission denied\n"),
              std::string::npos)
        << r.output;
    EXPECT_TRUE(listing(out).empty());
}

// A disk that fills while a member is written: extract gathers a member's bytes into large
// writes, and the short one still ends the run with the full disk named and no half file
// left. The file size limit (in 512-byte blocks) stands in for the full disk; the members
// before the one that does not fit stay.
TEST_F(Kzarc, ExtractOntoAFullDiskLeavesNoHalfFile) {
    const fs::path arc = root / "arc", out = root / "out";
    files = {{"SMALL.TXT", corpus::text(3000, 3)}, {"KZ.EXE", corpus::binary(40000, 1)}};
    for (const auto& [name, data] : files)
        writeHostFile(root / "src" / name, data);
    ASSERT_EQ(kzarc("create " + q(arc) + sources()).exitCode, 0);
    const ToolRun r = kzarc("extract " + q(arc) + " " + q(out), "trap '' XFSZ; ulimit -f 50;");
    EXPECT_EQ(r.exitCode, 1) << r.output;
    // In the system's words, with the file that could not take them.
    EXPECT_EQ(r.output, "kzarc: member KZ.EXE: cannot write " + (out / "KZ.EXE").string() +
                            ": File too large\n");
    EXPECT_EQ(listing(out), std::set<std::string>{"SMALL.TXT"});
    EXPECT_TRUE(readHostFile(out / "SMALL.TXT") == files[0].second);

    // A failure before any file is whole leaves no folder that the run made: here the first
    // member does not fit.
    std::swap(files[0], files[1]);
    fs::remove_all(arc);
    ASSERT_EQ(kzarc("create " + q(arc) + sources()).exitCode, 0);
    const ToolRun none =
        kzarc("extract " + q(arc) + " " + q(root / "new" / "out"), "trap '' XFSZ; ulimit -f 50;");
    EXPECT_EQ(none.exitCode, 1) << none.output;
    EXPECT_FALSE(fs::exists(root / "new")) << none.output;
}

// Counts in the messages agree in number with what they count.
TEST_F(Kzarc, CountsAgreeInNumber) {
    const fs::path arc = root / "arc", out = root / "out";
    files = {{"ONE.TXT", {'x'}}};
    writeHostFile(root / "src" / "ONE.TXT", files[0].second);
    const ToolRun made = kzarc("create " + q(arc) + sources());
    ASSERT_EQ(made.exitCode, 0) << made.output;
    EXPECT_EQ(made.output.rfind("1 member, ", 0), 0u) << made.output;
    EXPECT_NE(made.output.find(" bytes in 1 volume: KZ1.PRG\n"), std::string::npos) << made.output;
    EXPECT_EQ(kzarc("test " + q(arc)).output, "OK  1 member, 1 byte, sizes and CRC-32s checked\n");
    const ToolRun listed = kzarc("list " + q(arc));
    EXPECT_NE(listed.output.find("\n1 member, "), std::string::npos) << listed.output;
    EXPECT_NE(listed.output.find(" packed, 1 byte expanded, "), std::string::npos) << listed.output;
    EXPECT_EQ(kzarc("extract " + q(arc) + " " + q(out)).output,
              "extracted 1 file into " + out.string() + "\n");
}

// Nine 35,000-byte volumes read in the wrong order, or one of them twice. The members are
// alike (random data of one length, only the last byte differing), so that every volume
// boundary falls at the same place in a member's packed data and a stream made of two
// members' pieces expands without a fault in the packed data: only the members' sizes and
// CRC-32s show it.
TEST_F(Kzarc, SwappedOrRepeatedVolumesAreDamage) {
    files.clear();
    for (int i = 1; i <= 8; ++i) {
        auto data = corpus::random(31151, 31); // packs into 34,974 bytes: 35,000 with the header
        data.back() = static_cast<uint8_t>(i);
        files.emplace_back("PART" + std::to_string(i) + ".BIN", std::move(data));
    }
    files.emplace_back("README.TXT", corpus::text(3000, 9));
    for (const auto& [name, data] : files)
        writeHostFile(root / "src" / name, data);
    const fs::path arc = root / "arc";
    ASSERT_EQ(kzarc("create --volume-size 35000 " + q(arc) + sources()).exitCode, 0);
    ASSERT_EQ(listing(arc).size(), 9u);
    for (int n = 1; n <= 8; ++n)
        ASSERT_EQ(fs::file_size(arc / ("KZ" + std::to_string(n) + ".PRG")), 35000u);
    ASSERT_EQ(readHostFile(arc / "KZ3.PRG").size(), 35000u);
    const auto volume = [&](int n) {
        return readHostFile(arc / ("KZ" + std::to_string(n) + ".PRG"));
    };

    struct Case {
        const char* name;
        std::map<int, int> take; // volume n holds the original volume take[n]
    } cases[] = {
        {"KZ3 and KZ4 swapped", {{3, 4}, {4, 3}}},
        {"KZ3 twice", {{4, 3}}},
        {"KZ8 and KZ2 swapped", {{2, 8}, {8, 2}}},
    };
    for (const auto& c : cases) {
        const fs::path bad = root / "bad", out = root / "out";
        fs::remove_all(bad);
        fs::remove_all(out);
        fs::create_directories(bad);
        for (int n = 1; n <= 9; ++n)
            writeHostFile(bad / ("KZ" + std::to_string(n) + ".PRG"),
                          volume(c.take.count(n) ? c.take.at(n) : n));
        const ToolRun tested = kzarc("test " + q(bad));
        EXPECT_EQ(tested.exitCode, 1) << c.name << "\n" << tested.output;
        EXPECT_NE(tested.output.find("status 4 (its expanded data differs from the size and "
                                     "CRC-32 the archive records"),
                  std::string::npos)
            << c.name << tested.output;
        const ToolRun extracted = kzarc("extract " + q(bad) + " " + q(out));
        EXPECT_EQ(extracted.exitCode, 1) << c.name << "\n" << extracted.output;
        expectOnlyIntactMembers(out, c.name);
    }
    // Swapped back, it is whole again.
    EXPECT_EQ(kzarc("test " + q(arc)).exitCode, 0);
}

// The five bytes after the expanded size zero, as archives of the earlier builder hold them:
// read without verification.
TEST_F(Kzarc, ArchivesWithoutIntegrityDataStillRead) {
    const fs::path arc = root / "arc", out = root / "out";
    ASSERT_EQ(kzarc("create " + q(arc) + sources()).exitCode, 0);
    auto s = readHostFile(arc / "KZ1.PRG");
    for (size_t pos = archiveHeaderSize; pos + memberHeaderSize <= s.size();) {
        MemberHeader h;
        std::memcpy(&h, s.data() + pos, memberHeaderSize);
        ASSERT_TRUE(readIntegrity(h).present);
        const uint32_t size = readIntegrity(h).expandedSize;
        std::memset(h.integrity, 0, sizeof h.integrity);
        std::memcpy(h.integrity, &size, 4);
        std::memcpy(s.data() + pos, &h, memberHeaderSize);
        pos += memberHeaderSize + static_cast<size_t>(h.packedSizeValue());
    }
    writeHostFile(arc / "KZ1.PRG", s);
    const ToolRun tested = kzarc("test " + q(arc));
    EXPECT_EQ(tested.exitCode, 0);
    EXPECT_EQ(tested.output,
              "OK  3 members, 70000 bytes, no sizes and CRC-32s in the archive to check\n");
    EXPECT_EQ(kzarc("extract " + q(arc) + " " + q(out)).exitCode, 0);
    expectOnlyIntactMembers(out, "old format");
    EXPECT_EQ(listing(out).size(), files.size());
}

// A create that fails leaves nothing new; one that succeeds leaves its archive alone, the
// volumes of whatever archive was there before gone.
TEST_F(Kzarc, CreateIsAllOrNothing) {
    const fs::path arc = root / "arc";
    const std::string many = "create --volume-size 9000 " + q(arc) + sources();
    struct Case {
        const char* name;
        std::function<void()> before;
        std::string args;
        std::string prefix;
        int exitCode;
        std::string message;
        std::set<std::string> after; // empty: the folder as it was before
    } cases[] = {
        {"too many volumes for the series, into a new folder",
         [] {},
         "create --volume-size 100 " + q(arc) + sources(),
         "",
         1,
         "needs more volumes than the series has names (9)",
         {}},
        {"too many volumes, over an older archive",
         [&] { ASSERT_EQ(kzarc(many).exitCode, 0); },
         "create --volume-size 100 " + q(arc) + sources(),
         "",
         1,
         "more volumes",
         {}},
        {"a write that fails on the way, over an older archive",
         [&] { ASSERT_EQ(kzarc(many).exitCode, 0); },
         "create --volume-size 30000 " + q(arc) + sources(),
         "trap '' XFSZ; ulimit -f 40;",
         1,
         "cannot write " + (arc / "KZ1.PRG").string() + ": File too large",
         {}},
        {"a directory under a volume's name",
         [&] { fs::create_directories(arc / "KZ2.PRG"); },
         "create " + q(arc) + sources(),
         "",
         1,
         "KZ2.PRG is a directory",
         {}},
        {"an older KZ2.PRG is removed",
         [&] { ASSERT_EQ(kzarc("create --volume-size 20000 " + q(arc) + sources()).exitCode, 0); },
         "create " + q(arc) + sources(),
         "",
         0,
         "removed the older archive's KZ2.PRG",
         {"KZ1.PRG"}},
        {"the other series after a failed create",
         [&] {
             ASSERT_EQ(kzarc(many).exitCode, 0);
             ASSERT_EQ(kzarc("create --volume-size 100 " + q(arc) + sources()).exitCode, 1);
         },
         "create --series letter --volume-size 20000 " + q(arc) + sources(),
         "",
         0,
         "removed the older archive's KZ1.PRG, KZ2.PRG, KZ3.PRG, KZ4.PRG\n",
         {"KZA.PRG", "KZB.PRG"}},
        {"the digit series over a letter series in any case",
         [&] {
             ASSERT_EQ(
                 kzarc("create --series letter --volume-size 20000 " + q(arc) + sources()).exitCode,
                 0);
             fs::rename(arc / "KZB.PRG", arc / "kzb.prg");
             writeHostFile(arc / "NOTES.TXT", {'n'});
         },
         "create " + q(arc) + sources(),
         "",
         0,
         "removed the older archive's KZA.PRG, kzb.prg",
         {"KZ1.PRG", "NOTES.TXT"}},
    };
    for (const auto& c : cases) {
        fs::remove_all(arc);
        c.before();
        const auto before = snapshot(arc);
        const ToolRun r = kzarc(c.args, c.prefix);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.name << "\n" << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << c.name << "\n" << r.output;
        if (c.after.empty()) {
            EXPECT_TRUE(snapshot(arc) == before) << c.name;
            EXPECT_EQ(fs::exists(arc), !before.empty() || fs::is_directory(arc / "KZ2.PRG"))
                << c.name;
        } else {
            EXPECT_EQ(listing(arc), c.after) << c.name;
            EXPECT_EQ(kzarc("test " + q(arc)).exitCode, 0) << c.name;
        }
        if (before.count("KZ1.PRG") && c.exitCode != 0) {
            EXPECT_EQ(kzarc("test " + q(arc)).exitCode, 0) << c.name << ": the older archive";
        }
    }
}

// An interruption never leaves half an archive: a create that a signal stops leaves the
// folder as it was, without its temporary files; one that it does not stop is complete.
TEST_F(Kzarc, AnInterruptedCreateLeavesTheOlderArchive) {
    const fs::path arc = root / "arc", ref = root / "ref", bigFile = root / "src" / "BIG.BIN";
    writeHostFile(bigFile, corpus::random(3000000, 3));
    const std::string big = "create --volume-size 500000 ";
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(kzarc(big + q(ref) + " " + q(bigFile)).exitCode, 0);
    const double runTime =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const auto whole = snapshot(ref);
    ASSERT_EQ(whole.size(), 7u);
    const auto older = [&] {
        fs::remove_all(arc);
        EXPECT_EQ(kzarc("create " + q(arc) + sources()).exitCode, 0);
        return snapshot(arc);
    };

    // A signal already waiting when the volumes are to be written (held, so that the run
    // gets to see it): the create gives up before the first volume.
    auto before = older();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        sigset_t interrupt;
        sigemptyset(&interrupt);
        sigaddset(&interrupt, SIGINT);
        sigprocmask(SIG_BLOCK, &interrupt, nullptr);
        raise(SIGINT);
        const int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, STDOUT_FILENO);
        dup2(devnull, STDERR_FILENO);
        const std::string out = arc.string(), in = bigFile.string();
        execl(KZARC_EXE, KZARC_EXE, "create", "--volume-size", "500000", out.c_str(), in.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_TRUE(snapshot(arc) == before);

    // SIGINT at moments from packing to renaming: whatever it hits, the folder holds one
    // whole archive, the older or the new one.
    for (double share : {0.3, 0.5, 0.7, 0.8, 0.9, 1.0, 1.1}) {
        before = older();
        const std::string delay = std::to_string(runTime * share);
        const ToolRun r = kzarc(big + q(arc) + " " + q(bigFile), "timeout -s INT " + delay);
        const auto after = snapshot(arc);
        if (after == before) continue; // stopped in time
        // Done, and perhaps ended by the signal that came while the volumes were renamed.
        EXPECT_TRUE(after == whole) << delay << "\n" << r.output;
        EXPECT_TRUE(r.exitCode == 0 || r.exitCode == 124) << delay << "\n" << r.output;
    }
}

// A kill at any rename or removal of a create over an older archive: the next run puts the
// older archive back or finishes the new one, byte for byte, and leaves nothing hidden.
TEST_F(Kzarc, AKilledCreateIsFinishedOrUndoneByTheNextRun) {
    if (std::system("command -v strace >/dev/null 2>&1") != 0) GTEST_SKIP() << "no strace";
    const fs::path arc = root / "arc", ref = root / "ref";
    const std::string newer = "create --volume-size 20000 ";
    ASSERT_EQ(kzarc(newer + q(ref) + sources()).exitCode, 0);
    const auto whole = snapshot(ref);
    for (const char* calls : {"renameat,renameat2,rename", "unlinkat,unlink"}) {
        bool done = false;
        for (int n = 1; !done && n < 20; ++n) {
            fs::remove_all(arc);
            ASSERT_EQ(kzarc("create --volume-size 9000 " + q(arc) + sources()).exitCode, 0);
            const auto before = snapshot(arc);
            const std::string at = std::string(calls) + " #" + std::to_string(n);
            const ToolRun r =
                kzarc(newer + q(arc) + sources(),
                      std::string("ASAN_OPTIONS=detect_leaks=0 strace -o /dev/null -f -e inject=") +
                          calls + ":signal=SIGKILL:when=" + std::to_string(n));
            done = r.exitCode == 0;
            const ToolRun t = kzarc("test " + q(arc));
            EXPECT_EQ(t.exitCode, 0) << at << "\n" << t.output;
            const auto after = snapshot(arc);
            EXPECT_TRUE(after == before || after == whole) << at << "\n" << t.output;
            if (!done && after != before) {
                EXPECT_NE(t.output.find("interrupted create was finished"), std::string::npos)
                    << at << "\n"
                    << t.output;
            }
        }
        EXPECT_TRUE(done) << calls;
    }
}

// A record that does not check out is reported and never acted upon: nothing outside the
// folder, nor in it, changes.
TEST_F(Kzarc, AForgedCreateRecordIsLeftAlone) {
    const fs::path arc = root / "arc", outside = root / "outside.txt";
    ASSERT_EQ(kzarc("create --volume-size 20000 " + q(arc) + sources()).exitCode, 0);
    writeHostFile(outside, {'k', 'e', 'e', 'p'});
    struct stat st;
    ASSERT_EQ(stat(outside.c_str(), &st), 0);
    const std::string ino = std::to_string(st.st_ino);
    const struct {
        const char* name;
        std::function<void(const fs::path&)> make;
    } cases[] = {
        {"a name outside the folder",
         [&](const fs::path& r) {
             writeHostFile(
                 r, corpusText("kzarc create 1\nnew\tKZ1.PRG\t../outside.txt\t" + ino + "\nend\n"));
         }},
        {"a shown name that is no volume",
         [&](const fs::path& r) {
             writeHostFile(
                 r, corpusText("kzarc create 1\nold\t../outside.txt\t.x\t" + ino + "\nend\n"));
         }},
        {"a link", [&](const fs::path& r) { fs::create_symlink(outside, r); }},
        {"no end", [&](const fs::path& r) { writeHostFile(r, corpusText("kzarc create 1\n")); }},
    };
    for (const auto& c : cases) {
        const fs::path record = arc / ".kzarc-create";
        fs::remove(record);
        c.make(record);
        const auto before = snapshot(arc);
        const ToolRun r = kzarc("test " + q(arc));
        EXPECT_EQ(r.exitCode, 0) << c.name << "\n" << r.output;
        EXPECT_NE(
            r.output.find(".kzarc-create is not a record of an interrupted create; left alone"),
            std::string::npos)
            << c.name << "\n"
            << r.output;
        EXPECT_TRUE(snapshot(arc) == before) << c.name;
        EXPECT_EQ(readHostFile(outside), (std::vector<uint8_t>{'k', 'e', 'e', 'p'})) << c.name;
    }
}

// Volumes are only read: read-only ones work, also for root; anything but a regular file
// under a volume's name is refused at once instead of being opened.
TEST_F(Kzarc, VolumesAreOnlyReadAndOnlyFromRegularFiles) {
    const fs::path arc = root / "arc";
    ASSERT_EQ(kzarc("create --volume-size 20000 " + q(arc) + sources()).exitCode, 0);
    for (const auto& name : listing(arc))
        fs::permissions(arc / name,
                        fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    EXPECT_EQ(kzarc("list " + q(arc)).exitCode, 0);
    EXPECT_EQ(kzarc("test " + q(arc)).exitCode, 0);
    EXPECT_EQ(kzarc("extract " + q(arc) + " " + q(root / "out")).exitCode, 0);
    expectOnlyIntactMembers(root / "out", "read-only volumes");

    struct Case {
        const char* name;
        std::function<bool(const fs::path&)> make; // false: cannot be made here
        const char* message;
    } cases[] = {
        {"a FIFO as KZ1.PRG", [](const fs::path& p) { return mkfifo(p.c_str(), 0644) == 0; },
         "KZ1.PRG is a FIFO"},
        {"a device as KZ1.PRG",
         [](const fs::path& p) { return mknod(p.c_str(), S_IFCHR | 0644, makedev(1, 5)) == 0; },
         "KZ1.PRG is a character device"},
        {"a link as KZ1.PRG",
         [&](const fs::path& p) { return symlink((arc / "KZ1.PRG").c_str(), p.c_str()) == 0; },
         "KZ1.PRG is a symbolic link"},
    };
    for (const auto& c : cases) {
        const fs::path dir = root / "odd";
        fs::remove_all(dir);
        fs::create_directories(dir);
        if (!c.make(dir / "KZ1.PRG")) {
            std::fprintf(stderr, "skipped: %s\n", c.name);
            continue;
        }
        for (const char* command : {"list ", "test "}) {
            const ToolRun r = kzarc(command + q(dir));
            EXPECT_EQ(r.exitCode, 1) << c.name << "\n" << r.output;
            EXPECT_NE(r.output.find(c.message), std::string::npos) << c.name << "\n" << r.output;
        }
    }
}

// Names from the archive and from the command line reach the terminal with their control
// bytes escaped.
TEST_F(Kzarc, ControlBytesInNamesAreEscaped) {
    const fs::path arc = root / "arc";
    ASSERT_EQ(kzarc("create " + q(arc) + sources()).exitCode, 0);
    auto s = readHostFile(arc / "KZ1.PRG");
    const std::string hostile = "\x1b[2J\x1b[H\x9b";
    std::memset(s.data() + archiveHeaderSize, 0, memberNameField);
    std::memcpy(s.data() + archiveHeaderSize, hostile.data(), hostile.size());
    writeHostFile(arc / "KZ1.PRG", s);
    const ToolRun listed = kzarc("list " + q(arc));
    EXPECT_EQ(listed.exitCode, 0);
    EXPECT_NE(listed.output.find("\\x1b[2J\\x1b[H\\x9b "), std::string::npos) << listed.output;
    // Its packed data spoiled: the error message names it the same way.
    s[archiveHeaderSize + memberHeaderSize] = 7;
    writeHostFile(arc / "KZ1.PRG", s);
    const fs::path odd = root / "odd\x07\x1b]0;title\x07";
    fs::create_directories(odd);
    fs::copy_file(arc / "KZ1.PRG", odd / "KZ1.PRG");
    const ToolRun tested = kzarc("test " + q(odd));
    EXPECT_EQ(tested.exitCode, 1);
    EXPECT_NE(tested.output.find("member \\x1b[2J\\x1b[H\\x9b: status 2"), std::string::npos)
        << tested.output;
    const ToolRun missing = kzarc("list " + q(odd / "NOPE\x1b"));
    EXPECT_NE(missing.output.find("odd\\x07\\x1b]0;title\\x07/NOPE\\x1b: No such file"),
              std::string::npos)
        << missing.output;
    for (const ToolRun& r : {listed, tested, missing}) {
        for (char c : r.output)
            EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << r.output;
        EXPECT_EQ(r.output.find('\x9b'), std::string::npos);
    }
}

} // namespace
} // namespace kz::test
