// The FAT writer's model check on seeded random operation sequences, with fsck.fat judging
// each volume the sequence leaves (too slow to run inside the fuzzer).
#include <gtest/gtest.h>

#include <random>

#include "fat_image_test.h"
#include "fuzz/fat_writer_model.h"

using namespace kztest;

namespace {

TEST(FatWriterModel, RandomSequencesAgreeWithTheModelAndWithFsck) {
    std::mt19937 random(20261223);
    for (int run = 0; run < 40; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        std::vector<uint8_t> ops(2000);
        for (auto& b : ops)
            b = static_cast<uint8_t>(random());
        kzfat::Checker checker(kzfat::geometryFor(static_cast<uint8_t>(run)));
        ASSERT_TRUE(checker.run(ops.data() + 1, ops.size() - 1)) << checker.failure();
        TempDir tmp;
        fs::path img = tmp / "fuzz.img";
        writeFile(img, std::string(checker.image().begin(), checker.image().end()));
        ASSERT_TRUE(fsckPasses(img));
    }
}

} // namespace
