// The keys the program and the platform name, as the BIOS gives them.
#pragma once

#include <cstdint>

namespace kz {

// The 16-bit BIOS keyboard word: scan code in the high byte, character in the low byte.
using KeyCode = uint16_t;
inline constexpr KeyCode keyEsc = 0x011B;
inline constexpr KeyCode keyEnter = 0x1C0D;
inline constexpr KeyCode keyF1 = 0x3B00;
inline constexpr KeyCode keyF2 = 0x3C00;
inline constexpr KeyCode keyUp = 0x4800;
inline constexpr KeyCode keyDown = 0x5000;
inline constexpr KeyCode keyLeft = 0x4B00;
inline constexpr KeyCode keyRight = 0x4D00;
inline constexpr KeyCode keyBackspace = 0x0E08;
inline constexpr KeyCode keySpace = 0x3920;
inline constexpr KeyCode keyTab = 0x0F09;
inline constexpr KeyCode keyF12 = 0x8600;
inline constexpr KeyCode keyShiftF12 = 0x8800;

} // namespace kz
