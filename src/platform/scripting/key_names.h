// Names of keys and their BIOS key words (scan code high byte, character low byte), as a US
// keyboard produces them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kz {

// The key word of a printable ASCII character (20h-7Eh); 0 for any other character.
uint16_t keyForChar(char c);
// A key by its name ("Enter", "F1", "PgDn"; case-insensitive); false when there is none.
bool keyFromName(std::string_view name, uint16_t& key);
// A short name for a key word: its name, its character, or 0xHHHH.
std::string keyName(uint16_t key);

} // namespace kz
