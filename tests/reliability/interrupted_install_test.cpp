// An installation that ends in the middle of a member (the key script runs out at a diskette
// prompt) leaves that member erased and every member before it whole, in a folder and in a
// disk image alike.
#include <gtest/gtest.h>

#include "driver/install_fixture.h"
#include "platform/drives/fat_image_test.h"
#include "support/test_machine.h"

using namespace kztest;

namespace {

TEST(InterruptedInstallation, AMemberCutShortAtADiskettePromptIsErased) {
    struct Case {
        const char* keys;
        const char* cut; // the member being expanded at the prompt the keys end on
    };
    const Case cases[] = {
        {"Enter", "WINLINK.EXE"},                   // at "Typeface Disk 1", nothing of it written
        {"Enter F12 Enter F12 Enter", "ROMAN.KZF"}, // at "Typeface Disk 3", 8,192 bytes written
    };
    constexpr uint64_t offset = 63 * 512;
    for (const Case& c : cases) {
        for (bool image : {false, true}) {
            SCOPED_TRACE(std::string(c.keys) + (image ? ", onto an image" : ", into a folder"));
            TempDir t;
            const Distribution d = makeDistribution(t / "disks");
            const fs::path target = image ? t / "hd.img" : t / "c";
            if (image)
                ASSERT_TRUE(makePartitionedImage(target, 20000, 0x06, {}));
            else
                fs::create_directories(target);
            RunResult r = runKzsetup({"--drive", "A=" + d.driveSet(), "--drive",
                                      "C=" + target.string(), "--cd", "A:\\", "--keys", c.keys},
                                     t.path());
            ASSERT_EQ(r.exitCode, 3) << r.err;
            EXPECT_NE(r.err.find(std::string("kzsetup: C:\\KZ\\") + c.cut +
                                 ": erased, the run ended before it was whole"),
                      std::string::npos)
                << r.err;

            std::map<std::string, std::string> files;
            if (image) {
                EXPECT_TRUE(fsckPasses(target, offset));
                files = imageTree(target, offset);
            } else {
                for (const auto& e : fs::recursive_directory_iterator(target))
                    if (e.is_regular_file())
                        files[e.path().lexically_relative(target).generic_string()] =
                            readFile(e.path());
            }
            EXPECT_FALSE(files.count(std::string("KZ/") + c.cut)) << "the member cut short";
            // Whatever else is there is whole: the setup program and the members before it.
            size_t whole = 0;
            for (const kzdemo::DemoFile& m : d.members) {
                if (m.name == c.cut) break;
                EXPECT_TRUE(files.count("KZ/" + m.name) && files["KZ/" + m.name] == m.bytes)
                    << m.name;
                ++whole;
            }
            EXPECT_GT(whole, 0u);
            for (const auto& [name, bytes] : files) {
                if (name.back() == '/') continue; // a folder
                const std::string member = name.substr(name.find('/') + 1);
                const bool known = member == "KZSETUP.EXE"
                                       ? bytes == setupProgram()
                                       : d.files.count(member) && d.files.at(member) == bytes;
                EXPECT_TRUE(known) << name << " is no whole file of the product";
            }
        }
    }
}

} // namespace
