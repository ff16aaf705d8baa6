// Asking for the diskette that holds the next archive volume, and finding it on drive A or B.
#pragma once

#include <cstdint>
#include <string_view>

#include "driver/setup_context.h"
#include "platform/short_string.h"

namespace kz {

// Shows "Please insert <label> into drive." on `row` and waits for a key, then looks for
// `volumeName` on A: and, with a second diskette drive, on B:. Returns with the screen cleared
// and `status` untouched once found (`driveLetter` then names the drive it is on), or with
// `status` 1 when the user declines to go on.
void promptForDiskette(SetupContext& ctx, std::string_view label, std::string_view volumeName,
                       int row, uint16_t& status, ShortString<1>& driveLetter);
// "Continue? (press Y or N): " on row 14; `status` 1 for N, 0 for Y.
void askToContinue(SetupContext& ctx, uint16_t& status);
bool hasSecondFloppy(SetupContext& ctx);

} // namespace kz
