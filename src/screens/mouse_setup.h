// Main menu item 4: the three mouse values, one confirmed entry per visit.
#pragma once

#include "driver/setup_context.h"

namespace kz {

// The fixed texts of the mouse screen.
void drawMouseScreen(SetupContext& ctx);
// The value of line 1-3 followed by blanks, cut to `width` characters, at column 39 of row
// line + 16, in the current colours.
void showMouseValue(SetupContext& ctx, int line, int width);

} // namespace kz
