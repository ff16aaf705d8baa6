// The product's settings: the blocks inside its executables, loading them into SetupSettings,
// writing the changed items back, and the printer port and printer interface editors.
#pragma once

#include "driver/setup_context.h"
#include "settings/settings_model.h"

namespace kz {

// Fills SetupSettings from the product executable; SetupState 6 when it cannot.
void loadSettings(SetupContext& ctx);
// Writes the path blocks of the sibling executables and the changed items; SetupState 6 or 7
// when a file is missing or was not updated.
void commitSettings(SetupContext& ctx);

// Main menu item 1.
void editPrinterPort(SetupContext& ctx);
// Main menu item 2 and its three editors.
void editPrinterInterface(SetupContext& ctx);

} // namespace kz
