// Access to the implode/explode pair of StormLib (Debian libstorm), the reference coder that
// packs our archives and that our own decoder is measured against. The library exports these
// functions but installs no header for them, so they are declared here (for the benchmarks,
// which link it; everything else reaches it through the functions in kz::storm).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" {
unsigned int implode(unsigned int (*readBuf)(char* buf, unsigned int* size, void* param),
                     void (*writeBuf)(char* buf, unsigned int* size, void* param), char* workBuf,
                     void* param, unsigned int* type, unsigned int* dictSize);
unsigned int explode(unsigned int (*readBuf)(char* buf, unsigned int* size, void* param),
                     void (*writeBuf)(char* buf, unsigned int* size, void* param), char* workBuf,
                     void* param);
}

namespace kz::storm {

// Work areas the two functions need on x86-64 (a little more than on 32-bit machines).
inline constexpr size_t implodeWorkSize = 36328;
inline constexpr size_t explodeWorkSize = 12648;

// The functions below open the library at their first call. Empty when it could be loaded;
// otherwise which library is missing, and they return `unavailable` without calling it.
const std::string& loadError();
inline constexpr unsigned unavailable = ~0u;

// Packs what `read` delivers (how many bytes it put into `buffer`, 0 at the end) and hands the
// packed stream to `write` piece by piece; `codedLiterals` selects literal mode 1, `dictSize`
// is 1024, 2048 or 4096. Returns the library's result (0 on success).
using ImplodeRead = size_t (*)(uint8_t* buffer, size_t size, void* context);
using ImplodeWrite = void (*)(const uint8_t* data, size_t size, void* context);
unsigned implodeStream(ImplodeRead read, ImplodeWrite write, void* context, bool codedLiterals,
                       unsigned dictSize);

// The same for `size` bytes in memory, leaving the stream in `out`.
unsigned implodeBuffer(const uint8_t* data, size_t size, bool codedLiterals, unsigned dictSize,
                       std::vector<uint8_t>& out);

// Expands a whole stream held in memory; returns the library's result.
unsigned explodeBuffer(const uint8_t* data, size_t size, std::vector<uint8_t>& out);

} // namespace kz::storm
