// Small file operations of the installation and save steps: a copy with a progress line and a
// status word, quiet removal and setting aside of the variant files, and the probe that tells
// whether a directory is the current one. None of them stops the program.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "driver/setup_context.h"

namespace kz {

// A directory text ("C:\\KZ\\") in the form the make-directory and change-directory services take:
// without its last character, the backslash. A text cut to its field's 28 characters may have
// lost that backslash; it is then the directory as it stands, not one letter shorter.
inline std::string withoutTrailingBackslash(std::string_view text) {
    if (!text.empty() && text.back() == '\\') text.remove_suffix(1);
    return std::string(text);
}

// A file in a directory text. Directory texts end with a backslash, except one cut to its
// field's capacity: then the name still goes inside the directory, not beside it.
inline std::string inDirectory(std::string_view directory, std::string_view name) {
    std::string path(directory);
    if (!path.empty() && path.back() != '\\' && path.back() != ':') path += '\\';
    return path + std::string(name);
}

// The most one read and one write move during a copy.
inline constexpr uint32_t copyBufferSize = 30000;

// Copies `source` to `destination` byte for byte. `status` becomes 0, the DOS error number of
// the failed open, create, read or write, or 101 when the destination disk was full. A failed
// copy leaves no partial destination; a destination that is the source itself is left as it is.
void copyFile(SetupContext& ctx, std::string_view source, std::string_view destination,
              uint16_t& status);
// Erases the file; a missing file or any other error is no failure.
void deleteQuietly(SetupContext& ctx, std::string_view name);
// "KZ.EXE" becomes "KZ.EX$", replacing an older file of that name; errors are discarded.
void renameToDollar(SetupContext& ctx, std::string_view name);
// 0 when `directory` designates the current directory (in any spelling), 1 otherwise.
uint8_t directoryDiffersFromCurrent(SetupContext& ctx, std::string_view directory);

} // namespace kz
