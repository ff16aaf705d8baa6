// Serial protocol: the serial initialisation byte edited field by field in four columns.
#include <string>

#include "screens/console_kit.h"
#include "screens/help_pages.h"
#include "settings/printer_interface.h"

namespace kz {

namespace {

constexpr HelpTopic kSerialHelp = 15;
constexpr int kNameRow = 11, kFirstValueRow = 13;

// The field tables from here on share one index with ctx.serialField: 0 baud, 1 parity, 2 data
// bits, 3 stop bits. Their order must stay the same.
constexpr int serialColumns[4] = {10, 26, 41, 57};
constexpr std::string_view serialFieldNames[4] = {"Baud", "Parity", "Databits", "Stopbits"};
constexpr uint8_t serialMasks[4] = {0xE0, 0x18, 0x03, 0x04};
// Apart from data bits, each step is the lowest bit of its mask, so adding it moves the field on
// by one code.
constexpr uint8_t serialSteps[4] = {0x20, 0x08, 0x00, 0x04}; // data bits switch, see below
constexpr uint8_t kParityBits = 0x18;

// The labels are shown one per row; the parity row of a value is its row in this list, which
// the fourth entry never reaches.
constexpr std::string_view parityLabels[4] = {"None", "Odd ", "Even", "Even"};
constexpr std::string_view dataBitsLabels[2] = {"7   ", "8   "};
constexpr std::string_view stopBitsLabels[2] = {"1   ", "2   "};

// The lists differ in length, so each goes with its count. Parity gives 3, which keeps its fourth
// label off the screen.
struct FieldLabels {
    const std::string_view* labels;
    int count;
};
constexpr FieldLabels fieldLabels[4] = {
    {baudLabels, 8}, {parityLabels, 3}, {dataBitsLabels, 2}, {stopBitsLabels, 2}};

// Row of the field's present value, counted from the first value row.
int valueIndex(uint8_t b, int field) {
    switch (field) {
    case 0: return b >> 5;
    case 1: return ((b >> 3) & 3) >= 2 ? 2 : (b >> 3) & 3; // codes 10 and 11 share the Even row
    // Bit 0 alone tells the two apart: 0x03 gives row 1 for 8 bits, 0x02 gives row 0 for 7.
    case 2: return b & 0x01;
    default: return (b >> 2) & 1;
    }
}

void writeFieldName(SetupContext& ctx, int field, uint16_t color) {
    writeItemInColor(ctx, serialColumns[field], kNameRow, serialFieldNames[field], color);
}

// The row comes from the present byte, so a highlight has to be removed before serialInit changes.
void writeFieldValue(SetupContext& ctx, int field, uint16_t color) {
    int i = valueIndex(ctx.settings.serialInit, field);
    writeItemInColor(ctx, serialColumns[field], kFirstValueRow + i, fieldLabels[field].labels[i],
                     color);
}

void drawSerialScreen(SetupContext& ctx) {
    clearScreen(ctx);
    hideCursor(ctx);
    drawFrame(ctx, 1);
    writeCenteredLines(
        ctx,
        {{2, "Serial Protocol Selection"},
         {4, "Scrivello will initialize your serial port protocol parameters whenever"},
         {5, "the port is \"reset\".  Scrivello is packaged with a standard protocol:"},
         {6, "9600 baud, No Parity, 8 Data Bits, and 1 Stop Bit (9600,N,8,1,P)"},
         {8, "Select parameter with  \x1A or \x1B  and select new value with  \x19 or \x18"},
         {23, "Press  " + ctx.enterSymbol.str() + "  to confirm your serial protocol selections."},
         {24, "Press  Esc  to abandon your Selection and return to Main Menu."}});
    for (int f = 0; f < 4; ++f) {
        writeAt(ctx, serialColumns[f], kNameRow, serialFieldNames[f]);
        for (int i = 0; i < fieldLabels[f].count; ++i)
            writeAt(ctx, serialColumns[f], kFirstValueRow + i, fieldLabels[f].labels[i]);
    }
    writeAt(ctx, 20, 21, "Serial Protocol Parameters: ");
}

} // namespace

// Parity from 0xE3 going down: 0xEB is odd, the next step reaches code 10 and is turned into 0xFB,
// even, and one more returns to 0xE3, none. The code 10 check runs for each field, so a byte that
// arrives with that code loses it on the first step anywhere.
uint8_t steppedSerialInit(uint8_t b, int field, bool down) {
    if (field == 2) {
        // Data bits have two values, so both directions just switch: 0xE3 becomes 0xE2 and then
        // 0xE3 again.
        b = (b & 0x01) ? static_cast<uint8_t>((b & ~0x03) | 0x02) : static_cast<uint8_t>(b | 0x03);
    } else {
        uint8_t mask = serialMasks[field], step = serialSteps[field];
        // The sum may run out of the field or the byte; the mask drops the carry and the other
        // bits come from the old byte. Baud down from 0xE3 gives 0x103, cut to 0x03, so 9600 wraps
        // to 110.
        uint8_t moved = static_cast<uint8_t>(down ? b + step : b - step);
        b = static_cast<uint8_t>((moved & mask) | (b & ~mask));
    }
    // Parity code 10 is never left standing: it becomes even going down, odd going up.
    if ((b & kParityBits) == 0x10)
        b = static_cast<uint8_t>((b & ~kParityBits) | (down ? 0x18 : 0x08));
    return b;
}

void editSerialProtocol(SetupContext& ctx) {
    SetupSettings& s = ctx.settings;
    drawSerialScreen(ctx);
    const uint8_t onEntry = s.serialInit;
    do {
        // Baud labels have three or four characters, so one blank is enough to wipe the tail of a
        // longer text.
        writeAt(ctx, 48, 21, serialText(s.serialInit).str() + " ");
        writeFieldName(ctx, ctx.serialField, ctx.selectColor);
        for (int f = 0; f < 4; ++f)
            writeFieldValue(ctx, f, ctx.selectColor);
        readKey(ctx);
        // Name and value go back to normal before the switch, because it may change the field or
        // the byte and the old highlight would then stay behind.
        writeFieldName(ctx, ctx.serialField, ctx.normalColor);
        writeFieldValue(ctx, ctx.serialField, ctx.normalColor);
        showHelpOnF1(ctx, kSerialHelp);
        switch (ctx.lastKey) {
        case keyLeft: ctx.serialField = ctx.serialField == 0 ? 3 : ctx.serialField - 1; break;
        case keyRight: ctx.serialField = ctx.serialField == 3 ? 0 : ctx.serialField + 1; break;
        case keyDown: s.serialInit = steppedSerialInit(s.serialInit, ctx.serialField, true); break;
        case keyUp: s.serialInit = steppedSerialInit(s.serialInit, ctx.serialField, false); break;
        default: break;
        }
    } while (ctx.lastKey != keyEsc && ctx.lastKey != keyEnter);
    if (ctx.lastKey == keyEnter) {
        // composeInterfaceText adds the serial part only when this flag is set, so it comes first.
        s.serialChanged = 1;
        composeInterfaceText(ctx);
    } else {
        // The loop ends only on Enter or Esc, so this is Esc, and it undoes steps already made in
        // the settings.
        s.serialInit = onEntry;
    }
}

} // namespace kz
