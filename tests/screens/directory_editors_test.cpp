#include <gtest/gtest.h>

#include <deque>

#include "platform/cp437.h"
#include "platform/scripting/key_script.h"
#include "screens/console_kit.h"
#include "screens/directory_editors.h"
#include "support/test_machine.h"

using namespace kz;

namespace {

// Backspaces enough to empty a field of 28 characters, then the text typed and the last key.
std::string retype(const std::string& text, const std::string& last = "Enter") {
    std::string keys;
    for (int i = 0; i < 28; ++i)
        keys += "Backspace ";
    if (!text.empty()) keys += "\"" + text + "\" ";
    return keys + last;
}

struct EntryCase {
    const char* name;
    uint8_t changedBefore;
    const char* newTextBefore;
    const char* storedDirectory; // currentProductDirectory
    std::string keys;
    const char* newTextAfter;
    uint8_t changedAfter;
};

// Product (item 5) and typeface (item 6) editors share the proposal and the normalisation.
TEST(DirectoryEditors, ProposalNormalisationAndEsc) {
    const std::string path28 = "c:\\abcdefgh\\ijklmnop\\qrstuvw"; // 28 characters
    const EntryCase cases[] = {
        {"c:fonts", 0, "Same", "C:\\KZ\\", retype("c:fonts"), "C:\\FONTS\\", 1},
        {"d:", 0, "Same", "C:\\KZ\\", retype("d:"), "D:\\", 1},
        {"root-relative", 0, "Same", "C:\\KZ\\", retype("\\fonts"), "\\FONTS\\", 1},
        {"emptied", 0, "Same", "C:\\KZ\\", retype(""), "", 1},
        {"28 characters", 0, "Same", "C:\\KZ\\", retype(path28), "C:\\ABCDEFGH\\IJKLMNOP\\QRSTUVW",
         1},
        {"29th key ignored", 0, "Same", "C:\\KZ\\", retype(path28 + "x"),
         "C:\\ABCDEFGH\\IJKLMNOP\\QRSTUVW", 1},
        {"stored directory confirmed", 0, "Same", "C:\\KZ\\", "Enter", "C:\\KZ\\", 1},
        {"earlier choice proposed", 1, "D:\\OLD\\", "C:\\KZ\\", "Enter", "D:\\OLD\\", 1},
        {"appended to the proposal", 0, "Same", "c:\\kz\\", "\"sub\" Enter", "C:\\KZ\\SUB\\", 1},
        {"emptied choice falls back", 1, "", "C:\\KZ\\", "Enter", "C:\\KZ\\", 1},
        {"built when nothing stored", 0, "Same", "", "Enter", "C:\\KZ\\", 1},
        {"Esc after editing", 0, "Same", "C:\\KZ\\", retype("c:fonts", "Esc"), "Same", 0},
        {"Esc keeps earlier choice", 1, "D:\\OLD\\", "C:\\KZ\\", retype("e:", "Esc"), "D:\\OLD\\",
         1},
    };
    for (int item : {5, 6}) {
        for (const EntryCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", item " + std::to_string(item));
            kztest::TestMachine m(c.keys);
            SetupSettings& s = m.ctx().settings;
            m.ctx().menuItem = static_cast<uint8_t>(item);
            s.itemChanged[item] = c.changedBefore;
            s.newText[item] = c.newTextBefore;
            s.currentProductDirectory = c.storedDirectory;
            s.currentTypefaceDirectory = "X:\\NEVER\\"; // never proposed
            if (item == 5)
                editProductDirectory(m.ctx(), 1);
            else
                editTypefaceDirectory(m.ctx());
            EXPECT_EQ(s.newText[item].str(), c.newTextAfter);
            EXPECT_EQ(s.itemChanged[item], c.changedAfter);
            EXPECT_EQ(s.newText[item == 5 ? 6 : 5].str(), "Same");
            EXPECT_FALSE(m.screen().cursorVisible());
        }
    }
}

// Plays a list of keys, but answers Esc whenever the editor's screen is covered (a help page),
// and records the field row each time the editor itself waits.
class HelpAwareKeys : public KeySource {
  public:
    HelpAwareKeys(TextScreen& screen, std::string title, std::vector<KeyCode> keys)
        : screen_(screen), title_(std::move(title)), keys_(keys.begin(), keys.end()) {}
    bool keyWaiting() override { return false; }
    KeyCode readKey(std::string& name) override {
        name = "key";
        if (screen_.rowText(2).find(title_) == std::string::npos) return keyEsc;
        fieldRows.push_back(screen_.rowText(14));
        if (keys_.empty()) return keyEnter;
        KeyCode k = keys_.front();
        keys_.pop_front();
        return k;
    }
    std::vector<std::string> fieldRows;

  private:
    TextScreen& screen_;
    std::string title_;
    std::deque<KeyCode> keys_;
};

KeyCode charKey(char c) {
    return static_cast<KeyCode>(0x1E00 | static_cast<uint8_t>(c));
}

// F1 drops what was typed and refills the field with the proposal; the 21 blanks written first
// clear only their own columns, so typed characters beyond them stay until overwritten.
TEST(DirectoryEditors, HelpRefillsTheFieldWithTheProposal) {
    struct Case {
        int item;
        int column;
        const char* title;
    };
    for (const Case& c :
         {Case{5, 27, "Directory Setup"}, Case{6, 33, "Typeface Directory Setup"}}) {
        SCOPED_TRACE("item " + std::to_string(c.item));
        kztest::TestMachine m;
        SetupSettings& s = m.ctx().settings;
        m.ctx().menuItem = static_cast<uint8_t>(c.item);
        s.currentProductDirectory = "C:\\KZ\\";
        std::vector<KeyCode> keys;
        const std::string typed = "ABCDEFGHIJKLMNOPQRST"; // the field ends 26 columns on
        for (char ch : typed)
            keys.push_back(charKey(ch));
        keys.push_back(keyF1);
        keys.push_back(keyEnter);
        auto source = std::make_unique<HelpAwareKeys>(m.screen(), c.title, keys);
        HelpAwareKeys* seen = source.get();
        m.platform().setKeySource(std::move(source));
        if (c.item == 5)
            editProductDirectory(m.ctx(), 1);
        else
            editTypefaceDirectory(m.ctx());

        EXPECT_EQ(s.newText[c.item].str(), "C:\\KZ\\"); // the typed text was dropped
        ASSERT_EQ(seen->fieldRows.size(), typed.size() + 2);
        const std::string before = seen->fieldRows[typed.size()];    // at F1
        const std::string after = seen->fieldRows[typed.size() + 1]; // refilled
        const auto col = static_cast<size_t>(c.column - 1);
        EXPECT_EQ(before.substr(col, 26), "C:\\KZ\\" + typed);
        EXPECT_EQ(after.substr(col, 21), "C:\\KZ\\" + std::string(15, ' '));
        EXPECT_EQ(after.substr(col + 21, 5), typed.substr(15, 5));
    }
}

const std::string kEnter = "\x11\xC4\xD9";

// The whole screen of a directory editor, row by row: the frame, the centred lines, the field
// row; every cell in the colours that were in force when the editor opened.
void expectDirectoryScreen(kztest::TestMachine& m,
                           const std::vector<std::pair<int, std::string>>& centred,
                           const std::string& fieldRow, uint8_t attribute) {
    std::vector<std::string> rows(26, kztest::centredRow("", true));
    rows[1] = cp437ToUtf8("\xDA" + std::string(78, '\xC4') + "\xBF");
    rows[25] = cp437ToUtf8("\xC0" + std::string(78, '\xC4') + "\xD9");
    for (const auto& [row, text] : centred)
        rows[static_cast<size_t>(row)] = kztest::centredRow(text, true);
    rows[14] = fieldRow;
    for (int r = 1; r <= 25; ++r)
        EXPECT_EQ(m.row(r), rows[static_cast<size_t>(r)]) << "row " << r;
    for (int r = 1; r <= 25; ++r)
        for (int c = 1; c <= 80; ++c)
            if (m.screen().attrAt(c, r) != attribute) {
                ADD_FAILURE() << "attribute " << int(m.screen().attrAt(c, r)) << " at column " << c
                              << ", row " << r;
                return;
            }
}

// From the menu the screen is drawn in the normal colours the menu leaves; in the first
// installation in those of the text mode, since the menu has not run yet.
TEST(DirectoryEditors, ProductScreenInBothModes) {
    for (uint8_t fromMenu : {1, 0}) {
        SCOPED_TRACE("fromMenu " + std::to_string(fromMenu));
        kztest::TestMachine m(retype("e:\\dir"));
        SetupSettings& s = m.ctx().settings;
        s.itemChanged[5] = 1;
        s.newText[5] = "C:\\KZ\\";
        // The first installation opens the editor before the main menu has a selection.
        if (fromMenu == 1) {
            m.ctx().menuItem = 5;
            useNormalColors(m.ctx());
        }
        editProductDirectory(m.ctx(), fromMenu);
        EXPECT_EQ(s.newText[5].str(), "E:\\DIR\\");
        EXPECT_EQ(s.itemChanged[fromMenu == 1 ? 5 : 7], 1);
        std::vector<std::pair<int, std::string>> lines = {
            {2, "Directory Setup"},
            {4, "The default directory for Scrivello is C:\\KZ\\"},
            {5, "If this is acceptable, press the " + kEnter + " key now."},
            {6, "You may choose another directory.  For more information on"},
            {7, "the subject of directories, please, consult your DOS manual."},
            {8, "Enter the directory path name that will contain the Scrivello files."},
        };
        if (fromMenu == 1) {
            lines.push_back(
                {22, "Press  " + kEnter + "  to confirm your directory and return to Main Menu."});
            lines.push_back(
                {23, "Press  Esc  to abandon directory selection and return to Main Menu."});
        } else {
            lines.push_back({22, "Press  " + kEnter +
                                     "  to confirm your directory and proceed to the Main Menu."});
        }
        // The field shows what was typed; the stored text is normalised.
        expectDirectoryScreen(m, lines,
                              "│    Scrivello Directory: e:\\dir" + std::string(47, ' ') + "│",
                              fromMenu == 1 ? 0x0F : 0x07);
    }
}

TEST(DirectoryEditors, FirstInstallEscStoresNothing) {
    kztest::TestMachine m("Backspace \"x\" Esc");
    SetupSettings& s = m.ctx().settings;
    s.itemChanged[5] = 1;
    s.newText[5] = "C:\\KZ\\";
    editProductDirectory(m.ctx(), 0);
    EXPECT_EQ(s.newText[5].str(), "C:\\KZ\\");
    EXPECT_EQ(s.itemChanged[7], 0);
}

TEST(DirectoryEditors, TypefaceScreenTexts) {
    kztest::TestMachine m("Enter");
    m.ctx().menuItem = 6;
    m.ctx().settings.currentProductDirectory = "C:\\KZ\\";
    useNormalColors(m.ctx());
    editTypefaceDirectory(m.ctx());
    expectDirectoryScreen(
        m,
        {
            {2, "Typeface Directory Setup"},
            {4, "Enter the directory path specification"},
            {5, "for the Scrivello Typefaces."},
            {8, "For more information on the subject of"},
            {9, "directories, please, consult your DOS manual."},
            {21, "Enter the directory path name that will contain the Scrivello Typefaces."},
            {22, "Press  " + kEnter + "  to confirm your directory and return to Main Menu."},
            {23, "Press  Esc  to abandon directory selection and return to Main Menu."},
        },
        "│    New KZ Typeface Directory: C:\\KZ\\" + std::string(41, ' ') + "│", 0x0F);
    EXPECT_EQ(m.ctx().entryText.str(), "C:\\KZ\\");
}

} // namespace
