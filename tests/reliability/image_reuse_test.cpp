// An unlucky user: a run on an image crashes in its commit, and before kzsetup runs again the
// user puts another image under the same name (a fresh copy from a backup, say). File systems
// hand a freed inode number out again at once, so the new image may carry the number the
// journal's name and header give.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include "platform/drives/image_file.h"
#include "platform/drives/image_journal_fixture.h"

namespace kztest {
namespace {

ino_t inodeOf(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    return st.st_ino;
}

// The journal a crashed run left is never played back onto another image put in the first
// one's place: one made anew that got its freed inode number, or one copied over it in place
// (cp keeps the inode and its birth time). The new image keeps every byte, and the refusal names
// the journal. The image itself, left as the crash left it, is undone.
TEST(ImageReuse, AJournalIsNotPlayedBackOntoAnotherImageInItsPlace) {
    enum Put { itself, madeAnew, copiedOver };
    for (Put put : {itself, madeAnew, copiedOver}) {
        SCOPED_TRACE(put == itself     ? "the image itself"
                     : put == madeAnew ? "another image made anew"
                                       : "another image copied over it");
        TempDir t;
        const fs::path image = t / "disk.img";
        writeFile(image, patternBytes(64 * 1024, 1));
        struct statx sx {};
        if (put == madeAnew && (::statx(AT_FDCWD, image.c_str(), 0, STATX_BTIME, &sx) != 0 ||
                                !(sx.stx_mask & STATX_BTIME))) {
            std::printf("skipped: this file system records no birth times\n");
            continue;
        }
        int status = inChild([&] {
            std::string error;
            auto disk = kz::openImageFile(image, true, error,
                                          {.bufferBytes = 2048, .beforeStep = [](const char* step) {
                                               if (std::string(step) == "journal remove") _exit(9);
                                               return 0;
                                           }});
            if (!disk || disk->beginChanges() != kz::dosOk) return 1;
            // Written twice, in two batches: the second one's bytes are noted too.
            for (char c : {'X', 'Y'}) {
                std::string bytes(8 * 512, c);
                if (disk->write(4096, bytes.data(), bytes.size()) != kz::dosOk) return 1;
            }
            disk->flush();
            return 2;
        });
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 9) << "status " << status;
        const fs::path journal = kz::imageJournal(image);
        ASSERT_TRUE(fs::exists(journal));

        if (put == itself) {
            std::string error;
            EXPECT_TRUE(kz::openImageFile(image, true, error)) << error;
            EXPECT_TRUE(readFile(image) == patternBytes(64 * 1024, 1)) << "not undone";
            EXPECT_FALSE(fs::exists(journal));
            continue;
        }
        const std::string fresh = patternBytes(64 * 1024, 2);
        const ino_t old = inodeOf(image);
        if (put == madeAnew) fs::remove(image);
        writeFile(image, fresh);
        if (inodeOf(image) != old) {
            // This file system gave another number: the journal is renamed and its header made
            // to name the new number, as a reused number would (the header's CRC-32 is plain).
            std::string j = readFile(journal);
            const uint64_t ino = inodeOf(image);
            for (int i = 0; i < 8; ++i)
                j[24 + i] = static_cast<char>(ino >> (8 * i));
            const uint32_t crc =
                static_cast<uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(j.data()), 60));
            for (int i = 0; i < 4; ++i)
                j[60 + i] = static_cast<char>(crc >> (8 * i));
            fs::remove(journal);
            writeFile(kz::imageJournal(image), j);
            ::chmod(kz::imageJournal(image).c_str(), 0600);
        }

        std::string error;
        auto disk = kz::openImageFile(image, true, error);
        EXPECT_TRUE(readFile(image) == fresh) << "the old run's bytes were played back onto it";
        EXPECT_FALSE(disk);
        EXPECT_NE(error.find(".kzsetup-journal-"), std::string::npos) << error;
    }
}

} // namespace
} // namespace kztest
