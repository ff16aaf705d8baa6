/*
 * Runs the port screen of item 1 on a machine with one parallel and one serial port, and checks
 * the recorded screens and the resulting settings. PortScreen loads a port number into the
 * context, and its run method records a key script while editPrinterPort handles it. Numbers 0 to
 * 2 stand for Lpt1 to Lpt3, and 3 and 4 for Com1 and Com2. The recorder keeps the screen as it was
 * when each key was read, so screens[i] shows the effect of the i keys before it.
 */
#include <gtest/gtest.h>

#include "screens/console_kit.h"
#include "settings/settings_store.h"
#include "settings/setup_settings.h"
#include "support/key_recorder.h"
#include "support/test_machine.h"

using namespace kz;

namespace {

// One parallel and one serial port: Lpt1 and Com1.
MachineProfile oneOfEach() {
    MachineProfile p;
    // These are the usual I/O base addresses of the first parallel and the first serial port; 0
    // marks a port the machine lacks.
    p.lptPorts[0] = 0x378, p.lptPorts[1] = 0, p.lptPorts[2] = 0;
    p.comPorts[0] = 0x3F8, p.comPorts[1] = 0, p.comPorts[2] = 0, p.comPorts[3] = 0;
    return p;
}

// A machine on the port screen of item 1, loaded with `port`.
struct PortScreen {
    explicit PortScreen(uint16_t port = 0) : m("", oneOfEach()) {
        ctx().menuItem = 1;
        ctx().settings.printerPort = port;
        ctx().settings.currentText[1] = portLabel(port);
        useNormalColors(ctx());
    }
    SetupContext& ctx() { return m.ctx(); }
    // Can be called again on the same object: the settings carry over from the last call, and the
    // screens returned begin with the new script.
    kztest::RecordedKeys& run(const std::string& keys) {
        auto& rec = kztest::recordKeys(m, keys);
        editPrinterPort(ctx());
        return rec;
    }
    kztest::TestMachine m;
};

std::string cells(const kztest::RecordedKeys::Screen& s, int column, int row, int width) {
    std::string out;
    // A cell takes two bytes, the character and then its attribute, with 80 cells to a row; column
    // and row count from 1. Column 55 of row 14 is therefore at 2 * (80 * 13 + 54) = 2188.
    for (int c = column; c < column + width; ++c)
        out += static_cast<char>(s[2 * (80 * (row - 1) + (c - 1))]);
    return out;
}

// Port 3 is Com1. With no step made before Esc, the current and the selected port show the same
// name.
TEST(PrinterPort, ScreenTexts) {
    PortScreen p(3);
    p.run("Esc");
    kztest::TestMachine& m = p.m;
    EXPECT_EQ(m.screen().rowText(3).find("Printer Port Selection"), 28u);
    EXPECT_EQ(m.screen().rowText(13).find("Current Port"), 16u);
    EXPECT_EQ(m.screen().rowText(13).find("Selected Port"), 49u);
    EXPECT_EQ(m.screen().rowText(14).substr(20, 4), "Com1");
    EXPECT_EQ(m.screen().rowText(14).substr(54, 4), "Com1");
    EXPECT_NE(m.row(7).find("parallel printer port (LPT1:).  However, this value may be"),
              std::string::npos);
    EXPECT_EQ(m.screen().rowText(21).find("Control port selection with  SpaceBar  and  BackSpace"),
              13u);
    EXPECT_EQ(m.screen().rowText(22).find("Press  \x11\xC4\xD9  to confirm port selection"), 8u);
    EXPECT_EQ(m.screen().rowText(23).find("Press  Esc  to abandon port selection"), 8u);
    EXPECT_EQ(m.screen().charAt(1, 1), 0xDA);
    EXPECT_FALSE(m.screen().cursorVisible());
}

TEST(PrinterPort, SpaceStepsThroughThePortsAndNamesTheMissingOnes) {
    PortScreen p(0);
    auto& rec = p.run("Space Space Space Space Space Esc");
    struct Step {
        const char* selected;
        const char* message;
    };
    const Step steps[] = {
        {"Lpt1", ""}, // nothing is said before the first key
        {"Lpt2", "This Computer Does Not Have Lpt2"},
        {"Lpt3", "This Computer Does Not Have Lpt3"},
        {"Com1", ""},
        {"Com2", "This Computer Does Not Have Com2"},
        {"Lpt1", ""},
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        EXPECT_EQ(cells(rec.screens[i], 55, 14, 4), steps[i].selected) << "before key " << i;
        // The message field is 35 cells wide and is compared with its padding, so an old message
        // left standing under Com1 would fail. A text in the table must not exceed 35 characters,
        // or the unsigned subtraction below wraps.
        std::string message = steps[i].message;
        EXPECT_EQ(cells(rec.screens[i], 42, 15, 35),
                  message + std::string(35 - message.size(), ' '))
            << "before key " << i;
    }
}

// Enter marks the item as changed even if the port is the one loaded, as with 2, while Esc puts
// the loaded number back. Backspace from 0 wraps to 4, and Space from 4 to 0.
TEST(PrinterPort, KeysAndTheirOutcome) {
    struct Case {
        uint16_t loaded;
        const char* keys;
        uint16_t port;    // printerPort afterwards
        uint8_t changed;  // itemChanged[1]
        const char* text; // newText[1]
    };
    const Case cases[] = {
        {0, "Backspace Enter", 4, 1, "Com2"},
        {0, "Space Enter", 1, 1, "Lpt2"}, // a port the computer lacks is still accepted
        {4, "Space Enter", 0, 1, "Lpt1"},
        {2, "Enter", 2, 1, "Lpt3"},
        {0, "Space Space Space Esc", 0, 0, "Same"},
        {0, "x F2 Tab Up Enter", 0, 1, "Lpt1"},
        // A stored number that names no port: stepping goes to Lpt1; it is kept otherwise.
        {7, "Space Enter", 0, 1, "Lpt1"},
        {7, "Backspace Enter", 0, 1, "Lpt1"},
        {7, "Space Space Esc", 7, 0, "Same"},
        {7, "Enter", 7, 0, "Same"},
    };
    for (const Case& t : cases) {
        PortScreen p(t.loaded);
        p.run(t.keys);
        const SetupSettings& s = p.ctx().settings;
        EXPECT_EQ(s.printerPort, t.port) << t.loaded << ": " << t.keys;
        EXPECT_EQ(s.itemChanged[1], t.changed) << t.loaded << ": " << t.keys;
        EXPECT_EQ(s.newText[1].str(), t.text) << t.loaded << ": " << t.keys;
    }
}

// The number is written in hex, C8 as "c8h", in the same four cells as a port name. A step from it
// selects Lpt1, which this machine has, so the message field stays blank.
TEST(PrinterPort, AnUnknownPortIsShownAsItsNumber) {
    PortScreen p(0xC8);
    auto& rec = p.run("Space Esc");
    EXPECT_EQ(cells(rec.screens[0], 21, 14, 4), "c8h ");
    EXPECT_EQ(cells(rec.screens[0], 55, 14, 4), "c8h ");
    EXPECT_EQ(cells(rec.screens[1], 55, 14, 4), "Lpt1");
    EXPECT_EQ(cells(rec.screens[1], 42, 15, 35), std::string(35, ' '));
}

// Esc on the second visit goes back to the 3 confirmed on the first, not to the 0 loaded at the
// start, and the new text stays "Com1" instead of returning to "Same".
TEST(PrinterPort, ASecondVisitStartsFromTheConfirmedPort) {
    PortScreen p(0);
    p.run("Space Space Space Enter"); // Com1 confirmed
    auto& rec = p.run("Space Esc");   // Com2, then abandoned
    EXPECT_EQ(cells(rec.screens[0], 55, 14, 4), "Com1");
    EXPECT_EQ(p.ctx().settings.printerPort, 3);
    EXPECT_EQ(p.ctx().settings.newText[1].str(), "Com1");
}

TEST(PrinterPort, HelpPageRestoresTheScreenAndThePort) {
    PortScreen p(0);
    // Space selects Lpt2 before the help page opens, so port 0 at the end shows that the Enter
    // read after F1 did not confirm the selection.
    auto& rec = p.run("Space F1 Enter Esc Esc");
    auto visit = kztest::firstHelpVisit(rec);
    ASSERT_TRUE(visit.pageShown);
    EXPECT_TRUE(visit.restored);
    // Screen 2 was taken as the third key was read, just after F1.
    EXPECT_EQ(cells(rec.screens[2], 26, 3, 29), "Help - Printer Port Selection");
    EXPECT_EQ(p.ctx().settings.printerPort, 0) << "Esc on the port screen";
}

} // namespace
