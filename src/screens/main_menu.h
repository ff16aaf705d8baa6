// The main menu: one row per setup item with its current and new setting.
#pragma once

#include "driver/setup_context.h"

namespace kz {

void drawMainMenu(SetupContext& ctx);
// Returns with SetupState 1 (Esc) or 2 (F2).
void runMainMenu(SetupContext& ctx);
void openMenuItem(SetupContext& ctx);

} // namespace kz
