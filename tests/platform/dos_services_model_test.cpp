// The DOS file services against a plain model of them: seeded random sequences of create,
// open, seek, read, write, close and erase on a host folder with a free-space limit, every
// result, handle, position, size and byte compared with what the model says.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>

#include "platform/dos_services.h"
#include "support/test_machine.h"

using namespace kz;
using kztest::readFile;
using kztest::TempDir;

namespace {

using Bytes = std::vector<uint8_t>;

// What DOS promises, written plainly: a file may grow by the free space left, a gap before the
// write position counting as growth; overwriting needs none; erasing or truncating gives the
// file's bytes back.
struct Model {
    // Handles opened on one name share its bytes through this pointer, so what one writes another
    // reads, and isOpen recognises a file by comparing pointers.
    struct Handle {
        std::shared_ptr<Bytes> file;
        // Kept in 64 bits because a seek may put it at 4294967295, and the offsets of a write from
        // there must not wrap round to 0.
        uint64_t position = 0;
        OpenMode mode = OpenMode::read;
    };
    std::map<std::string, std::shared_ptr<Bytes>> files;
    std::map<uint16_t, Handle> handles;
    uint64_t free = 0;

    // The lowest unused number from 5 to 19, so at most 15 handles are open at once; 0 stands for
    // none left. DosServices has to choose the same numbers, because the random test compares
    // them.
    uint16_t nextHandle() const {
        for (uint16_t h = 5; h < 20; ++h)
            if (!handles.count(h)) return h;
        return 0;
    }
    bool isOpen(const std::string& name) const {
        auto it = files.find(name);
        if (it == files.end()) return false;
        for (const auto& [h, f] : handles)
            if (f.file == it->second) return true;
        return false;
    }
    // The handle is found before anything changes, so a create that fails for want of one leaves
    // the old file and the free space as they were. The name then gets a new byte vector, while a
    // handle still open on the old one would keep that; the random test stays clear of this by
    // creating only names that are not open.
    uint16_t create(const std::string& name, uint16_t& handle) {
        handle = nextHandle();
        if (!handle) return dosTooManyOpenFiles;
        if (auto it = files.find(name); it != files.end()) free += it->second->size();
        auto file = std::make_shared<Bytes>();
        files[name] = file;
        handles[handle] = Handle{file, 0, OpenMode::readWrite};
        return dosOk;
    }
    // The name is looked up first, so a missing file gives dosFileNotFound even when the handles
    // have run out, and the caller's handle is then left untouched.
    uint16_t open(const std::string& name, OpenMode mode, uint16_t& handle) {
        auto it = files.find(name);
        if (it == files.end()) return dosFileNotFound;
        handle = nextHandle();
        if (!handle) return dosTooManyOpenFiles;
        handles[handle] = Handle{it->second, 0, mode};
        return dosOk;
    }
    uint16_t read(uint16_t h, uint32_t count, Bytes& out) {
        out.clear();
        auto it = handles.find(h);
        if (it == handles.end()) return dosInvalidHandle;
        Handle& f = it->second;
        if (f.mode == OpenMode::write) return dosAccessDenied;
        const Bytes& b = *f.file;
        // A position at or beyond the end skips the loop: the read succeeds with no bytes and the
        // position stays where it was.
        for (uint64_t at = f.position; at < b.size() && out.size() < count; ++at)
            out.push_back(b[at]);
        f.position += out.size();
        return dosOk;
    }
    uint16_t write(uint16_t h, const Bytes& data, uint32_t& written) {
        written = 0;
        auto it = handles.find(h);
        if (it == handles.end()) return dosInvalidHandle;
        Handle& f = it->second;
        if (f.mode == OpenMode::read) return dosAccessDenied;
        Bytes& b = *f.file;
        for (uint8_t byte : data) {
            const uint64_t at = f.position + written;
            // The bytes by which the file must grow to hold offset `at`. With an empty file,
            // position 100 and 105 bytes free, the first byte costs 101 and leaves 4, the next
            // four cost 1 each, and five bytes are written. With 100 free the first byte already
            // fails and nothing changes.
            const uint64_t growth = at + 1 > b.size() ? at + 1 - b.size() : 0;
            if (growth > free) break;
            free -= growth;
            if (growth) b.resize(at + 1, 0);
            b[at] = byte;
            ++written;
        }
        // The position moves by what was stored, not by what was asked, and a write cut short
        // still returns dosOk: the count alone tells of a full drive.
        f.position += written;
        return dosOk;
    }
};

class DosModel : public ::testing::Test {
  protected:
    void SetUp() override {
        // The model knows no folders, so the one used by the test's names must exist before the
        // first create.
        std::filesystem::create_directories(root.path() / "SUB");
        ASSERT_EQ(dos.mapDrive('C', root.path()), dosOk);
    }
    void expectFilesAsModelled(const std::string& trace) {
        for (const auto& [name, bytes] : model.files) {
            std::string host = name;
            std::replace(host.begin(), host.end(), '\\', '/');
            const std::string now = readFile(root.path() / host);
            // Compared inside EXPECT_TRUE, so a mismatch prints the name and the steps so far
            // instead of the whole contents of both files.
            EXPECT_TRUE(now == std::string(bytes->begin(), bytes->end()))
                << name << " after " << trace;
        }
    }

    TempDir root;
    DosServices dos;
    Model model;
};

// Free space 0, a file created, a write 100 bytes past its end: nothing is written, and nothing
// is read from outside the caller's buffer.
TEST_F(DosModel, AWritePastTheEndWithNoRoomWritesNothing) {
    dos.setFreeSpace('C', 0);
    uint16_t h = 0;
    ASSERT_EQ(dos.create("A.DAT", h), dosOk);
    ASSERT_EQ(dos.seek(h, 100), dosOk);
    const char ten[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    // Starts at a value the call must replace, as `size` does below, so a call that leaves its
    // result unset is caught.
    uint32_t written = 99;
    EXPECT_EQ(dos.write(h, ten, sizeof ten, written), dosOk);
    EXPECT_EQ(written, 0u);
    uint32_t size = 1;
    EXPECT_EQ(dos.fileSize(h, size), dosOk);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(dos.close(h), dosOk);
}

// Each step picks a name, an open handle and one of nine operations, runs it on DosServices and on
// the model, and compares the outcome. The growing trace is printed on failure and lists the steps
// that led there.
TEST_F(DosModel, RandomSequencesAgreeWithTheModel) {
    const char* const names[] = {"A.DAT", "B.DAT", "C.DAT", "SUB\\D.DAT", "SUB\\E.DAT"};
    const unsigned seed = 20261223;
    std::mt19937 rng(seed);
    // Gives 0 to n - 1. The argument must be at least 1, as 0 would wrap to the largest 64-bit
    // value.
    auto pick = [&](uint64_t n) { return std::uniform_int_distribution<uint64_t>(0, n - 1)(rng); };
    // At most 5999 bytes, while one write may ask for 900, so the drive fills early and short
    // writes are common.
    const uint64_t freeSpace = pick(6000);
    dos.setFreeSpace('C', freeSpace);
    model.free = freeSpace;
    std::string trace = "free " + std::to_string(freeSpace);
    for (int step = 0; step < 4000 && !HasFailure(); ++step) {
        const std::string name = names[pick(std::size(names))];
        std::vector<uint16_t> open;
        for (const auto& [h, f] : model.handles)
            open.push_back(h);
        // With nothing open, handle 5 is used although it is not valid, which puts the
        // dosInvalidHandle answers of read, write, close and tell to the test.
        const uint16_t handle = open.empty() ? 5 : open[pick(open.size())];
        const auto op = pick(9);
        switch (op) {
        case 0: { // create
            if (model.isOpen(name)) break;
            trace += ", create " + name;
            uint16_t h = 0, mh = 0;
            ASSERT_EQ(dos.create(name, h), model.create(name, mh)) << trace;
            if (mh) {
                ASSERT_EQ(h, mh) << trace;
            }
            break;
        }
        case 1: { // open
            const OpenMode mode =
                std::array{OpenMode::read, OpenMode::write, OpenMode::readWrite}[pick(3)];
            trace += ", open " + name + " " + std::to_string(static_cast<int>(mode));
            uint16_t h = 0, mh = 0;
            uint16_t expected = model.open(name, mode, mh);
            ASSERT_EQ(dos.open(name, mode, h), expected) << trace;
            // The numbers are compared on success only, since a failed open need not set the
            // handle.
            if (expected == dosOk) {
                ASSERT_EQ(h, mh) << trace;
            }
            break;
        }
        case 2: { // seek: near the end mostly, sometimes far beyond
            if (open.empty()) break;
            const uint64_t size = model.handles[handle].file->size();
            // One seek in eight goes anywhere in the 32-bit range; the others land between 0 and
            // 299 bytes past the end, where gaps are small enough to fit the free space.
            const uint32_t to = pick(8) == 0 ? static_cast<uint32_t>(pick(uint64_t{1} << 32))
                                             : static_cast<uint32_t>(pick(size + 300));
            trace += ", seek " + std::to_string(handle) + " " + std::to_string(to);
            ASSERT_EQ(dos.seek(handle, to), dosOk) << trace;
            model.handles[handle].position = to;
            break;
        }
        case 3: { // read
            const uint32_t count = static_cast<uint32_t>(1 + pick(700));
            trace += ", read " + std::to_string(handle) + " " + std::to_string(count);
            // The buffer has room for the full count and is cut to the reported count before
            // comparing, so a wrong count and wrong bytes both fail.
            Bytes expected, got(count, 0xEE);
            uint32_t n = 0;
            const uint16_t err = model.read(handle, count, expected);
            ASSERT_EQ(dos.read(handle, got.data(), count, n), err) << trace;
            got.resize(n);
            ASSERT_EQ(got, expected) << trace;
            break;
        }
        case 4:
        case 5: { // write
            const uint32_t count = static_cast<uint32_t>(1 + pick(900));
            trace += ", write " + std::to_string(handle) + " " + std::to_string(count);
            Bytes data(count);
            for (uint8_t& b : data)
                b = static_cast<uint8_t>(pick(256));
            uint32_t written = 0, expected = 0;
            const uint16_t err = model.write(handle, data, expected);
            ASSERT_EQ(dos.write(handle, data.data(), count, written), err) << trace;
            ASSERT_EQ(written, expected) << trace;
            break;
        }
        case 6: { // close
            trace += ", close " + std::to_string(handle);
            // The map's erase returns 1 or 0, so this one expression closes the handle in the
            // model and tells which result to expect.
            ASSERT_EQ(dos.close(handle), model.handles.erase(handle) ? dosOk : dosInvalidHandle)
                << trace;
            break;
        }
        case 7: { // erase
            if (model.isOpen(name)) break;
            trace += ", erase " + name;
            auto it = model.files.find(name);
            uint16_t expected = dosFileNotFound;
            if (it != model.files.end()) {
                // The size must be taken before the map entry goes, as the iterator is dead
                // afterwards.
                model.free += it->second->size();
                model.files.erase(it);
                expected = dosOk;
            }
            ASSERT_EQ(dos.erase(name), expected) << trace;
            break;
        }
        case 8: { // where the handle stands
            auto it = model.handles.find(handle);
            uint32_t position = 0, size = 0;
            if (it == model.handles.end()) {
                EXPECT_EQ(dos.tell(handle, position), dosInvalidHandle);
                break;
            }
            ASSERT_EQ(dos.tell(handle, position), dosOk);
            ASSERT_EQ(dos.fileSize(handle, size), dosOk);
            EXPECT_EQ(position, it->second.position) << trace;
            EXPECT_EQ(size, it->second.file->size()) << trace;
            EXPECT_EQ(dos.atEnd(handle), it->second.position >= it->second.file->size()) << trace;
            break;
        }
        }
        // Reached after skipped operations as well, because their `break` leaves only the switch.
        if (step % 50 == 0) expectFilesAsModelled(trace);
    }
    // Closing comes before the last comparison, so that it also covers what a close still has to
    // store.
    for (const auto& [h, f] : model.handles)
        EXPECT_EQ(dos.close(h), dosOk);
    expectFilesAsModelled(trace);
}

} // namespace
