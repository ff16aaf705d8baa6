/*
 * Shows a full-screen help page over the caller's screen when the last key was F1, then puts the
 * screen back. The pages are constant tables of positioned lines, and pageOf picks one by topic,
 * or by the selected menu item for topic 2. showHelpOnF1 saves the cells, blanks them, draws the
 * frame and the lines, waits for Esc and restores the copy. It works on ctx.lastKey, so a caller
 * reads a key first and calls it before acting on that key.
 */
#include "screens/help_pages.h"

#include <array>
#include <cstring>
#include <span>

#include "screens/console_kit.h"

namespace kz {

namespace {

// One line of a page; column 0 centres it.
struct HelpLine {
    // Rows 1 and 25 belong to the frame and row 23 to the exit prompt, so page lines use the other
    // rows.
    int row;
    // A centred line of up to 77 characters stays inside the frame: 77 start at column 2, while 78
    // would start at column 1, on the border. A line with its own column has to end by column 79.
    int column;
    // A view, not a copy: the tables point it at string literals, which live as long as the
    // program.
    std::string_view text;
};

constexpr HelpLine kColorPage[] = {
    {3, 0, "Help - Color Selection"},
    {5, 0, "All Scrivello screen colors may be modified to reflect your preference or"},
    {6, 0, "video configuration. This step may be necessary to improve clarity"},
    {7, 0, "for systems using a color display adapter with a monochrome monitor."},
    {8, 0, "Scrivello colors are organized into six categories:"},
    {10, 20, "Normal Text  --  This is all text that is not selected."},
    {11, 18, "Selected Text  --  Text which is pointed to (highlighted)."},
    {12, 21, "Error Text  --  Text used for error messages."},
    {13, 22, "Help Text  --  Text used in the Scrivello help system."},
    {14, 22, "Show Text  --  Selections available in the Show Menu."},
    {15, 19, "View Graphic  --  Color of the view mode window."},
    {17, 0, "Point to the particular color you wish to modify by using the"},
    {18, 0, "ARROW keys.  Use the SPACEBAR and BACKSPACE keys to control blinking"},
    {19, 0, "and color selection."},
    {20, 0, "Have Fun with Colors!"},
};

// The defaults quoted here, 50 Mickeys and a time of 2 (about 0.11 seconds), are fixed text and do
// not follow the settings, so a changed default means editing the page too.
constexpr HelpLine kMousePage[] = {
    {3, 0, "Help - Mouse Setup"},
    {5, 0, "Scrivello supports the MicroSoft Mouse and compatibles."},
    {7, 0, "You \"navigate\" through the Scrivello menus by means of"},
    {8, 0, "mouse movement.  The mouse unit of distance is the Mickey (no kidding)."},
    {9, 0, "Scrivello has a default vertical & horizontal Mickey count of 50."},
    {10, 0, "That means that for every 50 Mickey's Scrivello will respond"},
    {11, 0, "with one motion.  Smaller values translate to increased motion."},
    {13, 0, "The left mouse button is used for scrolling and the right mouse"},
    {14, 0, "button is used for \"confirmation.\"  Pressing both buttons together"},
    {15, 0, "activates the Mouse Menu.  Since the computer responds so rapidly"},
    {16, 0, "to the mouse buttons,  Scrivello will wait a certain amount of time"},
    {17, 0, "after detecting a button depression before processing the button."},
    {18, 0, "This greatly increases the accuracy of pressing both buttons."},
    {19, 0, "This time is called the Two Button Depression Time and it is measured"},
    {20, 0, "in 1/18's of a second. Scrivello uses a default time of 2."},
};

// The advice on "Printer Not Ready" from row 14 down is repeated almost word for word on the
// interface page, one row lower for most of it; a change to one usually belongs in both.
constexpr HelpLine kPortPage[] = {
    {3, 0, "Help - Printer Port Selection"},
    {5, 0, "In most cases this item is already correct and requires no initial setup."},
    {8, 0, "Scrivello is packaged to support the first parallel printer port,  LPT1."},
    {9, 0, "However, you may setup Scrivello for any parallel or serial port which is"},
    {10, 0, "available on your system.  Scrivello needs to know if the printer to be"},
    {11, 0, "supported,  is connected to a different port (i.e. LPT2, COM1, etc.)."},
    {12, 0, "Select the port which your printer is connected to."},
    {14, 0, "Note:  If Scrivello is reporting a printer error message,"},
    {15, 0, "\"Printer Not Ready\","},
    {16, 0, "when your printer is ready,  check to see if you can print to the"},
    {17, 0, "printer without Scrivello.  If your printer works without Scrivello,"},
    {18, 0, "then check for the correct port selection for your printer."},
    {19, 0, "If Scrivello is still reporting a printer error,  then check for the"},
    {20, 0, "correct setup of the Scrivello INTERFACE value for your system."},
};

// The values 90h, 1 and 9600 baud are plain text here as well. An escaped quote or backslash takes
// one column on the screen, so a source line looks wider than what is shown.
constexpr HelpLine kInterfacePage[] = {
    {3, 0, "Help - Printer Interface Setup"},
    {5, 0, "This is an advanced feature which does not require any initial setup."},
    {6, 0, "In most cases this item should not be changed!"},
    {9, 0, "Scrivello is packaged with a standard parallel interface value of 90h,"},
    {10, 0, "parallel time-out of 1, and serial initialization value of 9600 baud."},
    {11, 0, "However, some non-standard systems using printer buffers or printer switch"},
    {12, 0, "boxes may require a non-standard printer interface or initialization value."},
    {13, 0, "Note:  If Scrivello is reporting a printer error,"},
    {15, 0, "\"Printer Not Ready,\""},
    {17, 0, "when your printer is ready,  check to see if you can print to the"},
    {18, 0, "printer without Scrivello.  If your printer works without Scrivello,"},
    {19, 0, "then check for the correct port selection for your printer."},
    {20, 0, "If Scrivello is still reporting a printer error,  then check for the"},
    {21, 0, "correct setup of the Scrivello INTERFACE for your system."},
};

// Examples start at column 3 and their "Use:" lines at column 7, so that each path sits indented
// under its example. These lines give a column because centring would shift each by its own
// length.
constexpr HelpLine kProductDirectoryPage[] = {
    {3, 0, "Help - KZ Directory Selection"},
    {5, 0, "Scrivello needs to know where it can find all necessary files."},
    {6, 0, "You may setup a default directory for Scrivello to use."},
    {11, 0, "Scrivello will CREATE and/or use your directory selection."},
    {13, 3, "Example: All Scrivello files on drive B: with no path."},
    {14, 7, "Use: B:\\"},
    {16, 3, "Example: All Scrivello files on drive C: in the utility directory"},
    {17, 7, "Use: C:\\UTILITY"},
    {19, 0, "See your DOS Manual for more information on paths and directories."},
    {20, 0, "Scrivello Setup will copy all necessary files to the directory"},
    {21, 0, "you select - after your confirmation."},
};

// Rows 6, 11, 14, 17 and 19 have the same wording as the product directory page, so edits to the
// shared text have to be made in both tables.
constexpr HelpLine kTypefaceDirectoryPage[] = {
    {3, 0, "Help - KZ Typeface Directory Selection"},
    {5, 0, "Scrivello needs to know where it can find all typeface files."},
    {6, 0, "You may setup a default directory for Scrivello to use."},
    {11, 0, "Scrivello will CREATE and/or use your directory selection."},
    {13, 3, "Example: All Scrivello typeface files on drive B: with no path."},
    {14, 7, "Use: B:\\"},
    {16, 3, "Example: All Scrivello typeface files on drive C: in the utility directory"},
    {17, 7, "Use: C:\\UTILITY"},
    {19, 0, "See your DOS Manual for more information on paths and directories."},
};

// The page of a topic; empty for a topic that has none.
std::span<const HelpLine> pageOf(HelpTopic topic, uint8_t menuItem) {
    // Topic 2 is replaced by the topic of the selected item before the switch: item 3 becomes
    // topic 3, the colour page, and item 4 becomes topic 10, the mouse page. An item outside 1 to
    // 6 becomes topic 0, which has no page, and the range test also keeps the index inside the
    // seven entries.
    if (topic == 2) {
        // From the main menu: the page of the selected item.
        static constexpr HelpTopic byItem[7] = {0, 11, 12, 3, 10, 6, 7};
        topic = menuItem >= 1 && menuItem <= 6 ? byItem[menuItem] : 0;
    }
    switch (topic) {
    case 3: return kColorPage;
    case 6: return kProductDirectoryPage;
    case 7: return kTypefaceDirectoryPage;
    case 10: return kMousePage;
    case 11: return kPortPage;
    // Three topics share this page, so a change to it shows under each of them.
    case 12:
    case 15:
    case 16: return kInterfacePage;
    // With an empty page the frame and the exit prompt still appear, and Esc is still needed to
    // leave.
    default: return {};
    }
}

} // namespace

void showHelpOnF1(SetupContext& ctx, HelpTopic topic) {
    // Any other key returns at once with the screen untouched, so callers can make this call after
    // each key without testing for F1 themselves.
    if (ctx.lastKey != keyF1) return;
    uint8_t* cells = ctx.sys.screen.buffer();
    // The caller's screen comes back from this copy, every attribute included.
    std::array<uint8_t, TextScreen::bufferSize> saved;
    std::memcpy(saved.data(), cells, saved.size());
    // Blanking the buffer directly leaves the current attribute alone, so the caller's colours are
    // still in force afterwards. The blank cells are grey on black, while the frame and the text
    // below use those current colours.
    for (int i = 0; i < TextScreen::bufferSize; i += 2) {
        cells[i] = ' ';
        cells[i + 1] = 0x07;
    }
    drawFrame(ctx, 1);
    writeCentered(ctx, 23, "Press Esc to Exit Help System");
    for (const HelpLine& line : pageOf(topic, ctx.menuItem)) {
        if (line.column == 0)
            writeCentered(ctx, line.row, line.text);
        else
            writeAt(ctx, line.column, line.row, line.text);
    }
    // Keys other than Esc are read and dropped here, F1 included, so help cannot open a second
    // time on top of itself.
    do {
        readKey(ctx);
    } while (ctx.lastKey != keyEsc);
    // The caller takes the key as an F1 that changed nothing, not as its own Esc.
    ctx.lastKey = keyF1;
    // Just the cells come back. The cursor stays where the last help line left it, so the caller
    // positions it again before writing.
    std::memcpy(cells, saved.data(), saved.size());
}

} // namespace kz
