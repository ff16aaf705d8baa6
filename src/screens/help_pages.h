// Help pages: F1 in any key loop covers the screen with a page until Esc, then restores it.
#pragma once

#include <cstdint>

#include "driver/setup_context.h"

namespace kz {

using HelpTopic = uint8_t;

// Does nothing unless lastKey is F1; after the page lastKey is F1 again.
void showHelpOnF1(SetupContext& ctx, HelpTopic topic);

} // namespace kz
