// Explode: the decoder of the implode format in which the program archive's members are packed.
//
// Format notes
// ------------
// - A stream starts with two bytes: the literal mode (0 = literals stored as plain 8-bit
//   values, 1 = literals coded with a fixed prefix code) and the dictionary size as a bit
//   count (4, 5 or 6: a window of 1024, 2048 or 4096 bytes).
// - The rest is a bit stream read from the low bit of each byte upwards. Every token starts
//   with one flag bit: 0 = a literal, 1 = a match.
// - A literal is 8 plain bits, or in literal mode 1 a code from the fixed literal table.
// - A match is a length code (16 symbols), 0 to 8 extra bits added to the symbol's base
//   length (2 to 518), then a distance: a code (64 symbols) giving its high six bits and
//   plain low bits, 2 of them for a length of 2, else as many as the dictionary size says.
//   The distance counts back from the next byte, 1 meaning the byte written last.
// - The length 519 is the end code. The bits after it in the last byte are padding.
// - The three prefix codes are fixed (the tables live in explode.cpp). Their code values are
//   canonical (shorter codes first, equal lengths in symbol order) and stored with every bit
//   inverted, the code's first bit first.
//
// Contract kept with the callers: the read callback is asked for at most explodeReadLimit
// bytes at a time and returns how many it delivered, 0 for nothing more; the output goes to
// the write callback in blocks of explodeBlockSize bytes, the last one shorter, possibly
// empty; all state lives in the caller's work area, nothing is allocated.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kz {

// Results of explode.
inline constexpr uint16_t explodeOk = 0;             // expanded up to the end code
inline constexpr uint16_t explodeBadDictionary = 1;  // dictionary-size byte not 4, 5 or 6
inline constexpr uint16_t explodeBadLiteralMode = 2; // literal-mode byte neither 0 nor 1
inline constexpr uint16_t explodeShortInput = 3;     // the first read delivered under 5 bytes
inline constexpr uint16_t explodeDamaged = 4;        // input ran out or the stream is damaged

inline constexpr uint16_t explodeReadLimit = 2048;
inline constexpr uint16_t explodeBlockSize = 4096;

// `context` is passed through unchanged; callers that keep their state elsewhere pass null.
using ExplodeRead = uint16_t (*)(uint8_t* buffer, uint16_t size, void* context);
using ExplodeWrite = uint16_t (*)(const uint8_t* buffer, uint16_t size, void* context);

struct ExplodeWorkArea {
    // The window keeps the last 4096 bytes (the largest distance) in front of the output
    // still being assembled; output grows in one straight run and slides back to the front
    // every few blocks, so matches never wrap.
    static constexpr size_t historySize = 4096;
    static constexpr size_t outputSpace = 8 * explodeBlockSize;
    // What one pass of the decoding loop may write past the start of the room it checks:
    // a few literals, a match of at most 518 bytes, and the copy's spill.
    static constexpr size_t overrun = 640;

    alignas(64) uint8_t window[historySize + outputSpace + overrun];
    alignas(64) uint8_t input[explodeReadLimit];
};

inline constexpr size_t explodeWorkAreaSize = sizeof(ExplodeWorkArea);

uint16_t explode(ExplodeRead read, ExplodeWrite write, ExplodeWorkArea& workArea,
                 void* context = nullptr);

} // namespace kz
