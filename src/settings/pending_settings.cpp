// Placeholders until the settings store lands.
#include "screens/help_pages.h"
#include "screens/main_menu.h"
#include "settings/setup_settings.h"

namespace kz {

// Sets only the state; ctx.settings keeps what it held before the call.
void loadSettings(SetupContext& ctx) {
    ctx.state = stateProductMissing;
}
void commitSettings(SetupContext&) {}
void editPrinterPort(SetupContext&) {}
void drawMainMenu(SetupContext&) {}
// Ends at once as abandoned, without waiting for a key.
void runMainMenu(SetupContext& ctx) {
    ctx.state = stateAbandoned;
}
void openMenuItem(SetupContext&) {}
void showHelpOnF1(SetupContext&, HelpTopic) {}

} // namespace kz
