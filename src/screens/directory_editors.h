// The product and typeface directory screens (main menu items 5 and 6; the product screen
// also asks for the target directory of a first installation).
#pragma once

#include "driver/setup_context.h"
#include "screens/setup_editors.h"

namespace kz {

// The fixed texts of the typeface directory screen.
void drawTypefaceDirectoryScreen(SetupContext& ctx);

} // namespace kz
