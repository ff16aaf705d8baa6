// Loading and writing back the settings: the pieces of loadSettings and commitSettings that the
// editors and the tests reach directly.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "driver/setup_context.h"
#include "platform/short_string.h"
#include "settings/settings_blocks.h"

namespace kz {

// By printer port number.
inline constexpr std::string_view portLabels[5] = {"Lpt1", "Lpt2", "Lpt3", "Com1", "Com2"};
inline constexpr uint16_t portCount = 5;

// The label of a port; a stored number that names no port shows as its byte in hexadecimal
// ("07h"), so that it is seen as what it is and never taken for one of the five.
ShortString<4> portLabel(uint16_t port);

// The drive and directory of the running setup program, with its trailing backslash.
std::string ownDirectory(SetupContext& ctx);

// One sibling executable's path block, read and brought up to date in memory.
struct PathBlockUpdate {
    std::string fileName;
    uint32_t position = 0;
    uint8_t bytes[PathBlock::size] = {};
};

// Finds, reads and updates in memory the path block of `fileName` (in the network variant with
// useMasterName its last character becomes "$"), after checking the file can be written. False
// when the file is missing, not writable, without the signature or shorter than its block.
bool preparePathBlock(SetupContext& ctx, std::string_view fileName, bool useMasterName,
                      PathBlockUpdate& update);
// Writes a prepared block back; false when the file cannot be opened or the write falls short.
bool writePathBlock(SetupContext& ctx, const PathBlockUpdate& update);
// Both steps for one file.
bool updatePathBlock(SetupContext& ctx, std::string_view fileName, bool useMasterName);

// Writes private-directory mode and every changed item into the open settingsFile at the
// positions found by loadSettings. Stops at the first write that fails and returns its status
// (0 when all were written).
uint16_t writeChangedItems(SetupContext& ctx);

} // namespace kz
