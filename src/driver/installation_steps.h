// The steps of the two installation sequences, for the sequences themselves and their tests.
#pragma once

#include <cstdint>
#include <string>

#include "driver/setup_context.h"

namespace kz {

// One ArchiveExpander over the program archive: every member into targetDirectory, the
// diskettes asked for by their labels; `status` receives its outcome.
void runExpander(SetupContext& ctx, uint16_t& status);
// Deletes the network files (single user) or sets the program executables aside under names
// ending in "$" (network master copy), in the current directory.
void removeVariantFiles(SetupContext& ctx);
// The disk-full screen for 101, the error screen with the number otherwise; until C is pressed.
void showExpansionFailure(SetupContext& ctx, uint16_t status);
// What a failure screen's number means, for the line after the run ("status 3: a directory not
// found ..."); `expanding` when the expander set it (its numbers also stand for explode's).
std::string installStatusMeaning(uint16_t status, bool expanding);
// Reads keys until the character of lastKey is C or c.
void waitForKeyC(SetupContext& ctx);

} // namespace kz
