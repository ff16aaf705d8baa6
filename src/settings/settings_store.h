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

// A file held open from the check of what it holds to the write into it, so that the bytes
// written go into the file that was checked even when its name is given to another file
// meanwhile. Closed when it ends.
class HeldFile {
  public:
    HeldFile() = default;
    HeldFile(DosServices& dos, uint16_t handle) : dos_(&dos), handle_(handle) {}
    HeldFile(HeldFile&& other) noexcept : dos_(other.dos_), handle_(other.handle_) {
        other.handle_ = 0;
    }
    HeldFile& operator=(HeldFile&& other) noexcept;
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;
    ~HeldFile() { close(); }

    uint16_t handle() const { return handle_; }
    // The close's DOS error; 0 when nothing was open.
    uint16_t close();

  private:
    DosServices* dos_ = nullptr;
    uint16_t handle_ = 0;
};

// One sibling executable's path block, read and brought up to date in memory, with its file
// held open for the write.
struct PathBlockUpdate {
    std::string fileName;
    uint32_t position = 0;
    uint8_t bytes[PathBlock::size] = {};
    HeldFile file;
};

// Opens for reading and writing, searches, reads and updates in memory the path block of
// `fileName` (in the network variant with useMasterName its last character becomes "$"). False
// when the file is missing, not writable, without the signature or shorter than its block.
bool preparePathBlock(SetupContext& ctx, std::string_view fileName, bool useMasterName,
                      PathBlockUpdate& update);
// Writes a prepared block back into its held file and closes it; false when the write falls
// short or the close fails.
bool writePathBlock(SetupContext& ctx, PathBlockUpdate& update);
// Both steps for one file.
bool updatePathBlock(SetupContext& ctx, std::string_view fileName, bool useMasterName);

// Writes private-directory mode and every changed item into the open settingsFile at the
// positions found by loadSettings. Stops at the first write that fails and returns its status
// (0 when all were written).
uint16_t writeChangedItems(SetupContext& ctx);

} // namespace kz
