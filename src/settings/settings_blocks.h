// The blocks the product keeps inside its executables: the settings block of the product
// executable and the path block of its sibling executables, each found after a four-byte
// signature; the search for it and the two low-level accessors of the settings block.
#pragma once

#include <cstdint>
#include <string_view>

#include "driver/setup_context.h"

namespace kz {

// The four bytes that come right before either block.
inline constexpr std::string_view settingsSignature = "\xB7\x7A\x31\x24";

// SettingsBlock: offsets from the first byte after the signature.
struct SettingsBlock {
    static constexpr uint32_t typefaceDirectory = 0; // ShortString of capacity 41
    static constexpr uint32_t programDirectory = 42; // ShortString of capacity 41
    static constexpr uint32_t printerModel = 84;     // 2 bytes, never touched
    static constexpr uint32_t mouseHorizontal = 86;  // 16-bit
    static constexpr uint32_t mouseVertical = 88;    // 16-bit
    static constexpr uint32_t mouseTwoButtonTime = 90;
    static constexpr uint32_t readyValue = 91;
    static constexpr uint32_t serialInit = 92;
    static constexpr uint32_t printerPort = 93; // 16-bit; only the low byte is read
    static constexpr uint32_t timeOut = 95;
    static constexpr uint32_t productDirectory = 96;      // ShortString of capacity 81
    static constexpr uint32_t privateDirectoryMode = 178; // 16-bit, nonzero = private directory
    static constexpr uint32_t colorPairs = 180;           // colour set, then monochrome set at +20
    static constexpr uint32_t monochromePairs = 200;
    static constexpr uint32_t size = 220;

    static constexpr uint32_t directoryCapacity = 41; // typeface and program directory
    static constexpr uint32_t productCapacity = 81;
};

// PathBlock: offsets from the first byte after the signature; read and written whole.
struct PathBlock {
    static constexpr uint32_t programDirectory = 0;
    static constexpr uint32_t typefaceDirectory = 82;
    static constexpr uint32_t productDirectory = 164;
    static constexpr uint32_t size = 248; // the last two bytes are not interpreted
    static constexpr uint32_t capacity = 81;
};

inline constexpr uint32_t defaultSearchBuffer = 65535;

// Position of the first byte of the first occurrence of `pattern` in the file, or -1 when the
// file cannot be opened for reading and writing, a read fails, or there is none. Reads the file
// in pieces of `bufferSize` bytes; an occurrence may span two pieces.
int32_t findSignature(SetupContext& ctx, std::string_view fileName, std::string_view pattern,
                      uint32_t bufferSize = defaultSearchBuffer);
// The same search through a file that is already open, from its start; the file stays open.
// `readError`, when given, receives the error of a read that failed.
int32_t findSignatureIn(SetupContext& ctx, uint16_t handle, std::string_view pattern,
                        uint32_t bufferSize = defaultSearchBuffer, uint16_t* readError = nullptr);

// Reads `count` bytes of settingsFile at `position` into `buffer`; what a failed or short read
// does not reach keeps its former contents.
void readBlockBytes(SetupContext& ctx, uint32_t position, void* buffer, uint32_t count);
// Writes the characters of `text` (cut to 80, without a count byte) into settingsFile at
// `position`. Returns 0, the DOS error number, or 101 when fewer bytes were stored.
uint16_t writeBlockText(SetupContext& ctx, uint32_t position, std::string_view text);

// Stores `text` cut to `capacity` as a count byte and its characters at `field`; the bytes
// behind the counted characters stay as they were.
void putShortString(uint8_t* field, std::string_view text, uint32_t capacity);
// The counted characters of the text at `field`, at most `limit` of them.
std::string_view getShortString(const uint8_t* field, uint32_t limit);

} // namespace kz
