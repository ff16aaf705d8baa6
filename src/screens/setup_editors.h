// Editors of main menu items 3 to 6.
#pragma once

#include <cstdint>

#include "driver/setup_context.h"

namespace kz {

void editScreenColors(SetupContext& ctx);
void editMouseSettings(SetupContext& ctx);
// fromMenu 1 from the main menu, 0 during the first installation.
void editProductDirectory(SetupContext& ctx, uint8_t fromMenu);
void editTypefaceDirectory(SetupContext& ctx);

} // namespace kz
