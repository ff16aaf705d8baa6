// A diskette of a set replaced by a link while the program waits for a key: changing to it
// shows the diskette as it was given, never what the link leads to.
#include <gtest/gtest.h>

#include "platform/dos_services.h"
#include "support/test_machine.h"

using namespace kztest;
namespace fs = std::filesystem;

namespace {

TEST(SwappedDiskettes, ADisketteReplacedByALinkIsNotOpenedThroughIt) {
    TempDir t;
    fs::create_directories(t / "DISK1");
    fs::create_directories(t / "DISK2");
    fs::create_directories(t / "outside");
    writeFile(t / "DISK1" / "KZ1.PRG", "one");
    writeFile(t / "DISK2" / "KZ2.PRG", "two");
    writeFile(t / "outside" / "KZ2.PRG", "the user's own file");
    kz::DosServices dos;
    kz::DisketteChanger diskettes(dos);
    ASSERT_EQ(diskettes.setSet('A', {t / "DISK1", t / "DISK2"}), kz::dosOk);

    fs::rename(t / "DISK2", t / "DISK2.orig");
    fs::create_directory_symlink(t / "outside", t / "DISK2");
    diskettes.insertNext('A');

    uint16_t h = 0;
    ASSERT_EQ(dos.open("A:\\KZ2.PRG", kz::OpenMode::read, h), kz::dosOk);
    char buf[32] = {};
    uint32_t got = 0;
    ASSERT_EQ(dos.read(h, buf, sizeof buf, got), kz::dosOk);
    dos.close(h);
    EXPECT_EQ(std::string(buf, got), "two");
    // Round the set and back: still the diskette as given.
    diskettes.insertNext('A');
    diskettes.insertNext('A');
    EXPECT_EQ(diskettes.insertHolding('A', "KZ2.PRG"), kz::dosOk);
    ASSERT_EQ(dos.open("A:\\KZ2.PRG", kz::OpenMode::read, h), kz::dosOk);
    ASSERT_EQ(dos.read(h, buf, sizeof buf, got), kz::dosOk);
    dos.close(h);
    EXPECT_EQ(std::string(buf, got), "two");
    EXPECT_EQ(readFile(t / "outside" / "KZ2.PRG"), "the user's own file");
}

} // namespace
