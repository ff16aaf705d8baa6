// Placeholders until the installation sequences land.
#include "driver/installation.h"
#include "screens/setup_editors.h"

namespace kz {

void installFromArchives(SetupContext&) {}
void installWorkstationCopy(SetupContext&) {}

} // namespace kz
