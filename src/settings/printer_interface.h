// Main menu item 2: the Printer Interface Setup screen, its three editors (parallel ready
// value, parallel time-out, serial protocol) and the item's NEW SETTINGS text.
#pragma once

#include <cstdint>
#include <string_view>

#include "driver/setup_context.h"
#include "platform/short_string.h"

namespace kz {

// By baud code, bits 7-5 of the serial initialisation byte.
inline constexpr std::string_view baudLabels[8] = {"110",  "150",  "300",  "600",
                                                   "1200", "2400", "4800", "9600"};
// By parity code, bits 4-3; code 2 reads as no parity, as the BIOS takes it.
inline constexpr std::string_view parityLetters[4] = {"N", "O", "N", "E"};

// Interface text of a serial initialisation byte, for example 9600,N,8,1,P.
ShortString<30> serialText(uint8_t value);
// Marks item menuItem changed and rebuilds item 2's NEW SETTINGS text from the confirmed values.
void composeInterfaceText(SetupContext& ctx);

// The printer number the parallel editors ask the BIOS about: the selected Lpt port, or Lpt1
// when a serial port is selected.
inline int printerNumber(const SetupContext& ctx) {
    return ctx.settings.printerPort < 3 ? ctx.settings.printerPort : 0;
}

void editReadyValue(SetupContext& ctx);
void editTimeOut(SetupContext& ctx);
void editSerialProtocol(SetupContext& ctx);

// The serial initialisation byte after Down (down = true) or Up on field 0 baud, 1 parity,
// 2 data bits or 3 stop bits.
uint8_t steppedSerialInit(uint8_t value, int field, bool down);

} // namespace kz
