// Main menu item 3: the product's six screen colour categories, edited for the kind of screen
// the setup runs on.
#pragma once

#include <cstdint>

#include "driver/setup_context.h"

namespace kz {

// The fixed texts of the colour screen.
void drawColorScreen(SetupContext& ctx);

// An attribute after Space (space = true) or Backspace, in foreground or background mode, on a
// colour or a monochrome screen. The blink rule is applied by the editor afterwards.
uint8_t steppedColor(uint8_t attribute, bool mono, bool background, bool space);

} // namespace kz
