/*
 * Drives the Interface item's screens with scripted keys and checks what they leave on the text
 * screen and in the SetupContext. The first two tests need no keys: serialText turns the serial
 * byte into text, and composeInterfaceText builds the item's new text from the settings whose
 * changed flags are set. The others set menuItem to 2, which is also the index into newText and
 * itemChanged, and call an editor that reads keys until one ends it. The context outlives the
 * call, so the result, and a second visit, can be checked on the same machine.
 */
#include <gtest/gtest.h>

#include <functional>

#include "screens/console_kit.h"
#include "settings/printer_interface.h"
#include "settings/setup_settings.h"
#include "support/key_recorder.h"
#include "support/test_machine.h"

using namespace kz;

namespace {

// The top three bits give the baud rate, the next two the parity, bit 2 the stop bits and bit 0
// the data bits. So 5F is 010 11 1 11: 300 baud, even, 2 stop bits, 8 data bits.
TEST(SerialText, NamesEachFieldOfTheByte) {
    const std::pair<uint8_t, const char*> cases[] = {
        {0xE3, "9600,N,8,1,P"}, {0x00, "110,N,7,1,P"},  {0x5F, "300,E,8,2,P"},
        {0x83, "1200,N,8,1,P"}, {0x10, "110,N,7,1,P"}, // parity code 10 reads as none
        {0xEB, "9600,O,8,1,P"}, {0x02, "110,N,7,1,P"}, // bit 1 alone is not looked at
        {0xA5, "2400,N,8,2,P"}, {0xDB, "4800,E,8,1,P"},
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ(serialText(value).str(), text) << "byte " << int(value);
}

// The parallel flag brings in the ready value, as two lowercase hex digits and h, and the decimal
// time-out; the serial flag brings in the serial text. The comma and two spaces between them
// appear only when both parts do.
TEST(InterfaceText, ComposedFromTheConfirmedValues) {
    struct Case {
        uint8_t parallel, serial;
        uint16_t ready, timeOut;
        const char* text;
    };
    const Case cases[] = {
        {1, 1, 0x90, 1, "Rdy=90h,1,  9600,N,8,1,P"},
        {0, 1, 0x90, 1, "9600,N,8,1,P"},
        {1, 0, 0x90, 1, "Rdy=90h,1"},
        {1, 0, 0xFF, 20, "Rdy=ffh,20"},
        {1, 1, 0x0A, 255, "Rdy=0ah,255,  9600,N,8,1,P"},
        {0, 0, 0x90, 1, ""},
    };
    for (const auto& t : cases) {
        kztest::TestMachine m;
        SetupContext& ctx = m.ctx();
        ctx.menuItem = 2;
        useNormalColors(ctx);
        ctx.settings.parallelChanged = t.parallel;
        ctx.settings.serialChanged = t.serial;
        ctx.settings.readyValue = t.ready;
        ctx.settings.timeOut = t.timeOut;
        ctx.settings.serialInit = 0xE3;
        composeInterfaceText(ctx);
        EXPECT_EQ(ctx.settings.newText[2].str(), t.text) << "expected " << t.text;
        // The item is marked as changed even when neither flag is set and the text comes out
        // empty.
        EXPECT_EQ(ctx.settings.itemChanged[2], 1) << "expected " << t.text;
    }
}

// Text positions from find count from 0, while rows and the columns of charAt and attrAt count
// from 1. The two line characters at rows 16 and 20 belong to the rules above and below the
// choices on rows 17 to 19.
TEST(PrinterInterface, WarningPageAndChoices) {
    kztest::TestMachine m("Esc");
    SetupContext& ctx = m.ctx();
    ctx.menuItem = 2;
    useNormalColors(ctx);
    editPrinterInterface(ctx);
    EXPECT_EQ(m.screen().rowText(2).find("Printer Interface Setup"), 28u); // 23 wide, at column 29
    EXPECT_NE(m.row(9).find("condition, \"Printer Not Ready\", when your printer is ready"),
              std::string::npos);
    EXPECT_EQ(m.screen().rowText(22).find("Select item to setup with \x19 \x18"), 25u); // 29 wide
    EXPECT_EQ(m.screen().rowText(23).find("Press  \x11\xC4\xD9  to confirm and continue"), 12u);
    EXPECT_EQ(m.screen().charAt(1, 16), 0xC3);
    EXPECT_EQ(m.screen().charAt(80, 20), 0xB4);
    EXPECT_EQ(m.screen().rowText(17).find("Parallel Ready Value"), 29u);
    EXPECT_EQ(m.screen().attrAt(30, 17), 0x70); // the choice highlighted when Esc was read
    EXPECT_EQ(m.screen().attrAt(30, 18), 0x0F);
    EXPECT_FALSE(m.screen().cursorVisible());
    EXPECT_EQ(ctx.settings.itemChanged[2], 0);
}

// Up and Left step back, Down and Right step forward, and the three choices wrap: Up from 0 gives
// 2, and three Downs come back to 0. Keys with no meaning here, such as x, Tab and F2, leave the
// choice alone.
TEST(PrinterInterface, ChoiceMovesAroundAndIsKeptBetweenVisits) {
    struct Case {
        const char* keys;
        uint16_t choice;
    };
    const Case cases[] = {
        {"Up Esc", 2},    {"Left Esc", 2},           {"Down Esc", 1},     {"Right Right Esc", 2},
        {"Up Up Esc", 1}, {"Down Down Down Esc", 0}, {"x Tab F2 Esc", 0},
    };
    for (const auto& t : cases) {
        kztest::TestMachine m(t.keys);
        SetupContext& ctx = m.ctx();
        ctx.menuItem = 2;
        useNormalColors(ctx);
        editPrinterInterface(ctx);
        EXPECT_EQ(ctx.interfaceChoice, t.choice) << "keys: " << t.keys;
        // Choices 0 to 2 lie on rows 17 to 19.
        int row = 17 + t.choice;
        EXPECT_EQ(m.screen().attrAt(40, row), 0x70) << "keys: " << t.keys;
        for (int other = 17; other <= 19; ++other)
            if (other != row) {
                EXPECT_EQ(m.screen().attrAt(40, other), 0x0F) << "keys: " << t.keys;
            }
        // The next visit opens on the same choice.
        m.setKeys("Esc");
        // This must be the same context, since interfaceChoice is kept there and a new machine
        // would start at 0 again.
        editPrinterInterface(ctx);
        EXPECT_EQ(m.screen().attrAt(40, row), 0x70) << "keys: " << t.keys;
    }
}

// Choice 0 opens the ready value, 1 the time-out and 2 the serial protocol, which Up reaches by
// wrapping. The editor's title is still on the screen after the return because the choice screen
// is not drawn again.
TEST(PrinterInterface, EnterOpensTheChosenEditorAndReturnsFromIt) {
    struct Case {
        const char* keys;
        int titleRow;
        const char* title;
    };
    const Case cases[] = {
        {"Enter Esc", 3, "Parallel Port Status Selection"},
        {"Down Enter Esc", 3, "Parallel Port Time-out Setup"},
        {"Up Enter Esc", 2, "Serial Protocol Selection"},
    };
    for (const auto& t : cases) {
        kztest::TestMachine m(t.keys);
        SetupContext& ctx = m.ctx();
        ctx.menuItem = 2;
        useNormalColors(ctx);
        editPrinterInterface(ctx); // one Esc in the editor is the end of the whole item
        EXPECT_NE(m.row(t.titleRow).find(t.title), std::string::npos) << "keys: " << t.keys;
        EXPECT_EQ(ctx.settings.itemChanged[2], 0) << "keys: " << t.keys;
        // "Same" is the text that stands while nothing has been confirmed.
        EXPECT_EQ(ctx.settings.newText[2].str(), "Same") << "keys: " << t.keys;
    }
}

// F1 on each screen of the printer interface shows its help page and gives back the screen as
// it was, and the editing goes on from where it was.
TEST(PrinterInterface, HelpOnEachScreenRestoresItAndEditingGoesOn) {
    // The keys are chosen so that a lost state gives another result. In the first case Down
    // selects choice 1 before the help page and the second Down must reach 2; starting over from 0
    // would end at 1.
    struct Case {
        const char* screen;
        const char* keys;
        void (*edit)(SetupContext&);
        std::function<void(SetupContext&)> prepare;
        std::function<void(const SetupContext&)> check;
    } cases[] = {
        {"interface choice", "Down F1 Esc Down Esc", editPrinterInterface, [](SetupContext&) {},
         [](const SetupContext& ctx) { EXPECT_EQ(ctx.interfaceChoice, 2); }},
        {"ready value", "@lpt1=18 F1 Esc Tab @lpt1=98 Enter", editReadyValue, [](SetupContext&) {},
         [](const SetupContext& ctx) { EXPECT_EQ(ctx.settings.readyValue, 0x98); }},
        {"time-out", "F1 Esc \"1\" F1 Esc \"7\" Enter", editTimeOut,
         [](SetupContext& ctx) { ctx.settings.timeOut = 1; },
         // the 1 typed before the second F1 is gone
         [](const SetupContext& ctx) { EXPECT_EQ(ctx.settings.timeOut, 7); }},
    };
    for (const Case& c : cases) {
        // The check functions add no message of their own, so this trace is what names the screen
        // in their failures.
        SCOPED_TRACE(c.screen);
        kztest::TestMachine m;
        SetupContext& ctx = m.ctx();
        ctx.menuItem = 2;
        useNormalColors(ctx);
        c.prepare(ctx);
        // The recorder supplies the keys, so it has to be set up before the editor runs; rec is
        // then filled during the call.
        auto& rec = kztest::recordKeys(m, c.keys);
        c.edit(ctx);
        EXPECT_TRUE(kztest::helpPageRestored(rec, "Help - Printer Interface Setup"));
        c.check(ctx);
    }
}

} // namespace
