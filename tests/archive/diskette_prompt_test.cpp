/*
 * Runs promptForDiskette and hasSecondFloppy on the fixture's machine, with host folders standing
 * in for diskettes and a played list of keys for the user. A test loads the keys, calls the
 * prompt, then compares the returned status and drive letter with the screen rows, both those left
 * at the end and those recorded at each wait. Keys and drives belong to the current machine, so
 * they have to be set after build, which replaces both.
 */
#include "archive/diskette_prompt.h"

#include "archive_fixture.h"

namespace kz::test {
namespace {

class DiskettePrompt : public ArchiveMachine {
  protected:
    // A diskette folder holding the volume KZ2.PRG (in `subdir` when given).
    std::string disketteWithVolume(const std::string& name, const std::string& subdir = "") {
        fs::create_directories(diskette(name) / subdir);
        writeHostFile(diskette(name) / subdir / "KZ2.PRG", {1, 2, 3});
        return name;
    }
    // Reads the rows as they stand now, after the prompt has returned; keys->seen holds the same
    // rows as they were at each wait.
    std::array<std::string, 3> promptRows() const {
        return {shownRow(platform->screen, 12), shownRow(platform->screen, 13),
                shownRow(platform->screen, 14)};
    }
};

using Rows = std::array<std::string, 3>;
// Each centred on its row.
const std::string insertLine = kztest::centredRow("Please insert Typeface Disk 1 into drive.");
const std::string question = kztest::centredRow("Continue? (press Y or N): ");

TEST_F(DiskettePrompt, SearchesAAndBAndAsksToGoOn) {
    struct Case {
        const char* name;
        int floppies;
        std::function<void()> drives; // before the prompt
        std::vector<KeyCode> typedAhead;
        std::vector<Press> presses;
        uint16_t status;
        const char* drive;
        Rows after; // rows 12 to 14 when the prompt returns
    };
    const auto inA = [this] { platform->dos.mapDrive('A', diskette(disketteWithVolume("disk"))); };
    // A holds an empty diskette, so a hit can only come from B. The one-drive case reuses this
    // setup to show that B is left out even though it is mapped.
    const auto inB = [this] {
        platform->dos.mapDrive('A', diskette("empty"));
        platform->dos.mapDrive('B', diskette(disketteWithVolume("disk")));
    };
    // The volume lies only in SUB, so it is found only if the search follows A's current directory
    // instead of its root.
    const auto inCurrentDirOfA = [this] {
        platform->dos.mapDrive('A', diskette(disketteWithVolume("disk", "SUB")));
        platform->dos.changeDirectory("A:\\SUB");
        platform->dos.setCurrentDrive(2);
    };
    const auto none = [] {};
    // When the user declines, the expected letter is that of the last drive searched: A with one
    // floppy drive, B with two.
    const Case cases[] = {
        {"found on A", 1, inA, {}, {{keySpace}}, 0, "A", {"", "", ""}},
        {"found on B", 2, inB, {}, {{keyEnter}}, 0, "B", {"", "", ""}},
        {"B is not searched with one drive",
         1,
         inB,
         {},
         {{keySpace}, {charKey('N')}},
         1,
         "A",
         {insertLine, "", ""}},
        {"in the current directory of A",
         1,
         inCurrentDirOfA,
         {},
         {{keySpace}},
         0,
         "A",
         {"", "", ""}},
        {"n declines", 2, none, {}, {{keySpace}, {charKey('n')}}, 1, "B", {insertLine, "", ""}},
        {"other keys are ignored at the question",
         2,
         none,
         {},
         {{keySpace}, {keyEsc}, {keyEnter}, {charKey('x')}, {keyF1}, {charKey('N')}},
         1,
         "B",
         {insertLine, "", ""}},
        {"Y and y go on, then the diskette is found",
         2,
         none,
         {},
         {{keySpace},
          {charKey('Y')},
          {keySpace},
          {charKey('y')},
          {keySpace, [this] { platform->dos.mapDrive('A', diskette(disketteWithVolume("d"))); }}},
         0,
         "A",
         {"", "", ""}},
        // The first key typed ahead answers "Press any key"; the second is discarded before
        // the question, or it would have answered it.
        {"type-ahead",
         1,
         none,
         {keySpace, charKey('Y')},
         {{charKey('N')}},
         1,
         "A",
         {insertLine, "", ""}},
    };
    for (const auto& c0 : cases) {
        build(c0.floppies);
        c0.drives();
        keys->typedAhead.assign(c0.typedAhead.begin(), c0.typedAhead.end());
        keys->presses.assign(c0.presses.begin(), c0.presses.end());
        uint16_t status = 0;
        // Starts as C, which no case expects, so a letter the prompt failed to set would show.
        ShortString<1> drive = "C";
        promptForDiskette(*ctx, "Typeface Disk 1", "KZ2.PRG", 12, status, drive);
        EXPECT_EQ(status, c0.status) << c0.name;
        EXPECT_EQ(drive.str(), c0.drive) << c0.name;
        EXPECT_EQ(promptRows(), c0.after) << c0.name;
        // Together with the next check this pins the exact number of waits: no key too few, none
        // left over.
        EXPECT_FALSE(keys->ranOut) << c0.name;
        EXPECT_TRUE(keys->presses.empty()) << c0.name << ": keys left over";
        // At the question the ignored keys left no trace.
        for (const auto& seen : keys->seen)
            if (!seen[2].empty()) {
                // Each ignored key causes another recorded wait, so the row is compared again
                // after every one of them. Waits with row 14 still blank come before the question
                // and are skipped.
                EXPECT_EQ(seen[2], question) << c0.name;
            }
        // Clearing root makes the next build create a new folder. Otherwise KZ2.PRG from "found on
        // A" would still lie in the root of "disk" when the SUB case reuses that name.
        fs::remove_all(root);
        root.clear();
    }
}

TEST_F(DiskettePrompt, QuestionRowAndScreenWhileWaiting) {
    keys->presses = {{keySpace}, {charKey('N')}};
    uint16_t status = 0;
    ShortString<1> drive;
    promptForDiskette(*ctx, "Typeface Disk 3", "KZ4.PRG", 5, status, drive);
    // Stops the test here on a mismatch, because seen[1] is indexed below.
    ASSERT_EQ(keys->seen.size(), 2u);
    EXPECT_EQ(shownRow(platform->screen, 5),
              kztest::centredRow("Please insert Typeface Disk 3 into drive."));
    // The question stays on row 14 whatever row the prompt was given.
    EXPECT_EQ(keys->seen[1][2], question);
    EXPECT_EQ(status, 1);
}

TEST_F(DiskettePrompt, SecondFloppyFromTheEquipmentList) {
    for (int floppies : {1, 2, 3, 4}) {
        build(floppies);
        EXPECT_EQ(hasSecondFloppy(*ctx), floppies >= 2) << floppies;
    }
}

} // namespace
} // namespace kz::test
