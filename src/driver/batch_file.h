// The start-up batch file "c:\kz.bat": changes to the product directory and starts the product.
#pragma once

#include <string_view>

#include "driver/setup_context.h"

namespace kz {

// Replaces "c:\kz.bat" with the five lines for the product directory (a text ending with a
// backslash). Reports nothing: without a writable drive C: there is simply no batch file. A
// directory holding a control character (below 20h, or 7Fh) writes none and leaves the one
// there as it was.
void writeBatchFile(SetupContext& ctx, std::string_view productDirectory);

} // namespace kz
