// The image written in place under its rollback journal: only the sectors written change, a
// crash at any step is undone or kept whole by the next open, a journal that does not check
// out is never applied, a failed commit leaves no journal, the file grows and is cut back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include "image_journal_fixture.h"
#include "platform/drives/fat_volume.h"
#include "platform/drives/image_file.h"

using namespace kz;
using namespace kztest;

namespace {

using Tree = std::map<std::string, std::string>;

const std::vector<ImageFile> kept = {{"KEEP/OLD.TXT", "kept"}};

uint16_t put(Drive& v, const DosPath& path, const std::string& bytes) {
    std::unique_ptr<DriveFile> f;
    if (uint16_t err = v.create(path, f)) return err;
    for (size_t at = 0; at < bytes.size(); at += 3000) {
        uint32_t n = static_cast<uint32_t>(std::min<size_t>(3000, bytes.size() - at)), done = 0;
        if (uint16_t err = f->write(at, bytes.data() + at, n, done)) return err;
    }
    return f->close();
}

// What a run does: a folder of new files, a file erased, one at the root; then the commit.
uint16_t change(Drive& v) {
    if (uint16_t err = v.makeDirectory({"KZ"})) return err;
    if (uint16_t err = put(v, {"KZ", "A.BIN"}, patternBytes(50000, 9))) return err;
    if (uint16_t err = put(v, {"KZ", "B.TXT"}, "small")) return err;
    if (uint16_t err = v.erase({"KEEP", "OLD.TXT"})) return err;
    if (uint16_t err = put(v, {"ROOT.BIN"}, patternBytes(9000, 4))) return err;
    return v.commit();
}

struct Opened {
    std::shared_ptr<FatVolume> volume;
    std::string error;
};

Opened openVolume(const fs::path& img, std::set<uint64_t>& written, ImageFileOptions options) {
    Opened o;
    auto device = openImageFile(img, true, o.error, std::move(options));
    if (device)
        o.volume = FatVolume::open(std::make_shared<RecordingDevice>(device, written), o.error);
    return o;
}

// Names beside the image other than the image itself.
std::vector<std::string> strangers(const fs::path& img) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(img.parent_path()))
        if (e.path().filename() != img.filename()) names.push_back(e.path().filename());
    return names;
}

TEST(ImageJournal, OnlyTheSectorsWrittenChange) {
    // Every change kept in memory until the commit, every write in place at once, and a
    // bound that several batches pass.
    for (size_t buffer : {size_t{16} << 20, size_t{0}, size_t{4096}}) {
        SCOPED_TRACE("buffer " + std::to_string(buffer));
        TempDir t;
        fs::path img = t / "hd.img";
        const uint64_t offset = makeHiddenDataImage(img);
        const std::string before = readFile(img);
        std::set<uint64_t> written;
        Opened o = openVolume(img, written, {.bufferBytes = buffer, .beforeStep = {}});
        ASSERT_TRUE(o.volume) << o.error;
        ASSERT_EQ(change(*o.volume), dosOk);
        o.volume.reset();
        EXPECT_TRUE(strangers(img).empty());
        const std::string now = readFile(img);
        EXPECT_TRUE(sameOutside(before, now, written));
        // The deleted file's bytes and the second partition are among what stayed.
        EXPECT_NE(now.find(patternBytes(200000, 3).substr(180000, 2048)), std::string::npos);
        EXPECT_LT(written.size() * 512, 200000u);
        EXPECT_TRUE(fsckPasses(img, offset));
        Tree tree = imageTree(img, offset);
        EXPECT_TRUE(tree["KZ/A.BIN"] == patternBytes(50000, 9));
        EXPECT_EQ(tree["KZ/B.TXT"], "small");
        EXPECT_FALSE(tree.count("KEEP/OLD.TXT"));
    }
}

// A crash (the process ends without another word) before each step of the commit in turn,
// with batches written in place before it: the next open plays the journal back, and the image
// is then as before, byte for byte, or holds the whole run, and nothing outside the sectors
// written changed. A crash during that playback is played back by the open after it.
TEST(ImageJournal, ACrashAtAnyStepIsUndoneOrKeptWhole) {
    TempDir t;
    fs::path pristine = t / "pristine.img", img = t / "d" / "hd.img";
    fs::create_directories(t / "d");
    const uint64_t offset = makeHiddenDataImage(pristine, 4096);
    const std::string before = readFile(pristine);
    // The run uncrashed, for its files and the sectors it writes.
    std::set<uint64_t> written;
    fs::copy_file(pristine, img);
    int total = 0;
    {
        Opened o = openVolume(img, written, {.bufferBytes = 8192, .beforeStep = [&](const char*) {
                                                 ++total;
                                                 return 0;
                                             }});
        ASSERT_TRUE(o.volume) << o.error;
        ASSERT_EQ(change(*o.volume), dosOk);
    }
    const Tree whole = imageTree(img, offset);
    int undone = 0, kept = 0;
    // Every step at the start and the end, a sample of the many sector writes between.
    for (int crashAt = 0; crashAt <= total;
         crashAt += crashAt < 40 || crashAt + 12 > total ? 1 : 7) {
        SCOPED_TRACE("crash before step " + std::to_string(crashAt));
        fs::remove_all(t / "d");
        fs::create_directories(t / "d");
        fs::copy_file(pristine, img);
        int steps = 0;
        auto crashing = [&](const char*) {
            if (steps++ == crashAt) _exit(9);
            return 0;
        };
        int status = inChild([&] {
            std::set<uint64_t> ignored;
            Opened o = openVolume(img, ignored, {.bufferBytes = 8192, .beforeStep = crashing});
            return o.volume && change(*o.volume) == dosOk ? 0 : 1;
        });
        ASSERT_TRUE(WIFEXITED(status)) << status;
        ASSERT_EQ(WEXITSTATUS(status), crashAt < total ? 9 : 0);
        if (crashAt % 3 == 0) {
            // The open after the crash is itself cut short.
            int playbacks = 0;
            inChild([&] {
                std::string error;
                openImageFile(img, false, error, {.beforeStep = [&](const char* step) {
                                  if (std::string(step) == "playback write" && ++playbacks == 2)
                                      _exit(9);
                                  return 0;
                              }});
                return 0;
            });
        }
        std::string error;
        ASSERT_TRUE(openImageFile(img, false, error)) << error;
        EXPECT_TRUE(strangers(img).empty());
        const std::string now = readFile(img);
        if (now == before) {
            ++undone;
            continue;
        }
        ++kept;
        EXPECT_TRUE(sameOutside(before, now, written));
        EXPECT_TRUE(fsckPasses(img, offset));
        EXPECT_TRUE(imageTree(img, offset) == whole);
    }
    std::printf("crash points: %d undone, %d kept whole\n", undone, kept);
    EXPECT_GT(undone, 5);
    EXPECT_GT(kept, 0);
}

// Writes past the end grow the file; a crash before the commit cuts it back to its old size.
TEST(ImageJournal, TheFileGrowsAndACrashCutsItBack) {
    TempDir t;
    fs::path img = t / "disk.img";
    const std::string before = patternBytes(5000, 2); // not a whole number of sectors
    const std::string tail = patternBytes(3000, 5);
    for (bool crash : {false, true}) {
        SCOPED_TRACE(crash ? "crashed before the commit" : "committed");
        writeFile(img, before);
        int status = inChild([&] {
            std::string error;
            auto device = openImageFile(img, true, error, {.beforeStep = [&](const char* step) {
                                            if (crash && std::string(step) == "journal remove")
                                                _exit(9);
                                            return 0;
                                        }});
            if (!device || !device->writable()) return 1;
            // Over the last partial sector, a gap, then past it.
            if (device->write(4990, "0123456789ABCDEF", 16) || device->size() != 5006) return 2;
            if (device->write(9000, tail.data(), tail.size()) || device->size() != 12000) return 3;
            std::string back(12000, '\0');
            if (device->read(0, back.data(), back.size())) return 4;
            std::string expected =
                before.substr(0, 4990) + "0123456789ABCDEF" + std::string(9000 - 5006, '\0') + tail;
            if (back != expected) return 5;
            if (device->flush() != dosOk) return 6;
            // Zeros past the end change no sector the file has, and still grow it.
            const std::string zeros(100, '\0');
            if (device->write(12000, zeros.data(), zeros.size()) || device->flush()) return 7;
            return 0;
        });
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_EQ(WEXITSTATUS(status), crash ? 9 : 0);
        std::string error;
        ASSERT_TRUE(openImageFile(img, false, error)) << error;
        EXPECT_FALSE(fs::exists(imageJournal(img)));
        std::string now = readFile(img);
        if (crash) {
            EXPECT_TRUE(now == before);
        } else {
            ASSERT_EQ(now.size(), 12100u);
            EXPECT_EQ(now.substr(12000), std::string(100, '\0'));
            EXPECT_TRUE(now.substr(0, 4990) == before.substr(0, 4990));
            EXPECT_EQ(now.substr(4990, 16), "0123456789ABCDEF");
            EXPECT_TRUE(now.substr(9000, 3000) == tail);
        }
    }
}

// A journal an interrupted run left, made to be what it was not: each is reported, the open is
// refused, and the image and the journal stay as they are.
TEST(ImageJournal, AJournalThatDoesNotCheckOutIsNeverApplied) {
    TempDir t;
    const std::string outside = "a file of the user's, outside";
    writeFile(t / "outside.txt", outside);
    // A real hot journal: the run crashed just before the commit.
    auto crashedRun = [&](const fs::path& img) {
        makeImage(img, 360, kept);
        int status = inChild([&] {
            std::set<uint64_t> ignored;
            Opened o = openVolume(img, ignored, {.beforeStep = [](const char* step) {
                                      if (std::string(step) == "journal remove") _exit(9);
                                      return 0;
                                  }});
            return o.volume ? change(*o.volume) : 1;
        });
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 9);
        EXPECT_TRUE(fs::exists(imageJournal(img)));
    };
    const struct Case {
        const char* what;
        std::function<void(const fs::path& journal, const fs::path& dir)> plant;
        const char* reason;
        bool needsRoot = false; // to give the file away
    } cases[] = {
        {"a link to a file outside",
         [&](const fs::path& j, const fs::path&) {
             fs::remove(j);
             fs::create_symlink(t / "outside.txt", j);
         },
         "is not a regular file"},
        {"a FIFO",
         [](const fs::path& j, const fs::path&) {
             fs::remove(j);
             ::mkfifo(j.c_str(), 0600);
         },
         "is not a regular file"},
        {"a directory",
         [](const fs::path& j, const fs::path&) {
             fs::remove(j);
             fs::create_directory(j);
         },
         "is not a regular file"},
        {"a file of other bytes",
         [](const fs::path& j, const fs::path&) { writeFile(j, patternBytes(4000, 8)); },
         "is not a kzsetup journal, or is damaged"},
        {"its header damaged",
         [](const fs::path& j, const fs::path&) { patchBytes(j, 33, "\x7f"); },
         "is not a kzsetup journal, or is damaged"},
        {"another image's journal",
         [&](const fs::path& j, const fs::path& dir) {
             crashedRun(dir / "other.img");
             fs::rename(imageJournal(dir / "other.img"), j);
         },
         "is the journal of another file"},
        {"another user's",
         [](const fs::path& j, const fs::path&) { ASSERT_EQ(::chown(j.c_str(), 4242, 4242), 0); },
         "belongs to another user (uid 4242)", true},
        {"writable by others", [](const fs::path& j, const fs::path&) { ::chmod(j.c_str(), 0666); },
         "may be written by other users"},
        {"with a second name",
         [](const fs::path& j, const fs::path& dir) { fs::create_hard_link(j, dir / "second"); },
         "has another name (a hard link)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && ::geteuid() != 0) continue;
        fs::path dir = t / "d";
        fs::remove_all(dir);
        fs::create_directories(dir);
        fs::path img = dir / "hd.img";
        crashedRun(img);
        const fs::path journal = imageJournal(img);
        c.plant(journal, dir);
        const std::string torn = readFile(img);
        for (bool writable : {false, true}) {
            std::string error;
            EXPECT_FALSE(openImageFile(img, writable, error));
            EXPECT_NE(error.find(img.string() + ": " + journal.filename().string() +
                                 " beside the disk image " + c.reason),
                      std::string::npos)
                << error;
            EXPECT_NE(error.find("it was not played back"), std::string::npos) << error;
        }
        EXPECT_TRUE(readFile(img) == torn);
        EXPECT_TRUE(fs::exists(fs::symlink_status(journal)));
        EXPECT_EQ(readFile(t / "outside.txt"), outside);
    }
}

// A commit that fails at any of its steps (the host file system full, a read-only one, an
// I/O error) fails with DOS error 5 naming the cause, undoes what it wrote and leaves nothing
// beside the image.
TEST(ImageJournal, AFailedCommitLeavesTheImageAndNoJournal) {
    const char* steps[] = {"journal create", "journal write", "journal sync", "journal link",
                           "directory sync", "image write",   "image sync",   "journal remove"};
    for (size_t buffer : {size_t{16} << 20, size_t{4096}})
        for (const char* failing : steps) {
            SCOPED_TRACE(std::string(failing) + " fails, buffer " + std::to_string(buffer));
            TempDir t;
            fs::path img = t / "hd.img";
            ASSERT_TRUE(makeImage(img, 1440, kept));
            const std::string before = readFile(img);
            std::set<uint64_t> written;
            bool failed = false;
            Opened o = openVolume(img, written,
                                  {.bufferBytes = buffer, .beforeStep = [&](const char* step) {
                                       if (failed || std::string(step) != failing) return 0;
                                       failed = true;
                                       return ENOSPC;
                                   }});
            ASSERT_TRUE(o.volume) << o.error;
            EXPECT_EQ(change(*o.volume), dosAccessDenied);
            std::string reason = o.volume->takeProblem().reason;
            EXPECT_NE(reason.find("No space left on device"), std::string::npos) << reason;
            EXPECT_TRUE(readFile(img) == before);
            EXPECT_TRUE(strangers(img).empty());
            o.volume.reset();
            EXPECT_TRUE(readFile(img) == before);
            EXPECT_TRUE(strangers(img).empty());
        }
}

// The same on a host file system that is really full: a small tmpfs (where it may be mounted).
TEST(ImageJournal, AFullHostFileSystemLeavesTheImageAndNoJournal) {
    TempDir t;
    fs::path mnt = t / "small";
    fs::create_directories(mnt);
    if (::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=2m") != 0)
        GTEST_SKIP() << "no small tmpfs here: " << std::strerror(errno);
    struct Unmount {
        fs::path at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{mnt};
    fs::path img = mnt / "fd.img";
    ASSERT_TRUE(makeImage(t / "fd.img", 1440, kept));
    fs::copy_file(t / "fd.img", img); // every byte allocated
    const std::string before = readFile(img);
    {
        // Fills what is left.
        int fd = ::open((mnt / "filler").c_str(), O_WRONLY | O_CREAT, 0600);
        std::string block(4096, 'x');
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        ::close(fd);
    }
    std::set<uint64_t> written;
    Opened o = openVolume(img, written, {});
    ASSERT_TRUE(o.volume) << o.error;
    EXPECT_EQ(change(*o.volume), dosAccessDenied);
    EXPECT_NE(o.volume->takeProblem().reason.find("No space left on device"), std::string::npos);
    o.volume.reset();
    EXPECT_TRUE(readFile(img) == before);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(mnt))
        names.push_back(e.path().filename());
    EXPECT_EQ(names.size(), 2u); // the image and the filler
}

// Any name the host takes can be written: the journal's name does not grow with the image's.
TEST(ImageJournal, AnImageOfTheLongestNameIsWritten) {
    TempDir t;
    fs::path img = t / (std::string(251, 'n') + ".img");
    ASSERT_EQ(img.filename().string().size(), 255u);
    ASSERT_TRUE(makeImage(t / "short.img", 1440, kept));
    fs::rename(t / "short.img", img);
    std::set<uint64_t> written;
    Opened o = openVolume(img, written, {.bufferBytes = 0, .beforeStep = {}});
    ASSERT_TRUE(o.volume) << o.error;
    EXPECT_EQ(put(*o.volume, {"NEW.TXT"}, "new"), dosOk);
    EXPECT_EQ(o.volume->commit(), dosOk);
    o.volume.reset();
    fs::rename(img, t / "short.img");
    EXPECT_EQ(imageTree(t / "short.img")["NEW.TXT"], "new");
    EXPECT_TRUE(strangers(t / "short.img").empty());
}

// Written in place, an image with a second name would change under it too: refused for
// writing with the reason, read as ever.
TEST(ImageJournal, AnImageWithASecondNameIsNotWritten) {
    TempDir t;
    fs::path img = t / "hd.img";
    ASSERT_TRUE(makeImage(img, 360, {}));
    fs::create_hard_link(img, t / "elsewhere.img");
    std::string error;
    EXPECT_FALSE(openImageFile(img, true, error));
    EXPECT_NE(error.find("has another name (a hard link)"), std::string::npos) << error;
    EXPECT_TRUE(openImageFile(img, false, error));
}

} // namespace
