// The diskette changer: one rule for F12 and Shift+F12 wherever the keys come from, and the
// prompt's own insertion.
#include "platform/diskette_changer.h"

#include <gtest/gtest.h>

#include "support/test_machine.h"

namespace kz {
namespace {

using kztest::TempDir;
using kztest::writeFile;

// Two diskette folders, DISK1 holding KZ1.PRG and DISK2 holding KZ2.PRG, as a set in A:.
class DisketteChanger : public ::testing::Test {
  protected:
    void SetUp() override {
        writeFile(t / "DISK1" / "KZ1.PRG", "one");
        writeFile(t / "DISK2" / "KZ2.PRG", "two");
        ASSERT_EQ(diskettes.setSet('A', {t / "DISK1", t / "DISK2"}), dosOk);
    }
    TempDir t;
    DosServices dos;
    kz::DisketteChanger diskettes{dos};
};

TEST_F(DisketteChanger, F12ChangesADisketteOnlyWhereTheDriveHoldsASet) {
    writeFile(t / "B" / "README", "b");
    ASSERT_EQ(dos.mapDrive('B', t / "B"), dosOk); // a drive, but no set
    const struct {
        KeyCode key;
        bool changes;
        const char* status; // after the key
    } cases[] = {
        {keyF12, true, "A: DISK2 (2/2)"},
        {keyShiftF12, false, "A: DISK2 (2/2)"}, // B: holds no set: a key for the program
        {keyF12, true, "A: DISK1 (1/2)"},       // after the last, the first again
        {keyEnter, false, "A: DISK1 (1/2)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(diskettes.changeOnKey(c.key), c.changes) << std::hex << c.key;
        EXPECT_EQ(diskettes.status(), c.status) << std::hex << c.key;
    }
    EXPECT_EQ(diskettes.statusLine(), "Diskettes  A: DISK1 (1/2)   (F12: next in A:)");
}

TEST_F(DisketteChanger, APromptInsertsItsDisketteOnlyWithAutoInsert) {
    writeFile(t / "DISK3" / "KZ3.PRG", "three");
    ASSERT_EQ(diskettes.setSet('B', {t / "DISK3"}), dosOk);
    diskettes.insertForPrompt("KZ2.PRG", true);
    EXPECT_EQ(diskettes.status(), "A: DISK1 (1/2)   B: DISK3 (1/1)")
        << "asked for by the user only";
    diskettes.setAutoInsert(true);
    diskettes.insertForPrompt("kz2.prg", true);
    EXPECT_EQ(diskettes.status(), "A: DISK2 (2/2)   B: DISK3 (1/1)");
    diskettes.insertForPrompt("KZ9.PRG", true); // in no diskette: what is in stays
    EXPECT_EQ(diskettes.status(), "A: DISK2 (2/2)   B: DISK3 (1/1)");
}

} // namespace
} // namespace kz
