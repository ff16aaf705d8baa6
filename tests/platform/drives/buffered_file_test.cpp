/*
 * Checks that a BufferedFile, which gathers writes and reads ahead, gives its caller exactly what
 * the file beneath would give without it. The main method is comparison: one sequence of
 * operations runs on a plain file and on a buffered one, each run is written down as lines of
 * text, and the two lists must be equal. The file beneath is first a model in memory with limits
 * and faults to order, then a host file under a size limit, then a small RAM disk that fills up.
 * The last tests go through DosServices, where several handles, a wait for a key and enforced free
 * space meet the gathered bytes.
 */
#include "platform/drives/buffered_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/dos_services.h"
#include "platform/drives/host_folder.h"
#include "support/test_machine.h"

using namespace kz;
using kztest::readFile;
using kztest::TempDir;

namespace {

// A file kept in memory on a medium that holds `capacity` bytes of it, with faults to order.
struct Medium {
    std::string bytes;
    // A limit on the offset a write may reach, so it caps the file's size, gaps included.
    uint64_t capacity = UINT64_MAX;
    bool canReserve = true;
    bool grantsRoomItLacks = false;  // a reservation that the writes then do not honour
    int failingWrite = -1;           // this write call (0: the first) fails
    uint64_t faultFrom = UINT64_MAX; // reads reaching this byte fail, as a damaged cluster does
    uint16_t closeError = dosOk;
    // Counts failed calls as well, since `failingWrite` is compared with it.
    int writeCalls = 0;
    uint64_t roomEnd = 0; // the end of room set aside
};

// The Medium is held by reference and must outlive the file. BufferedFile takes ownership of the
// ModelFile, and the test can still look at the stored bytes, the call count and the reserved room
// during the run and after the close.
class ModelFile : public DriveFile {
  public:
    explicit ModelFile(Medium& m) : m_(m) {}
    uint64_t size() const override { return m_.bytes.size(); }
    uint16_t read(uint64_t offset, void* buffer, uint32_t count, uint32_t& got) override {
        got = 0;
        if (offset >= m_.bytes.size()) return dosOk;
        const auto n = static_cast<uint32_t>(std::min<uint64_t>(count, m_.bytes.size() - offset));
        // A read of 0 bytes may come with a null buffer, from the data() of an empty vector, and
        // memcpy must not be given one even for no bytes.
        if (n == 0) return dosOk;
        // A read that touches the damaged part fails as a whole. With the fault at 10000, 2048
        // bytes from 8192 would end at 10240, so none are given, not even the 1808 good ones.
        if (offset + n > m_.faultFrom) return dosReadFault;
        std::memcpy(buffer, m_.bytes.data() + offset, n);
        got = n;
        return dosOk;
    }
    uint16_t write(uint64_t offset, const void* buffer, uint32_t count,
                   uint32_t& written) override {
        written = 0;
        // The counter is compared before it goes up, so 0 means the first call; the default of -1
        // matches none.
        if (m_.writeCalls++ == m_.failingWrite) return dosAccessDenied;
        // A full medium shortens the write and returns dosOk. With a capacity of 5000, 4096 bytes
        // at offset 4096 store 904, and the next block at 8192 stores 0.
        const uint64_t end = std::min<uint64_t>(offset + count, m_.capacity);
        // Also catches an empty write, which therefore does not stretch the file even when its
        // offset lies past the end.
        if (end <= offset) return dosOk;
        written = static_cast<uint32_t>(end - offset);
        if (m_.bytes.size() < end) m_.bytes.resize(end, '\0');
        std::memcpy(m_.bytes.data() + offset, buffer, written);
        return dosOk;
    }
    // Room is granted whole or not at all, and granting it leaves the file's size alone. With
    // `grantsRoomItLacks` set the answer is yes beyond the capacity too, and the shortage shows up
    // only in a later write.
    Room reserve(uint64_t offset, uint64_t length) override {
        if (!m_.canReserve) return Room::unsupported;
        if (offset + length > m_.capacity && !m_.grantsRoomItLacks) return Room::full;
        m_.roomEnd = std::max(m_.roomEnd, offset + length);
        return Room::reserved;
    }
    // Gives back whatever was set aside beyond the stored bytes; the argument plays no part in
    // this model.
    void releaseRoom(uint64_t) override { m_.roomEnd = std::min<uint64_t>(m_.roomEnd, size()); }
    uint16_t close() override { return m_.closeError; }

  private:
    Medium& m_;
};

// Folds bytes into one number, so that a trace line can stand for thousands of them and two runs
// can be compared as text.
uint64_t fnv(const void* data, size_t n) {
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < n; ++i)
        h = (h ^ static_cast<const uint8_t*>(data)[i]) * 1099511628211ull;
    return h;
}

// Each byte depends on its file offset and on the seed, so bytes stored at the wrong place or left
// over from an earlier write show up. Offset 0 gives 8 with seed 1 and 15 with seed 2; offset 1
// with seed 1 gives 139. The values repeat every 256 bytes.
std::vector<uint8_t> pattern(uint64_t offset, uint32_t count, int seed) {
    std::vector<uint8_t> b(count);
    for (uint32_t i = 0; i < count; ++i)
        b[i] = static_cast<uint8_t>((offset + i) * 131 + static_cast<uint64_t>(seed) * 7 + 1);
    return b;
}

// An operation carries no data: trace makes the bytes from the offset and the number of the write.
// It handles settle and flush alike.
struct Op {
    enum Kind { write, read, settle, flush } kind;
    uint64_t offset = 0;
    uint32_t count = 0;
};

Op W(uint64_t offset, uint32_t count) {
    return {Op::write, offset, count};
}
Op R(uint64_t offset, uint32_t count) {
    return {Op::read, offset, count};
}
const Op settleOp{Op::settle};
const Op flushOp{Op::flush};

// Sequential DOS writes of `block` bytes from `from` to `to`.
std::vector<Op> writesOf(uint32_t block, uint64_t from, uint64_t to) {
    std::vector<Op> ops;
    // The last write is cut to end exactly at `to`: 1000000 bytes in blocks of 4096 are 244 full
    // writes and one of 576.
    for (uint64_t at = from; at < to; at += block)
        ops.push_back(W(at, static_cast<uint32_t>(std::min<uint64_t>(block, to - at))));
    return ops;
}
// Unlike writesOf this does not cut the last request, so reads can run over the end of the file.
// On 300000 bytes, reads of 2048 up to 302000 include one at 299008 that gets 992 bytes and one at
// 301056 that gets none.
std::vector<Op> readsOf(uint32_t block, uint64_t from, uint64_t to) {
    std::vector<Op> ops;
    for (uint64_t at = from; at < to; at += block)
        ops.push_back(R(at, block));
    return ops;
}
// These operators append, so a case in the table reads from left to right in the order in which
// its operations run.
std::vector<Op> operator+(std::vector<Op> a, const std::vector<Op>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
std::vector<Op> operator+(std::vector<Op> a, const Op& b) {
    a.push_back(b);
    return a;
}

// What a caller sees of `ops` on `file`: every result, count, byte read and size, and at each
// settle the bytes the medium holds; then the close. `stored` is the medium beneath.
std::vector<std::string> trace(DriveFile& file, std::function<void()> settle,
                               std::function<std::string()> stored, const std::vector<Op>& ops) {
    std::vector<std::string> out;
    int seed = 0;
    for (const Op& op : ops) {
        std::string line;
        switch (op.kind) {
        case Op::write: {
            // A new seed for every write: writing the same offset twice gives different bytes, and
            // a read that returns the older ones is noticed.
            auto bytes = pattern(op.offset, op.count, ++seed);
            uint32_t written = 0;
            uint16_t err = file.write(op.offset, bytes.data(), op.count, written);
            line = "write " + std::to_string(op.offset) + "+" + std::to_string(op.count) + " -> " +
                   std::to_string(err) + " " + std::to_string(written);
            break;
        }
        case Op::read: {
            // Only the bytes reported as read go into the hash, so what a failed or short read
            // leaves in the rest of the buffer makes no difference.
            std::vector<uint8_t> bytes(op.count);
            uint32_t got = 0;
            uint16_t err = file.read(op.offset, bytes.data(), op.count, got);
            line = "read " + std::to_string(op.offset) + "+" + std::to_string(op.count) + " -> " +
                   std::to_string(err) + " " + std::to_string(got) + " #" +
                   std::to_string(fnv(bytes.data(), got));
            break;
        }
        case Op::settle:
        case Op::flush: {
            // The plain file has nothing to settle and passes an empty function. The buffered one
            // must by now have handed all it gathered to the medium, or the stored size and hash
            // differ.
            settle();
            std::string s = stored();
            line = "stored " + std::to_string(s.size()) + " #" +
                   std::to_string(fnv(s.data(), s.size()));
            break;
        }
        }
        out.push_back(line + " size " + std::to_string(file.size()));
    }
    // The medium is read once more after the close, because gathered bytes may get there only
    // then.
    out.push_back("close -> " + std::to_string(file.close()));
    std::string s = stored();
    out.push_back("stored " + std::to_string(s.size()) + " #" +
                  std::to_string(fnv(s.data(), s.size())));
    return out;
}

// The limits apply to both mediums of a comparison, the plain file's and the one under the buffer.
struct SequenceCase {
    const char* what;
    std::vector<Op> ops;
    uint64_t capacity = UINT64_MAX;
    bool canReserve = true;
};

// Buffer sizes small enough that short sequences cross every boundary, and the real ones.
const BufferSizes kSmall{8192, 4096, 4096};
const BufferSizes kReal{};

// The capacities make the medium fill at chosen places. With 4096-byte writes and room for 300001
// bytes, 73 writes fit, the next stores 993 bytes and the rest store none. With 40960 exactly ten
// fit, so the first refused byte begins a block. With 1000-byte writes and 33333, the 34th stores
// 333. The buffered file has to report these same short counts at the same writes, even though the
// medium sees the bytes later.
std::vector<SequenceCase> sequenceCases() {
    // In the case with the gap, the file ends at 65536 before the write at 200000. The read at
    // 65000 must then give 536 written bytes and 1512 zeros, the one at 190000 stops after 14096
    // bytes at the new end, and the one at 204000 gets 96.
    return {
        {"an expanded member: 4096-byte blocks and a short last one", writesOf(4096, 0, 1000000)},
        {"the copier: 30000-byte reads and writes",
         writesOf(30000, 0, 400000) + readsOf(30000, 0, 420000)},
        {"the archive volumes: 2048-byte reads to past the end",
         writesOf(65536, 0, 300000) + settleOp + readsOf(2048, 0, 302000)},
        {"the medium full at an odd byte", writesOf(4096, 0, 600000), 300001},
        {"the medium full at the start of a block", writesOf(4096, 0, 600000), 40960},
        {"the medium full before gathering starts", writesOf(4096, 0, 20000), 5000},
        {"a medium that cannot set room aside", writesOf(4096, 0, 300000) + readsOf(2048, 0, 8192),
         UINT64_MAX, false},
        {"a medium that cannot set room aside, full", writesOf(4096, 0, 300000), 100003, false},
        {"seek past the end: the gap reads as zeros",
         writesOf(4096, 0, 65536) +
             std::vector<Op>{W(200000, 4096), R(65000, 2048), R(190000, 20000), R(204000, 500)}},
        {"read after write, in and around what is gathered",
         writesOf(4096, 0, 65536) + std::vector<Op>{R(60000, 2048), W(65536, 4096), R(65000, 2048),
                                                    R(69000, 2048), R(0, 2048)}},
        {"a write over what was read ahead is read back",
         writesOf(4096, 0, 131072) + std::vector<Op>{settleOp, R(1000, 100), W(2000, 4096),
                                                     R(1000, 2048), R(2000, 100), R(5000, 2048)}},
        {"overwriting in the middle of gathered bytes",
         writesOf(4096, 0, 65536) + std::vector<Op>{W(40000, 4096), W(44096, 4096), W(65536, 4096),
                                                    W(100, 10), flushOp, R(0, 4096)}},
        {"writes larger than the buffer between small ones",
         writesOf(4096, 0, 40960) + writesOf(65535, 40960, 500000) + writesOf(512, 500000, 520000)},
        {"empty writes and reads",
         writesOf(4096, 0, 40960) + std::vector<Op>{W(40960, 0), R(0, 0), W(50000, 0)}},
        {"settling in the middle of a run", writesOf(4096, 0, 50000) + std::vector<Op>{settleOp} +
                                                writesOf(4096, 50000, 100000) +
                                                std::vector<Op>{settleOp, settleOp}},
        {"the medium full while a run is gathered, then reads",
         writesOf(1000, 0, 60000) + readsOf(2048, 0, 60000), 33333},
    };
}

// Each case runs with both sets of buffer sizes. The unbuffered ModelFile sets the standard, so no
// expected results are written down by hand; a new case needs only its operations and limits.
TEST(BufferedFile, EverySequenceGivesWhatTheFileBeneathGives) {
    for (const BufferSizes& sizes : {kSmall, kReal}) {
        for (const SequenceCase& c : sequenceCases()) {
            SCOPED_TRACE(std::string(c.what) + (sizes.write == kSmall.write ? " (small)" : ""));
            // Two separate mediums with equal limits, so that neither run sees the bytes or the
            // reserved room of the other.
            Medium plain, under;
            plain.capacity = under.capacity = c.capacity;
            plain.canReserve = under.canReserve = c.canReserve;
            ModelFile direct(plain);
            BufferedFile buffered(std::make_unique<ModelFile>(under), sizes);
            auto expected = trace(
                direct, [] {}, [&] { return plain.bytes; }, c.ops);
            auto seen = trace(
                buffered, [&] { buffered.settle(); }, [&] { return under.bytes; }, c.ops);
            // Equal traces mean the same error, count, size and read hash at each operation, and
            // the same stored bytes at each settle and after the close.
            ASSERT_EQ(seen, expected);
            // Room set aside does not outlive the file.
            EXPECT_LE(under.roomEnd, under.bytes.size());
        }
    }
}

TEST(BufferedFile, GathersSmallWritesIntoFewLargeOnes) {
    Medium m;
    BufferedFile f(std::make_unique<ModelFile>(m));
    for (const Op& op : writesOf(4096, 0, 4 << 20)) {
        auto bytes = pattern(op.offset, op.count, 1);
        uint32_t written = 0;
        ASSERT_EQ(f.write(op.offset, bytes.data(), op.count, written), dosOk);
    }
    EXPECT_EQ(f.close(), dosOk);
    // Four megabytes in fewer than 40 calls means more than 100000 bytes a call on average.
    EXPECT_LT(m.writeCalls, 40); // 1024 DOS writes
    EXPECT_EQ(m.bytes.size(), 4u << 20);
}

// A write-out that fails after its bytes were reported written: every later write says so and
// the close reports it, so that the caller erases the file as after any failed write.
TEST(BufferedFile, AFailedWriteOutIsToldByTheNextWriteAndTheClose) {
    struct Case {
        const char* what;
        bool lie;
        int failingWrite;
        uint16_t writeError; // of the writes after it
        uint16_t closeError;
    } cases[] = {
        {"a medium that granted room it lacked", true, -1, dosOk, dosDiskFull},
        {"a medium that failed", false, 12, dosAccessDenied, dosAccessDenied},
    };
    // In the first case reservations succeed but the medium ends at 100000 bytes; in the second
    // its thirteenth write call fails. Both times bytes already reported as written turn out not
    // to be stored.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Medium m;
        if (c.lie) m.capacity = 100000;
        m.grantsRoomItLacks = c.lie;
        m.failingWrite = c.failingWrite;
        BufferedFile f(std::make_unique<ModelFile>(m), kSmall);
        uint16_t err = dosOk;
        uint32_t written = 0;
        uint64_t at = 0;
        // Goes on until a write returns an error or a count other than 4096. `written` is still 0
        // before the first write, hence the exception for offset 0. If no failure came before
        // 200000, the last count would be 4096 and the check for 0 below would fail.
        for (; at < 200000 && err == dosOk && (at == 0 || written == 4096); at += 4096) {
            auto bytes = pattern(at, 4096, 1);
            err = f.write(at, bytes.data(), 4096, written);
        }
        EXPECT_EQ(err, c.writeError);
        EXPECT_EQ(written, 0u);
        auto bytes = pattern(at, 4096, 1);
        // The failure has to stick: one more write gets the same answer and must not look like a
        // success.
        EXPECT_EQ(f.write(at, bytes.data(), 4096, written), c.writeError);
        EXPECT_EQ(written, 0u);
        // In the first case the writes say only dosOk with a count of 0, so the close is where the
        // loss of accepted bytes becomes an error.
        EXPECT_EQ(f.close(), c.closeError);
    }
}

TEST(BufferedFile, ACloseErrorOfTheFileBeneathIsTheCloseError) {
    Medium m;
    m.closeError = dosAccessDenied;
    BufferedFile f(std::make_unique<ModelFile>(m));
    auto bytes = pattern(0, 4096, 1);
    uint32_t written = 0;
    ASSERT_EQ(f.write(0, bytes.data(), 4096, written), dosOk);
    EXPECT_EQ(f.close(), dosAccessDenied);
    // The bytes must have reached the file beneath even though its close then fails.
    EXPECT_EQ(m.bytes.size(), 4096u);
}

// Reading ahead must not turn a read that the medium can serve into a failure.
TEST(BufferedFile, ADamagedRegionBeyondARequestDoesNotFailIt) {
    Medium plain, under;
    plain.bytes = under.bytes = std::string(100000, 'x');
    // The reads at 0, 2048, 4096 and 6144 end by 8192 and must succeed. The one at 8192 would end
    // at 10240 and fails, as do those after it. A larger read made ahead for one of the good
    // requests may touch the fault, and that must not reach the caller.
    plain.faultFrom = under.faultFrom = 10000;
    ModelFile direct(plain);
    BufferedFile buffered(std::make_unique<ModelFile>(under), kSmall);
    const std::vector<Op> ops = readsOf(2048, 0, 16384) + std::vector<Op>{R(9000, 2048)};
    EXPECT_EQ(trace(
                  buffered, [] {}, [&] { return under.bytes; }, ops),
              trace(
                  direct, [] {}, [&] { return plain.bytes; }, ops));
}

// The host folder's own files, under a limit the host enforces: the process's file size limit.
TEST(BufferedFile, AHostFileStopsAtTheSameByteUnderTheFileSizeLimit) {
    TempDir dir;
    std::string error;
    auto drive = HostFolderDrive::open(dir.path(), error);
    ASSERT_TRUE(drive) << error;
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Going over the limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored, the write call returns an error instead and the test can go on.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = saved;
    // Only the soft limit is lowered; the hard one stays, so the saved value can be set again
    // afterwards.
    limit.rlim_cur = 700001;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    // Of the 4096-byte write at 696320 only 3681 bytes fit under the limit. The reads then cross
    // the end of the shortened file.
    const std::vector<Op> ops = writesOf(4096, 0, 800000) + readsOf(2048, 690000, 710000);
    std::unique_ptr<DriveFile> a, b;
    ASSERT_EQ(drive->create({"PLAIN.BIN"}, a), dosOk);
    ASSERT_EQ(drive->create({"GATHERED.BIN"}, b), dosOk);
    BufferedFile buffered(std::move(b));
    auto plainTrace = trace(
        *a, [] {}, [&] { return readFile(dir.path() / "PLAIN.BIN"); }, ops);
    auto gatheredTrace = trace(
        buffered, [&] { buffered.settle(); }, [&] { return readFile(dir.path() / "GATHERED.BIN"); },
        ops);
    // The limit covers the whole process, so it is lifted before the results are checked and
    // before other tests write files.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(gatheredTrace, plainTrace);
    // The two traces could also agree if the limit had no effect, so the final stored size is
    // checked by itself; the 13 characters are "stored " and six digits.
    EXPECT_EQ(plainTrace[plainTrace.size() - 1].substr(0, 13), "stored 700001");
}

// A real RAM disk that fills, in a child with a mount namespace of its own so that the small
// file system goes with it; skipped where mounting is not allowed. Files written through the
// DOS services (gathered) and the host folder's files written one call each end at the same
// byte, also while another file has room set aside, and leave the same free space.
TEST(BufferedFile, AFullRamDiskEndsWritesAtTheSameByteAndKeepsNoRoom) {
    TempDir dir;
    int pipeFds[2];
    // The child's test results would stay in its own process, so it sends its findings through
    // this pipe as text: "skip", "same" or the lines that differ.
    ASSERT_EQ(pipe(pipeFds), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(pipeFds[0]);
        auto say = [&](const std::string& s) {
            ssize_t ignored = ::write(pipeFds[1], s.data(), s.size());
            (void)ignored;
        };
        // The child gets its own view of the mounts, and marking the whole tree private keeps the
        // RAM disk from spreading to the parent's.
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", dir.path().c_str(), "tmpfs", 0, "size=1m") != 0) {
            say("skip");
            // Ends the child at once, without running destructors or exit handlers that belong to
            // the parent's test run.
            _exit(0);
        }
        const char* names[] = {"SMALL.BIN", "A.BIN", "B.BIN"};
        struct Step {
            int file;
            uint32_t bytes; // written in 4096-byte pieces; 0: the file is closed
        } steps[] = {{0, 300000}, {0, 0}, {1, 100000}, {2, 2000000}, {1, 40000}, {1, 0}, {2, 0}};
        auto freeBytes = [&] {
            struct statvfs vfs {};
            // The cast comes before the multiplication, so the product is formed in 64 bits.
            statvfs(dir.path().c_str(), &vfs);
            return std::to_string(static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize);
        };
        // `write(file, offset, bytes, count)` gives the bytes written; `close(file)`.
        auto run = [&](auto&& write, auto&& close) {
            std::vector<std::string> lines;
            uint64_t position[3] = {};
            for (const Step& st : steps) {
                if (st.bytes == 0) {
                    const uint16_t err = close(st.file);
                    lines.push_back(std::string("close ") + names[st.file] + " -> " +
                                    std::to_string(err) + " free " + freeBytes());
                    continue;
                }
                uint64_t total = 0;
                // Whole pieces are written, so the amounts round up: 300000 becomes 74 pieces,
                // 303104 bytes. After a short or empty write the remaining pieces are still tried,
                // from the position actually reached.
                for (uint32_t done = 0; done < st.bytes; done += 4096) {
                    auto bytes = pattern(position[st.file], 4096, st.file);
                    uint32_t n = write(st.file, position[st.file], bytes.data());
                    position[st.file] += n;
                    total += n;
                }
                lines.push_back(std::string(names[st.file]) + " wrote " + std::to_string(total));
            }
            for (const char* name : names) {
                std::string bytes = readFile(dir.path() / name);
                lines.push_back(std::string(name) + " holds " + std::to_string(bytes.size()) +
                                " #" + std::to_string(fnv(bytes.data(), bytes.size())));
                // Each run removes its files, so that the second one starts on an empty disk
                // again.
                std::filesystem::remove(dir.path() / name);
            }
            return lines;
        };

        std::string error;
        auto drive = HostFolderDrive::open(dir.path(), error);
        std::unique_ptr<DriveFile> files[3];
        auto plain = run(
            [&](int i, uint64_t at, const uint8_t* bytes) {
                // The file is created at its first write. The 0u matters: both returns must have
                // the type of `written` for the lambda's result type to be deduced.
                if (!files[i] && drive->create({names[i]}, files[i]) != dosOk) return 0u;
                uint32_t written = 0;
                files[i]->write(at, bytes, 4096, written);
                return written;
            },
            [&](int i) { return files[i]->close(); });

        DosServices dos;
        dos.mapDrive('C', dir.path());
        uint16_t handles[3] = {};
        auto gathered = run(
            [&](int i, uint64_t, const uint8_t* bytes) {
                // Handle 0 marks a file not created yet, as the services number theirs from 5. The
                // offset is ignored because the DOS handle keeps its own position.
                if (!handles[i] && dos.create(std::string("C:\\") + names[i], handles[i]) != dosOk)
                    return 0u;
                uint32_t written = 0;
                dos.write(handles[i], bytes, 4096, written);
                return written;
            },
            [&](int i) { return dos.close(handles[i]); });

        std::string report;
        for (size_t i = 0; i < std::max(plain.size(), gathered.size()); ++i) {
            // A list that ends early is filled with "-", so missing lines are reported as
            // differences too.
            std::string p = i < plain.size() ? plain[i] : "-";
            std::string g = i < gathered.size() ? gathered[i] : "-";
            if (p != g) report += "one call each: " + p + "\ngathered: " + g + "\n";
        }
        say(report.empty() ? "same" : report);
        _exit(0);
    }
    // The parent must close its copy of the writing end, or the loop below would never see the end
    // of the data.
    close(pipeFds[1]);
    std::string report;
    char buf[512];
    // The pipe is emptied before waiting for the child. The other way round, a report too long for
    // the pipe would leave both processes waiting for each other.
    for (ssize_t n; (n = read(pipeFds[0], buf, sizeof buf)) > 0;)
        report.append(buf, static_cast<size_t>(n));
    close(pipeFds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    // A child killed by a signal fails here, before its incomplete report is judged.
    ASSERT_TRUE(WIFEXITED(status));
    if (report == "skip") GTEST_SKIP() << "mounting a RAM disk is not allowed here";
    EXPECT_EQ(report, "same");
}

// The DOS services put every open file behind a BufferedFile.
class GatheredWrites : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(dos.mapDrive('C', dir.path()), dosOk);
        ASSERT_EQ(dos.mapDrive('D', dir.path()), dosOk); // one folder under two letters
    }
    // `total` bytes in 4096-byte writes from the handle's position; the bytes written.
    uint64_t writeBlocks(uint16_t handle, uint64_t total, int seed = 1) {
        uint64_t done = 0;
        while (done < total) {
            uint32_t position = 0;
            // The pattern follows the handle's own position, so readers can work out the expected
            // bytes from the offset and the seed alone.
            dos.tell(handle, position);
            auto bytes = pattern(
                position, static_cast<uint32_t>(std::min<uint64_t>(4096, total - done)), seed);
            uint32_t written = 0;
            if (dos.write(handle, bytes.data(), static_cast<uint32_t>(bytes.size()), written) !=
                    dosOk ||
                written == 0)
                break;
            // A short write is counted and the loop tries again; it ends only on an error or when
            // nothing more is stored.
            done += written;
        }
        return done;
    }
    // Moves the handle's position, which matters to a later writeBlocks on the same handle. The
    // result is shorter than `count` when the file ends first.
    std::string readAt(uint16_t handle, uint32_t offset, uint32_t count) {
        std::string s(count, '\0');
        uint32_t got = 0;
        dos.seek(handle, offset);
        dos.read(handle, s.data(), count, got);
        s.resize(got);
        return s;
    }
    static std::string expected(uint64_t offset, uint32_t count, int seed = 1) {
        auto b = pattern(offset, count, seed);
        return std::string(b.begin(), b.end());
    }

    TempDir dir;
    DosServices dos;
};

TEST_F(GatheredWrites, TwoHandlesOnOneFileReadWhatTheOtherWrote) {
    uint16_t writer = 0, reader = 0;
    ASSERT_EQ(dos.create("C:\\A.BIN", writer), dosOk);
    ASSERT_EQ(writeBlocks(writer, 100000), 100000u);
    // Opened through the other drive letter, so the services have to recognise the file by what it
    // is on the host and not by its DOS name.
    ASSERT_EQ(dos.open("D:\\A.BIN", OpenMode::readWrite, reader), dosOk);
    // The file ends at 100000, so only 1000 of the 2048 bytes exist; they may still be in the
    // writer's buffer.
    EXPECT_EQ(readAt(reader, 99000, 2048), expected(99000, 1000));
    // Goes on from 100000 with a new seed, after the reader has already read near the old end:
    // what it holds from then must not hide the new bytes or size.
    ASSERT_EQ(writeBlocks(writer, 8192, 2), 8192u);
    uint32_t size = 0;
    EXPECT_EQ(dos.fileSize(reader, size), dosOk);
    EXPECT_EQ(size, 108192u);
    EXPECT_EQ(readAt(reader, 100000, 2048), expected(100000, 2048, 2));
    dos.seek(reader, 0);
    // The other direction: now the reading handle writes, and the first one must see it.
    ASSERT_EQ(writeBlocks(reader, 4096, 3), 4096u);
    EXPECT_EQ(readAt(writer, 0, 4096), expected(0, 4096, 3));
    EXPECT_EQ(dos.close(reader), dosOk);
    EXPECT_EQ(dos.close(writer), dosOk);
    EXPECT_EQ(readFile(dir.path() / "A.BIN").size(), 108192u);
}

TEST_F(GatheredWrites, AKeyWaitLeavesTheHostFileAsWrittenAndSeesOutsideChanges) {
    // Two keys, one for each readKey call below.
    kztest::TestMachine m("Enter Enter");
    DosServices& d = m.dos();
    const auto host = m.drive('C') / "OUT.BIN";
    uint16_t out = 0, in = 0;
    ASSERT_EQ(d.create("C:\\OUT.BIN", out), dosOk);
    std::string bytes = expected(0, 4096);
    uint32_t written = 0;
    for (int i = 0; i < 40; ++i)
        ASSERT_EQ(d.write(out, bytes.data(), 4096, written), dosOk);
    m.platform().readKey();
    // Checked while the handle is still open, so it is the wait for a key and not a close that
    // brought all 40 blocks to the host file.
    EXPECT_EQ(readFile(host).size(), 40u * 4096);

    // What was read ahead is forgotten: another program may change the file during the wait.
    kztest::writeFile(m.drive('C') / "IN.TXT", std::string(100000, 'a'));
    ASSERT_EQ(d.open("C:\\IN.TXT", OpenMode::read, in), dosOk);
    char c = 0;
    uint32_t got = 0;
    // One byte is asked for, but more may be read ahead; the next read, at position 1, would give
    // 'a' if that were kept over the wait.
    ASSERT_EQ(d.read(in, &c, 1, got), dosOk);
    kztest::writeFile(m.drive('C') / "IN.TXT", std::string(50000, 'b'));
    m.platform().readKey();
    ASSERT_EQ(d.read(in, &c, 1, got), dosOk);
    EXPECT_EQ(c, 'b');
    uint32_t size = 0;
    d.fileSize(in, size);
    EXPECT_EQ(size, 50000u);
}

// Enforced free space counts the size DOS sees, also when the file is created over while
// another handle still gathers bytes for it.
TEST_F(GatheredWrites, FreeSpaceEndsAtTheSameByte) {
    dos.setFreeSpace('C', 200003);
    uint16_t first = 0, second = 0;
    ASSERT_EQ(dos.create("C:\\A.BIN", first), dosOk);
    EXPECT_EQ(writeBlocks(first, 150000), 150000u);
    ASSERT_EQ(dos.create("C:\\A.BIN", second), dosOk); // truncates: the space is free again
    // The 150000 bytes of the first file count as free again, so all 200003 are available although
    // the first handle is still open.
    EXPECT_EQ(writeBlocks(second, 300000), 200003u);
    EXPECT_EQ(dos.close(second), dosOk);
    // The older handle closes last, and bytes it may still hold must not change the size of the
    // file that replaced its own.
    EXPECT_EQ(dos.close(first), dosOk);
    EXPECT_EQ(readFile(dir.path() / "A.BIN").size(), 200003u);
}

} // namespace
