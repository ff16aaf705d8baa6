// Placeholders until the item editors land.
#include "screens/setup_editors.h"
#include "settings/setup_settings.h"

namespace kz {

void editPrinterInterface(SetupContext&) {}
void editScreenColors(SetupContext&) {}
void editMouseSettings(SetupContext&) {}

} // namespace kz
