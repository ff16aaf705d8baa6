// Every fixed text of every screen, as whole runs of the program show it: each screen is reached
// by its keys and compared, text by text, with the rows of the screen log at the point where the
// keys run out. The texts are the program's own words, copied to the character: a reworded line
// fails here even where the in-process tests of its screen were reworded with it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "demo_diskettes.h"
#include "platform/cp437.h"
#include "settings/product_fixture.h"

using namespace kztest;

namespace {

// Code page 437 pieces of the texts.
const std::string enter = "\x11\xC4\xD9", down = "\x19", up = "\x18", right = "\x1A", left = "\x1B";

// One expected piece of a screen. The test checks just the cells the text covers, so whatever else
// stands on the row, before or after it, goes unnoticed unless another entry names it. Trailing
// blanks in a text count as cells to compare: "7   " also demands three blank cells after the
// digit.
struct Text {
    // Counted from 1, as the screen counts its rows; the test subtracts 1 to index the logged
    // rows. A 0 here would wrap to a huge index and make at() throw.
    int row;
    // Counted from 1 as well. A centred text has to be shorter than 80 characters: 79 gives 40 -
    // 39 = column 1, while 80 would give column 0, one cell before the start of the row.
    int column;       // 0: centred as writeCentered places it
    // One byte is one screen cell in this encoding, so size() is the width on the screen. A text
    // written here in UTF-8 would be measured too wide and centred wrongly as soon as it held a
    // character outside ASCII.
    std::string text; // code page 437
};

// Where a screen is reached from.
enum class Start {
    product,       // the demo product in C:\KZ, run there
    // Serves the case that presses F2 and expects the message about files not available for
    // installation.
    brokenProduct, // the same without WINLINK.EXE
    noProduct,     // an empty C:, run in C:\ (the product is missing)
    // The first screen here asks for a directory, so the case using this start types one before it
    // expects the main menu.
    network,       // a network master copy in C:\KZ, run there (a workstation copy)
    diskettes,     // the demo diskettes in A:, an empty C:, run in A:\ (a first installation)
    // Paired with automatic diskette insertion in its case, so that the installation goes on to
    // the point where C: has no room left.
    fullDisk,      // the same with 20 KB free on C:
};

// One run of the program and what its last screen has to show. The members are filled by position
// in the table, so their order here is part of the table's format: a member put in between would
// shift the values of every row.
struct ScreenCase {
    const char* name;
    Start start;
    // Script passed to --keys: key names parted by blanks, with typed text in double quotes, as in
    // "ws". An empty script checks the screen the program opens with. The last key decides which
    // screen is compared, so a key too many moves the comparison to another screen.
    std::string keys;
    std::vector<Text> texts;
    // Further options for the run. The default lets a row leave them out; two cases use them, one
    // to give the machine LPT1 as its port and one to have diskettes inserted without a prompt.
    std::vector<std::string> args = {};
};

// Splits UTF-8 into one element per character, so that an index into the result is a screen
// column. In the string itself a line-drawing character takes three bytes and would push
// everything behind it two places to the right. The input has to be well-formed: nothing is
// validated, and a stray continuation byte would be taken for the lead of a two-byte sequence.
std::vector<char32_t> codePoints(const std::string& utf8) {
    std::vector<char32_t> out;
    for (size_t i = 0; i < utf8.size();) {
        // Made unsigned before the comparisons: where char is signed, bytes from 0x80 up would be
        // negative and pass as ASCII.
        const auto b = static_cast<unsigned char>(utf8[i]);
        // The lead byte alone tells the length: 0x41 gives 1, 0xC3 gives 2, 0xE2 gives 3 and 0xF0
        // gives 4.
        const int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        // Drops the length marker from the lead byte. The mask shrinks as the sequence grows: 0x1F
        // for two bytes, 0x0F for three, 0x07 for four.
        char32_t c = n == 1 ? b : b & (0x3F >> (n - 1));
        // Each continuation byte adds six bits. For E2 94 80 the value goes from 2 to 0x94 and
        // then to 0x2500. The test against size() keeps a sequence cut off at the end of the
        // string from being read past it; the bits gathered so far are then what is stored.
        for (int k = 1; k < n && i + k < utf8.size(); ++k)
            c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        // Stored once per sequence, whatever its length, which is what keeps index and column
        // equal.
        out.push_back(c);
        // Steps over the whole sequence. For one cut short this lands beyond size(), and the loop
        // condition, being a less-than, still ends the loop.
        i += static_cast<size_t>(n);
    }
    return out;
}

// Builds the folders a case starts from below root, puts together the command line and runs the
// program to the end of its keys. DOS paths in the options are resolved through the --drive
// mappings, so what stands for C: is the folder "c" of this root. root has to be fresh for each
// call, as files left by an earlier run would change which screen comes up first.
RunResult reach(const ScreenCase& s, const TempDir& root) {
    std::vector<std::string> args;
    const fs::path c = root / "c";
    // Made for every start, since each of them maps C: to it. Three of the starts leave it empty:
    // the missing product and both diskette ones.
    fs::create_directories(c);
    switch (s.start) {
    case Start::product:
    case Start::brokenProduct: {
        // Both product starts share this block so that they differ in one file and nothing else.
        kzdemo::DemoProductOptions all;
        all.otherFiles = true;
        writeProduct(c / "KZ", all);
        // Removed after the whole product was written, so the main menu still comes up and the gap
        // shows when F2 is pressed.
        if (s.start == Start::brokenProduct) fs::remove(c / "KZ" / "WINLINK.EXE");
        args = {"--drive", "C=" + c.string(), "--cd", "C:\\KZ"};
        break;
    }
    // C: is mapped but holds nothing, so the program finds neither KZ.EXE nor a KZ directory.
    case Start::noProduct: args = {"--drive", "C=" + c.string(), "--cd", "C:\\"}; break;
    case Start::network: {
        kzdemo::DemoProductOptions master;
        // The three flags are set together to make the folder a network master; with otherFiles
        // alone it would be the plain product of the first start, and the main menu would offer
        // "KZ Directory" in place of "Private Directory".
        master.masterNames = master.networkFiles = master.otherFiles = true;
        writeProduct(c / "KZ", master);
        args = {"--drive", "C=" + c.string(), "--cd", "C:\\KZ"};
        break;
    }
    case Start::diskettes:
    case Start::fullDisk: {
        std::string error;
        // EXPECT rather than ASSERT, because a fatal assertion returns without a value and does
        // not compile in a function that returns a result. A failure here is recorded with its
        // reason and the run still takes place.
        EXPECT_TRUE(kzdemo::writeDemoDiskettes(root / "d", error)) << error;
        std::string set;
        // Joins the diskette folders into one comma-separated value in the order they are to be
        // inserted, "<root>/d/DISK1,<root>/d/DISK2" and so on; the test on i keeps a comma from
        // standing before the first.
        for (int i = 1; i <= kzdemo::demoDisketteCount; ++i)
            set += (i > 1 ? "," : "") + (root / "d" / ("DISK" + std::to_string(i))).string();
        // A: takes the whole set of diskettes and is also the current drive, which makes this a
        // run from the diskette with C: as the place to install to.
        args = {"--drive", "A=" + set, "--drive", "C=" + c.string(), "--cd", "A:\\"};
        // The sole difference between the two diskette starts: C: reports 20 KB free, too little
        // for the program files, so the expansion stops with the disk-full screen.
        if (s.start == Start::fullDisk) args.insert(args.end(), {"--free", "C=20K"});
        break;
    }
    }
    // Added for every start, also when the script is empty, so that no case waits for a real
    // keyboard.
    args.insert(args.end(), {"--keys", s.keys});
    // The case's own options come last, after those of its start, and so add to them without the
    // switch having to know about them.
    args.insert(args.end(), s.args.begin(), s.args.end());
    return runKzsetup(args, root.path());
}

// The table of cases. It is built on the first call and kept until the program ends, so the
// reference handed out stays valid. The keys count from the main menu's first item, Printer Port,
// and the selection wraps: "Up" goes straight to Typeface Directory, the last item, and "Up Up" to
// KZ Directory. A new menu item would therefore shift the keys of several cases.
const std::vector<ScreenCase>& screens() {
    // Most cases stop inside a screen, but some depend on what is absent. The first installation
    // expects 78 blanks on row 23 from column 2, where the same screen opened from the menu offers
    // Esc to go back. The diskette cases build on one another: one Enter accepts the directory and
    // brings the prompt, a second answers it with the diskette unchanged and gets the
    // wrong-diskette question, and N then ends in the error screen.
    static const std::vector<ScreenCase> cases = {
        {"main menu",
         Start::product,
         "",
         {{1, 0, "Scrivello 3.00 Setup"},
          {3, 3, "ITEM"},
          {3, 23, "CURRENT SETTINGS"},
          {3, 53, "NEW SETTINGS"},
          {5, 3, "Printer Port"},
          {5, 53, "Same"},
          {7, 3, "Interface"},
          {7, 23, "(see menu)"},
          {9, 3, "Screen Colors"},
          {11, 3, "Mouse Support"},
          {13, 3, "KZ Directory"},
          {14, 3, "Typeface Directory"},
          {17, 0, "Select ITEM to setup with " + down + " or " + up + " and confirm with " + enter},
          {19, 0, "Press F1 for HELP."},
          {21, 0, "Press F2 to save NEW SETTINGS and Exit."},
          {22, 0, "Press Esc to abandon NEW SETTINGS and Exit."}}},
        {"main menu of a workstation copy",
         Start::network,
         "Backspace Backspace Backspace \"ws\" Enter",
         {{13, 3, "Private Directory"}}},
        {"printer port selection",
         Start::product,
         "Enter Space",
         {{3, 0, "Printer Port Selection"},
          {6, 0, "Scrivello is packaged with this value set for the first"},
          {7, 0, "parallel printer port (LPT1:).  However, this value may be"},
          {8, 0, "changed for systems with other parallel or serial ports."},
          {13, 17, "Current Port" + std::string(21, ' ') + "Selected Port"},
          {14, 21, "Lpt1"},
          {15, 42, "This Computer Does Not Have Lpt2"},
          {21, 0, "Control port selection with  SpaceBar  and  BackSpace"},
          {22, 0, "Press  " + enter + "  to confirm port selection and return to Main Menu."},
          {23, 0, "Press  Esc  to abandon port selection and return to Main Menu."}},
         {"--ports", "LPT1"}},
        {"printer interface setup",
         Start::product,
         "Down Enter",
         {{2, 0, "Printer Interface Setup"},
          {4, 0, "DO NOT CHANGE THESE SETTINGS, without consulting your User's Guide."},
          {6, 0, "Scrivello is packaged with these settings already configured for"},
          {7, 0, "standard systems.  However these settings may be adjusted for"},
          {8, 0, "non-standard printer interfaces.  If Scrivello is reporting an error"},
          {9, 0, "condition, \"Printer Not Ready\", when your printer is ready, then select"},
          {10, 0, "the Parallel Ready Value or Parallel Time-out Value and follow the"},
          {11, 0, "instructions.  If your printer requires non-standard serial"},
          {12, 0, "protocol parameters, then select  Serial Initialization."},
          {14, 0, "PRESS Esc, if you have not read the User's Guide!"},
          {17, 0, "Parallel Ready Value"},
          {18, 0, "Parallel Time-out Value"},
          {19, 0, "Serial Initialization"},
          {22, 0, "Select item to setup with " + down + " " + up},
          {23, 0, "Press  " + enter + "  to confirm and continue to Interface Setup."},
          {24, 0, "Press  Esc  to abandon Interface Setup and return to Main Menu."}}},
        {"parallel port status selection",
         Start::product,
         "Down Enter Enter",
         {{3, 0, "Parallel Port Status Selection"},
          {6, 0, "Scrivello \"knows\" the ready status of your printer based upon"},
          {7, 0, "the printer status value received from your system.  Scrivello"},
          {8, 0, "is packaged with this value set to a standard 90H. However,"},
          {9, 0, "a few systems with non-standard printer interfaces, will return"},
          {10, 0, "a different value. If Scrivello reports an error condition:"},
          {11, 0, "\"Printer Not Ready\"  when your printer is ready, then setup your"},
          {12, 0, "system by pressing the enter key when your printer is ready!"},
          {16, 15, "Old status"},
          {16, 40, "Lpt1 is showing a status of"},
          {17, 19, "90h"},
          {18, 34, "(this value is being constantly updated)"},
          {22, 0,
           "Press  " + enter + "  to confirm your printer is ready and return to Main Menu."},
          {23, 0, "Press  Esc  to abandon Status Selection and return to Main Menu."}}},
        {"parallel port time-out setup",
         Start::product,
         "Down Enter Down Enter",
         {{3, 0, "Parallel Port Time-out Setup"},
          {5, 0, "Scrivello is packaged with a parallel port time-out value of 1. This"},
          {6, 0, "is significantly shorter than the default BIOS (basic input/output system)"},
          {7, 0, "value.  This means that Scrivello will respond instantly to a printer"},
          {8, 0, "problem occuring while Scrivello is communicating with your printer."},
          {9, 0, "A few printers may not be able to \"keep up\" with Scrivello."},
          {10, 0, "If Scrivello reports an error condition: \"Printer Not Ready\""},
          {11, 0, "when your printer is ready, then you may select a larger time-out value."},
          {13, 0, "Time-out values can range from 1 to 20."},
          {14, 0, "The current Scrivello value is 1."},
          {15, 0, "Your computers default value is 20 (just read from system)."},
          {18, 9, "Enter Time-out Value (1 - 20): "},
          {21, 0, "Enter a new time-out value between 1 and 20 inclusive."},
          {22, 0, "Press  " + enter + "  to confirm your new value and return to Main Menu."},
          {23, 0, "Press  Esc  to abandon Time-out Setup and return to Main Menu."}}},
        {"serial protocol selection",
         Start::product,
         "Down Enter Down Down Enter",
         {{2, 0, "Serial Protocol Selection"},
          {4, 0, "Scrivello will initialize your serial port protocol parameters whenever"},
          {5, 0, "the port is \"reset\".  Scrivello is packaged with a standard protocol:"},
          {6, 0, "9600 baud, No Parity, 8 Data Bits, and 1 Stop Bit (9600,N,8,1,P)"},
          {8, 0,
           "Select parameter with  " + right + " or " + left + "  and select new value with  " +
               down + " or " + up},
          {11, 10, "Baud"},
          {11, 26, "Parity"},
          {11, 41, "Databits"},
          {11, 57, "Stopbits"},
          {13, 10, "110"},
          {13, 26, "None"},
          {13, 41, "7   "},
          {13, 57, "1   "},
          {14, 10, "150"},
          {14, 26, "Odd "},
          {14, 41, "8   "},
          {14, 57, "2   "},
          {15, 10, "300"},
          {15, 26, "Even"},
          {16, 10, "600"},
          {17, 10, "1200"},
          {18, 10, "2400"},
          {19, 10, "4800"},
          {20, 10, "9600"},
          {21, 20, "Serial Protocol Parameters: 9600,N,8,1,P"},
          {23, 0, "Press  " + enter + "  to confirm your serial protocol selections."},
          {24, 0, "Press  Esc  to abandon your Selection and return to Main Menu."}}},
        {"colour selection",
         Start::product,
         "Down Down Enter",
         {{2, 0, "Color Selection Menu"},
          {3, 13, "Current Colors"},
          {3, 55, "New Colors"},
          {6, 14, "NORMAL  TEXT"},
          {6, 54, "NORMAL  TEXT"},
          {8, 14, "SELECT  TEXT"},
          {10, 14, "SUPPORT TEXT"},
          {12, 14, " HELP  TEXT "},
          {14, 14, " SHOW  TEXT "},
          {16, 54, "VIEW GRAPHIC"},
          {18, 0, "Select text with " + down + " " + up},
          {19, 18, "Select  Foreground  or  Background  with " + left + " " + right},
          {21, 0, "Control color with  BackSpace  and  SpaceBar"},
          {22, 0, "Press  " + enter + "  to confirm New Colors and return to Main Menu."},
          {23, 0, "Press  Esc  to abandon New Colors and return to Main Menu."}}},
        {"mouse setup",
         Start::product,
         "Down Down Down Enter",
         {{3, 0, "Mouse Setup"},
          {5, 0, "Scrivello offers full support of the Microsoft Mouse and compatibles."},
          {8, 0, "Some adjustments can be made to the performance of the mouse."},
          {9, 0, "\"Horizontal Motion Distance\" is the left/right distance the mouse has to"},
          {10, 0, "move before a horizontal movement will be recognized. \"Vertical Motion"},
          {11, 0, "Distance\" is the up/down distance the mouse has to move before a vertical"},
          {12, 0, "movement will be recognized. \"Two Button Depression Time\" is the time"},
          {13, 0, "after either button is pressed before checking for two buttons pressed."},
          {17, 3, "Horizontal Motion Distance (1-500): "},
          {18, 5, "Vertical Motion Distance (1-500): "},
          {19, 4, "Two Button Depression Time (1-36): "},
          {21, 0, "Press F1 for HELP."},
          {22, 0, "Select Mouse Item with " + down + " " + up},
          {23, 0, "Press  " + enter + "  to confirm entry."},
          {24, 0, "Press  Esc  to abandon Mouse Setup and return to Main Menu."}}},
        {"product directory from the menu",
         Start::product,
         "Up Up Enter",
         {{2, 0, "Directory Setup"},
          {4, 0, "The default directory for Scrivello is C:\\KZ\\"},
          {5, 0, "If this is acceptable, press the " + enter + " key now."},
          {6, 0, "You may choose another directory.  For more information on"},
          {7, 0, "the subject of directories, please, consult your DOS manual."},
          {8, 0, "Enter the directory path name that will contain the Scrivello files."},
          {14, 6, "Scrivello Directory: "},
          {22, 0, "Press  " + enter + "  to confirm your directory and return to Main Menu."},
          {23, 0, "Press  Esc  to abandon directory selection and return to Main Menu."}}},
        {"product directory of a first installation",
         Start::diskettes,
         "",
         {{2, 0, "Directory Setup"},
          {14, 6, "Scrivello Directory: "},
          {22, 0, "Press  " + enter + "  to confirm your directory and proceed to the Main Menu."},
          {23, 2, std::string(78, ' ')}}},
        {"typeface directory",
         Start::product,
         "Up Enter",
         {{2, 0, "Typeface Directory Setup"},
          {4, 0, "Enter the directory path specification"},
          {5, 0, "for the Scrivello Typefaces."},
          {8, 0, "For more information on the subject of"},
          {9, 0, "directories, please, consult your DOS manual."},
          {14, 6, "New KZ Typeface Directory: "},
          {21, 0, "Enter the directory path name that will contain the Scrivello Typefaces."},
          {22, 0, "Press  " + enter + "  to confirm your directory and return to Main Menu."},
          {23, 0, "Press  Esc  to abandon directory selection and return to Main Menu."}}},
        {"help on the printer port",
         Start::product,
         "F1",
         {{3, 0, "Help - Printer Port Selection"},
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
          {23, 0, "Press Esc to Exit Help System"}}},
        {"help on the printer interface",
         Start::product,
         "Down F1",
         {{3, 0, "Help - Printer Interface Setup"},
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
          {23, 0, "Press Esc to Exit Help System"}}},
        {"help on the colours",
         Start::product,
         "Down Down F1",
         {{3, 0, "Help - Color Selection"},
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
          {23, 0, "Press Esc to Exit Help System"}}},
        {"help on the mouse",
         Start::product,
         "Down Down Down F1",
         {{3, 0, "Help - Mouse Setup"},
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
          {23, 0, "Press Esc to Exit Help System"}}},
        {"help on the product directory",
         Start::product,
         "Up Up F1",
         {{3, 0, "Help - KZ Directory Selection"},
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
          {23, 0, "Press Esc to Exit Help System"}}},
        {"help on the typeface directory",
         Start::product,
         "Up F1",
         {{3, 0, "Help - KZ Typeface Directory Selection"},
          {5, 0, "Scrivello needs to know where it can find all typeface files."},
          {6, 0, "You may setup a default directory for Scrivello to use."},
          {11, 0, "Scrivello will CREATE and/or use your directory selection."},
          {13, 3, "Example: All Scrivello typeface files on drive B: with no path."},
          {14, 7, "Use: B:\\"},
          {16, 3, "Example: All Scrivello typeface files on drive C: in the utility directory"},
          {17, 7, "Use: C:\\UTILITY"},
          {19, 0, "See your DOS Manual for more information on paths and directories."},
          {23, 0, "Press Esc to Exit Help System"}}},
        {"diskette prompt",
         Start::diskettes,
         "Enter",
         {{12, 0, "Please insert Typeface Disk 1 into drive."},
          {13, 0, "Press any key when ready."}}},
        {"wrong diskette",
         Start::diskettes,
         "Enter Enter",
         {{12, 0, "Please insert Typeface Disk 1 into drive."},
          {13, 0, "That is the wrong diskette."},
          {14, 0, "Continue? (press Y or N): "}}},
        {"installation error",
         Start::diskettes,
         "Enter Enter N",
         {{4, 0, "An error has been reported while expanding the program files (1)."},
          {16, 0, "Press C after having read the above."}}},
        {"disk full",
         Start::fullDisk,
         "Enter",
         {{4, 0, "The disk became full while expanding the program files."},
          {5, 0, "After this program terminates, you will need to free some"},
          {6, 0, "hard disk space.  You may then run this program (KZSETUP) again."},
          {16, 0, "Press C after having read the above instructions."}},
         {"--auto-insert"}},
        {"closing screen after Esc",
         Start::product,
         "Esc",
         {{7, 0, "Returning to DOS"},
          {9, 0, "No changes were made to KZ.EXE"},
          {11, 0, "\x01  Have a nice day!  \x02"}}},
        {"closing screen after a save",
         Start::product,
         "F2",
         {{11, 0, "Your selections have been setup in KZ.EXE"},
          {22, 0, "\x01  Enjoy The Power Of Software!  \x02"}}},
        {"missing product",
         Start::noProduct,
         "",
         {{7, 0, "The file KZ.EXE is not in the current directory."},
          {9, 0, "In order to setup KZ.EXE be sure KZSETUP.EXE and"},
          {10, 0, "KZ.EXE or KZ.PRG, are in the same directory."}}},
        {"files not available",
         Start::brokenProduct,
         "F2",
         {{7, 0, "One or more files was not available for installation."}}},
    };
    return cases;
}

// Runs the program once per case and compares its last logged screen. A mismatch is reported and
// the remaining texts and cases are still checked. How the process exited is not looked at, so a
// case may stop in the middle of a screen.
TEST(ScreenTexts, EveryFixedTextStandsWhereItsScreenPutsIt) {
    for (const ScreenCase& s : screens()) {
        // Names the case in every failure below it; without this the loop would give the same
        // source position for all screens.
        SCOPED_TRACE(std::string(s.name) + ", keys '" + s.keys + "'");
        // A new folder for each case, removed at the end of the pass: the cases that save or
        // install write into it, and the next one must not find their files.
        TempDir root;
        const RunResult r = reach(s, root);
        // Guards last(), which needs at least one screen. Being fatal, it leaves the whole test,
        // so the cases after this one are not run; the program's error output is printed to tell
        // why nothing was shown.
        ASSERT_FALSE(r.screens.empty()) << r.err;
        // The screen standing when the keys ran out. Screens passed on the way are not compared,
        // so each one needs a case of its own that ends there.
        const LoggedScreen& shown = r.last();
        for (const Text& t : s.texts) {
            // Brought to the same form as the logged row, which is UTF-8, so that arrows and the
            // Enter symbol compare as single characters.
            const std::vector<char32_t> want = codePoints(kz::cp437ToUtf8(t.text));
            // Half the length is rounded down. "Scrivello 3.00 Setup" has 20 characters and starts
            // at column 30; "Mouse Setup" has 11 and starts at 40 - 5 = 35. Both use the byte
            // length of the code page 437 text, not of its UTF-8 form.
            const int column = t.column ? t.column : 40 - static_cast<int>(t.text.size() / 2);
            // A copy, because it may be lengthened next. at() turns a row number outside the
            // logged screen into an exception, which fails the test, instead of a read out of
            // bounds.
            std::vector<char32_t> row = codePoints(shown.rows.at(static_cast<size_t>(t.row - 1)));
            // Fills a row that ends early with blanks, so the slice below stays in range and blank
            // cells compare equal whether or not the log kept them. The 78 blanks from column 2
            // need 1 + 78 = 79 cells. Taking the larger size means a longer row is not cut.
            row.resize(std::max(row.size(), static_cast<size_t>(column - 1) + want.size()), U' ');
            // Cuts out exactly as many cells as the text has, from column - 1 on. "Printer Port"
            // at column 3 has 12 characters and is compared with the elements 2 to 13. A text
            // shifted by one column therefore fails even though the words are right.
            const std::vector<char32_t> got(row.begin() + column - 1,
                                            row.begin() + column - 1 +
                                                static_cast<long>(want.size()));
            // The compared vectors print as separate code points, which are hard to read, so the
            // message adds the text and the entire row. A moved text can then be told from a
            // reworded one.
            EXPECT_EQ(got, want) << "row " << t.row << ", column " << column << ": \"" << t.text
                                 << "\"\nthe row reads: "
                                 << shown.rows.at(static_cast<size_t>(t.row - 1));
        }
    }
}

} // namespace
