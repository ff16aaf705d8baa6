// The two installation sequences and the step that finishes a save.
#pragma once

#include "driver/setup_context.h"

namespace kz {

// Both return with the new product directory current, or end the program after a failure screen.
void installFromArchives(SetupContext& ctx);
void installWorkstationCopy(SetupContext& ctx);

// Directories, profile and the start-up batch file after a successful save.
void finishSave(SetupContext& ctx);

} // namespace kz
