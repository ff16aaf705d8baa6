// Containers built to stall or swell the start-up: many tiny diskettes, tiny diskettes beside a
// huge member that compresses to nothing, members whose sizes stand only after their data. Each
// is run through kzsetup itself: the container is read once (the bytes the run reads stay near
// the file's size), the run ends with its first screen or a refusal naming the bound, and its
// peak memory stays within the decompression bound plus a small constant.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/drives/fat_image_test.h"
#include "platform/drives/media_fixture.h"
#include "support/test_machine.h"

namespace kztest {
namespace {

constexpr uint64_t kMB = 1u << 20;
constexpr uint64_t kDecompressionBound = 256 * kMB;

// A member of `size` bytes, written a chunk at a time so that the test never holds it whole;
// `sized` false leaves its size out of the header (zip then puts it after the data).
struct BigMember {
    std::string name;
    uint64_t size = 0;
    std::string bytes; // used when size is 0
    bool sized = true;
};

::testing::AssertionResult writeBig(const fs::path& path, const std::string& kind,
                                    const std::vector<BigMember>& members) {
    archive* a = archive_write_new();
    if (kind == "7z") archive_write_set_format_7zip(a);
    if (kind == "zip") archive_write_set_format_zip(a);
    if (archive_write_open_filename(a, path.c_str()) != ARCHIVE_OK)
        return ::testing::AssertionFailure() << archive_error_string(a);
    const std::string zeros(kMB, '\0');
    for (const BigMember& m : members) {
        archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, m.name.c_str());
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, 0644);
        uint64_t size = m.size ? m.size : m.bytes.size();
        if (m.sized) archive_entry_set_size(e, static_cast<la_int64_t>(size));
        archive_write_header(a, e);
        if (m.size == 0) {
            archive_write_data(a, m.bytes.data(), m.bytes.size());
        } else {
            for (uint64_t left = m.size; left > 0;) {
                size_t n = static_cast<size_t>(std::min<uint64_t>(left, zeros.size()));
                archive_write_data(a, zeros.data(), n);
                left -= n;
            }
        }
        archive_entry_free(e);
    }
    bool ok = archive_write_close(a) == ARCHIVE_OK;
    archive_write_free(a);
    return ok ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << "closing";
}

// A FAT12 volume of four sectors (2 KB): boot sector, FAT, root directory, one cluster.
std::string tinyFat12() {
    std::string b(2048, '\0');
    const unsigned char boot[] = {0xEB, 0x3C, 0x90, 'K', 'Z',  'T',  'I',
                                  'N',  'Y',  ' ',  ' ', 0x00, 0x02, // bytes per sector
                                  0x01,                              // sectors per cluster
                                  0x01, 0x00,                        // reserved sectors
                                  0x01,                              // FATs
                                  0x10, 0x00,                        // root entries
                                  0x04, 0x00,                        // sectors
                                  0xF8,                              // media
                                  0x01, 0x00,                        // sectors per FAT
                                  0x01, 0x00, 0x01, 0x00};
    b.replace(0, sizeof boot, reinterpret_cast<const char*>(boot), sizeof boot);
    b[510] = '\x55';
    b[511] = '\xAA';
    b[512] = '\xF8';
    b[513] = '\xFF';
    b[514] = '\xFF';
    return b;
}

// A zip whose members' sizes stand only in the data descriptors after their data, with its
// central directory and end record cut off, so that it can only be read as a stream.
void cutToStream(const fs::path& zip) {
    std::string bytes = readFile(zip);
    size_t central = bytes.find(std::string("PK\x01\x02", 4));
    ASSERT_NE(central, std::string::npos);
    writeFile(zip, bytes.substr(0, central));
}

struct ChildRun {
    int exitCode = -1;
    std::string err;
    uint64_t peakKilobytes = 0; // the child's peak resident set
    uint64_t bytesRead = 0;     // by read calls of any kind, the child's whole life
};

// Runs kzsetup to its first screen (Esc leaves it) and measures it as it ends.
ChildRun runMeasured(const std::vector<std::string>& args, const fs::path& cwd) {
    TempDir tmp;
    fs::path err = tmp / "err.txt";
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(cwd.c_str()) != 0) _exit(126);
        if (!std::freopen(err.c_str(), "w", stderr) || !std::freopen("/dev/null", "w", stdout) ||
            !std::freopen("/dev/null", "r", stdin))
            _exit(126);
        std::vector<std::string> copy = {KZSETUP_EXE};
        copy.insert(copy.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : copy)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        _exit(127);
    }
    ChildRun run;
    // Ended but not reaped: its I/O counters can still be read.
    siginfo_t info{};
    ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    for (std::string key; io >> key;) {
        uint64_t value = 0;
        io >> value;
        if (key == "rchar:") run.bytesRead = value;
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.peakKilobytes = static_cast<uint64_t>(usage.ru_maxrss);
    run.err = readFile(err);
    return run;
}

TEST(ContainerBounds, HostileContainersStartWithinTheBounds) {
    TempDir t;
    fs::create_directories(t / "c");
    const std::string tiny = tinyFat12();
    // The run's memory before any container: kzsetup on a folder.
    fs::create_directories(t / "plain");
    const ChildRun baseline =
        runMeasured({"--drive", "A=" + (t / "plain").string(), "--drive", "C=" + (t / "c").string(),
                     "--cd", "A:\\", "--keys", "Esc"},
                    t.path());

    struct Case {
        const char* what;
        std::string file;
        std::function<void(const fs::path&)> make;
        int exitCode;
        const char* told; // on stderr; empty for none
    };
    const Case cases[] = {
        {"6,000 copies of a 2 KB FAT12 image in a .7z", "many.7z",
         [&](const fs::path& p) {
             std::vector<BigMember> m;
             for (int i = 1; i <= 6000; ++i)
                 m.push_back({"DISK" + std::to_string(i) + ".IMG", 0, tiny, true});
             ASSERT_TRUE(writeBig(p, "7z", m));
         },
         1, "holds 6000 diskettes; kzsetup reads sets of at most 99"},
        {"20 tiny images beside a 250 MB zero file", "beside.7z",
         [&](const fs::path& p) {
             std::vector<BigMember> m;
             for (int i = 1; i <= 20; ++i)
                 m.push_back({"DISK" + std::to_string(i) + ".IMG", 0, tiny, true});
             m.push_back({"ZERO.BIN", 250 * kMB, "", true});
             ASSERT_TRUE(writeBig(p, "7z", m));
         },
         -1, ""},
        {"a streaming zip of 400 MB of zeros", "stream.zip",
         [&](const fs::path& p) {
             ASSERT_TRUE(writeBig(p, "zip",
                                  {{"DISK1/SETUP.EXE", 0, "setup", false},
                                   {"DISK1/ZERO1.BIN", 200 * kMB, "", false},
                                   {"DISK2/ZERO2.BIN", 200 * kMB, "", false}}));
             cutToStream(p);
         },
         1, "decompressing more than 256 MB"},
        {"four folders of 63 MB in a .7z", "four.7z",
         [&](const fs::path& p) {
             std::vector<BigMember> m;
             for (int i = 1; i <= 4; ++i)
                 m.push_back({"DISK" + std::to_string(i) + "/BIG.BIN", 63 * kMB, "", true});
             ASSERT_TRUE(writeBig(p, "7z", m));
         },
         -1, ""},
    };
    for (const Case& c : cases) {
        const fs::path file = t / c.file;
        c.make(file);
        const uint64_t size = fs::file_size(file);
        ChildRun run = runMeasured({"--drive", "A=" + file.string(), "--drive",
                                    "C=" + (t / "c").string(), "--cd", "A:\\", "--keys", "Esc"},
                                   t.path());
        // Its first screen (and Esc out of it, status 0 or the missing-product one) or a
        // refusal at start.
        if (c.exitCode >= 0) {
            EXPECT_EQ(run.exitCode, c.exitCode) << c.what << ": " << run.err;
        }
        EXPECT_LT(run.exitCode, 128) << c.what << ": " << run.err;
        if (*c.told) {
            EXPECT_NE(run.err.find(c.told), std::string::npos) << c.what << ": " << run.err;
        }
        // Read once: what the run read beyond the baseline is about the file, not a multiple.
        EXPECT_LE(run.bytesRead, baseline.bytesRead + 2 * size + 256 * 1024)
            << c.what << ": " << run.bytesRead << " bytes read of a " << size << " byte file";
        // Memory: what is kept is part of what the bound lets be decompressed, plus the
        // sanitizer's shadow of it where the suite runs under one.
        EXPECT_LE(run.peakKilobytes * 1024, baseline.peakKilobytes * 1024 + kDecompressionBound +
                                                kDecompressionBound / 8 + 16 * kMB)
            << c.what << ": peak " << run.peakKilobytes << " KB, baseline "
            << baseline.peakKilobytes << " KB";
    }
}

} // namespace
} // namespace kztest
