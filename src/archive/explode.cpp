#include "archive/explode.h"

#include <array>
#include <bit>
#include <cstring>

namespace kz {
namespace {

// Code lengths of the three fixed prefix codes, by symbol.
constexpr uint8_t literalCodeLengths[256] = {
    11, 12, 12, 12, 12, 12, 12, 12, 12, 8,  7,  12, 12, 7,  12, 12, // 00h
    12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 13, 12, 12, 12, 12, 12, // 10h
    4,  10, 8,  12, 10, 12, 10, 8,  7,  7,  8,  9,  7,  6,  7,  8,  // 20h
    7,  6,  7,  7,  7,  7,  8,  7,  7,  8,  8,  12, 11, 7,  9,  11, // 30h
    12, 6,  7,  6,  6,  5,  7,  8,  8,  6,  11, 9,  6,  7,  6,  6,  // 40h
    7,  11, 6,  6,  6,  7,  9,  8,  9,  9,  11, 8,  11, 9,  12, 8,  // 50h
    12, 5,  6,  6,  6,  5,  6,  6,  6,  5,  11, 7,  5,  6,  5,  5,  // 60h
    6,  10, 5,  5,  5,  5,  8,  7,  8,  8,  10, 11, 11, 12, 12, 12, // 70h
    13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, // 80h
    13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, // 90h
    13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, // A0h
    12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, // B0h
    12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, // C0h
    12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, // D0h
    13, 12, 13, 13, 13, 12, 13, 13, 13, 12, 13, 13, 13, 13, 12, 13, // E0h
    13, 13, 12, 12, 12, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, // F0h
};
constexpr uint8_t lengthCodeLengths[16] = {2, 3, 3, 3, 4, 4, 4, 5, 5, 5, 5, 6, 6, 6, 7, 7};
constexpr uint16_t lengthBase[16] = {3, 2, 4, 5, 6, 7, 8, 9, 10, 12, 16, 24, 40, 72, 136, 264};
constexpr uint8_t lengthExtraBits[16] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
constexpr uint8_t distanceCodeLengths[64] = {
    2, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, //
    7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, //
    7, 7, 7, 7, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8,
};

constexpr unsigned endLength = 519;
constexpr unsigned literalIndexBits = 13; // the longest literal code
constexpr unsigned lengthIndexBits = 8;   // the flag bit and the longest length code
constexpr unsigned distanceIndexBits = 8; // the longest distance code

// The bits a code occupies in the stream, lowest first: inverted, first code bit first.
template <size_t N> constexpr std::array<uint16_t, N> streamCodes(const uint8_t (&lengths)[N]) {
    std::array<uint16_t, N> codes{};
    unsigned code = 0;
    for (unsigned len = 1; len <= 16; ++len) {
        for (size_t s = 0; s < N; ++s) {
            if (lengths[s] != len) continue;
            unsigned bits = 0;
            for (unsigned i = 0; i < len; ++i)
                bits |= (((code >> (len - 1 - i)) & 1u) ^ 1u) << i;
            codes[s] = static_cast<uint16_t>(bits);
            ++code;
        }
        code <<= 1;
    }
    return codes;
}

// Lookup by the next `indexBits` stream bits: symbol in the low byte, code length above.
// Literals are looked up by the 13 bits after the flag, distances by the next 8.
template <unsigned indexBits, size_t N>
constexpr std::array<uint16_t, 1u << indexBits> makeSymbolTable(const uint8_t (&lengths)[N]) {
    std::array<uint16_t, 1u << indexBits> table{};
    const auto codes = streamCodes(lengths);
    for (unsigned s = 0; s < N; ++s)
        for (unsigned i = codes[s]; i < table.size(); i += 1u << lengths[s])
            table[i] = static_cast<uint16_t>(s | lengths[s] << 8);
    return table;
}

// Match lookup by the flag bit (set) and the length code: base length in the low 16 bits,
// bits taken by flag and code in the next 8, extra-bit count in the top 8.
constexpr std::array<uint32_t, 1u << lengthIndexBits> makeLengthTable() {
    std::array<uint32_t, 1u << lengthIndexBits> table{};
    const auto codes = streamCodes(lengthCodeLengths);
    for (unsigned s = 0; s < 16; ++s) {
        const unsigned bits = 1 + lengthCodeLengths[s];
        for (unsigned i = 1u | codes[s] << 1; i < table.size(); i += 1u << bits)
            table[i] = lengthBase[s] | bits << 16 | uint32_t{lengthExtraBits[s]} << 24;
    }
    return table;
}

constexpr auto literalTable = makeSymbolTable<literalIndexBits>(literalCodeLengths);
constexpr auto lengthTable = makeLengthTable();
constexpr auto distanceTable = makeSymbolTable<distanceIndexBits>(distanceCodeLengths);

// Match lookup of the fast loop, by the 12 stream bits after the flag. Where the length code,
// its extra bits and the distance code all lie within those bits (most short matches), the
// entry resolves them at once (bit 31 set): the length in the low 10 bits, the distance
// symbol at bit 10, the bits taken by flag and codes at bit 16. Otherwise it holds the base
// length, the bits taken by flag and length code at bit 16, and the extra-bit count at bit 21.
constexpr unsigned matchIndexBits = 12;
constexpr uint32_t bothCodes = 1u << 31;

constexpr std::array<uint32_t, 1u << matchIndexBits> makeMatchTable() {
    std::array<uint32_t, 1u << matchIndexBits> table{};
    for (unsigned i = 0; i < table.size(); ++i) {
        const unsigned index = 1u | i << 1;
        const uint32_t e = lengthTable[index & ((1u << lengthIndexBits) - 1)];
        const unsigned base = e & 0xFFFF, codeBits = (e >> 16) & 0xFF, extraBits = e >> 24;
        const unsigned lengthBits = codeBits + extraBits;
        if (lengthBits < 1 + matchIndexBits) {
            const unsigned len = base + ((index >> codeBits) & ((1u << extraBits) - 1));
            const uint16_t d =
                distanceTable[(index >> lengthBits) & ((1u << distanceIndexBits) - 1)];
            const unsigned total = lengthBits + (d >> 8);
            if (total <= 1 + matchIndexBits) {
                table[i] = len | (d & 0x3Fu) << 10 | total << 16 | bothCodes;
                continue;
            }
        }
        table[i] = base | codeBits << 16 | extraBits << 21;
    }
    return table;
}

constexpr auto matchTable = makeMatchTable();

inline uint64_t load64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    return v;
}

inline void store64(uint8_t* p, uint64_t v) {
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    std::memcpy(p, &v, 8);
}

// Copies a match of `len` bytes from `dist` back. May write up to 31 bytes past the match;
// the window leaves room for that.
[[gnu::always_inline]] inline void copyMatch(uint8_t* out, unsigned dist, unsigned len) {
    const uint8_t* src = out - dist;
    if (dist >= 16) [[likely]] {
        for (unsigned i = 0; i < len; i += 16)
            std::memcpy(out + i, src + i, 16);
        return;
    }
    if (len <= 16) {
        for (unsigned i = 0; i < len; ++i)
            out[i] = src[i];
        return;
    }
    // A repeating pattern: once its first 16 bytes stand, those 16 bytes repeat every
    // whole number of periods, so stores of them alone finish the match, without reading
    // back bytes just written.
    for (unsigned i = 0; i < 16; ++i)
        out[i] = src[i];
    uint8_t pattern[16];
    std::memcpy(pattern, out, 16);
    const unsigned step = 16 - 16 % dist;
    for (unsigned i = step; i < len; i += step)
        std::memcpy(out + i, pattern, 16);
}

enum TokenResult { tokenNext, tokenEnd, tokenBad };

struct BitReader {
    uint64_t bits;  // bits not yet used, next one lowest; above `count` only bytes still ahead
    unsigned count; // how many of them are valid
};

// Decodes one token with every check: each field must be within the bits there are.
template <bool coded>
TokenResult decodeCheckedToken(BitReader& br, uint8_t*& out, const uint8_t* validStart,
                               unsigned dictBits) {
    uint64_t bits = br.bits;
    if ((bits & 1) == 0) {
        unsigned used;
        uint8_t literal;
        if constexpr (coded) {
            const uint16_t e = literalTable[(bits >> 1) & ((1u << literalIndexBits) - 1)];
            literal = static_cast<uint8_t>(e);
            used = 1 + (e >> 8);
        } else {
            literal = static_cast<uint8_t>(bits >> 1);
            used = 9;
        }
        if (used > br.count) return tokenBad;
        *out++ = literal;
        br.bits = bits >> used;
        br.count -= used;
        return tokenNext;
    }

    const uint32_t e = lengthTable[bits & ((1u << lengthIndexBits) - 1)];
    const unsigned codeBits = (e >> 16) & 0xFF;
    const unsigned extraBits = e >> 24;
    const unsigned len =
        (e & 0xFFFF) + (static_cast<unsigned>(bits >> codeBits) & ((1u << extraBits) - 1));
    unsigned used = codeBits + extraBits;
    if (used > br.count) return tokenBad;
    bits >>= used;
    unsigned count = br.count - used;
    if (len == endLength) {
        br.bits = bits;
        br.count = count;
        return tokenEnd;
    }

    const uint16_t d = distanceTable[bits & ((1u << distanceIndexBits) - 1)];
    const unsigned codeLen = d >> 8;
    const unsigned lowBits = len == 2 ? 2 : dictBits;
    const unsigned dist = ((d & 0xFFu) << lowBits |
                           (static_cast<unsigned>(bits >> codeLen) & ((1u << lowBits) - 1))) +
                          1;
    used = codeLen + lowBits;
    if (used > count) return tokenBad;
    br.bits = bits >> used;
    br.count = count - used;
    if (dist > static_cast<size_t>(out - validStart)) return tokenBad;
    copyMatch(out, dist, len);
    out += len;
    return tokenNext;
}

// The fast loop's step count bounds what one pass of it writes: the literals of the steps
// (at most 6 in either mode), one match and the copy's spill.
constexpr size_t maxPassOutput = 6 + 8 + 518 + 32;
static_assert(ExplodeWorkArea::overrun >= maxPassOutput);

// Bytes of input one pass may load: two refills of up to 7 bytes, each loading 8.
constexpr ptrdiff_t maxPassInput = 16;

// Refills the bit buffer to at least 56 bits with one load; needs 8 bytes of input.
[[gnu::always_inline]] inline void refill(uint64_t& bits, unsigned& count, const uint8_t*& in) {
    bits |= load64(in) << count;
    in += (63 - count) >> 3;
    count |= 56;
}

// Up to six plain literals at once, without a branch: the flags sit every 9 bits, the
// first set one ends the run. Returns how many were written.
[[gnu::always_inline]] inline unsigned plainLiteralRun(uint64_t& bits, unsigned& count,
                                                       uint8_t* out) {
    constexpr uint64_t flagBits = 0x0000201008040201ull; // bits 0, 9, ..., 45
    const unsigned runBits =
        static_cast<unsigned>(std::countr_zero((bits & flagBits) | uint64_t{1} << 54));
    // Gather the six 8-bit fields that follow the flags (at 9i) into six adjacent bytes (at
    // 8i): shift fields right by their index, one bit of it at a time.
    constexpr uint64_t f = 0xFF, f2 = 0xFFFF;
    uint64_t x = bits >> 1;
    x = (x & (f | f << 18 | f << 36)) | ((x & (f << 9 | f << 27 | f << 45)) >> 1);
    x = (x & (f2 | f2 << 36)) | ((x & f2 << 18) >> 2);
    x = (x & 0xFFFFFFFFull) | ((x & f2 << 36) >> 4);
    store64(out, x);
    bits >>= runBits;
    count -= runBits;
    return (runBits * 57) >> 9; // runBits / 9 for multiples of 9 up to 54
}

// Decodes the match whose flag bit is the lowest of `bits`; at least 30 bits are there.
[[gnu::always_inline]] inline TokenResult fastMatch(uint64_t& bits, unsigned& count, uint8_t*& out,
                                                    const uint8_t* validStart, unsigned dictBits) {
    const uint32_t e = matchTable[(bits >> 1) & ((1u << matchIndexBits) - 1)];
    unsigned len, high;
    if (e & bothCodes) {
        len = e & 0x3FF;
        high = (e >> 10) & 0x3F;
        const unsigned used = (e >> 16) & 0x1F;
        bits >>= used;
        count -= used;
    } else {
        const unsigned codeBits = (e >> 16) & 0x1F;
        const unsigned extraBits = (e >> 21) & 0xF;
        len = (e & 0x3FF) + (static_cast<unsigned>(bits >> codeBits) & ((1u << extraBits) - 1));
        bits >>= codeBits + extraBits;
        count -= codeBits + extraBits;
        if (len == endLength) [[unlikely]]
            return tokenEnd;
        const uint16_t d = distanceTable[bits & ((1u << distanceIndexBits) - 1)];
        high = d & 0xFF;
        bits >>= d >> 8;
        count -= d >> 8;
    }
    const unsigned lowBits = len == 2 ? 2 : dictBits;
    const unsigned dist =
        (high << lowBits | (static_cast<unsigned>(bits) & ((1u << lowBits) - 1))) + 1;
    bits >>= lowBits;
    count -= lowBits;
    if (dist > static_cast<size_t>(out - validStart)) [[unlikely]]
        return tokenBad;
    copyMatch(out, dist, len);
    out += len;
    return tokenNext;
}

// One pass of the fast loop: a run of literals, then the match that ends it. Needs
// maxPassInput bytes of input and maxPassOutput bytes of window room.
template <bool coded>
[[gnu::always_inline]] inline TokenResult fastPass(BitReader& br, const uint8_t*& in, uint8_t*& out,
                                                   const uint8_t* validStart, unsigned dictBits) {
    uint64_t bits = br.bits;
    unsigned count = br.count;
    refill(bits, count, in);
    if constexpr (coded) {
        if ((bits & 1) == 0) {
            // Up to three literals (at most 42 bits) before the match.
            int step = 0;
            do {
                const uint16_t l = literalTable[(bits >> 1) & ((1u << literalIndexBits) - 1)];
                *out++ = static_cast<uint8_t>(l);
                const unsigned n = 1 + (l >> 8);
                bits >>= n;
                count -= n;
            } while (++step < 3 && (bits & 1) == 0);
            if ((bits & 1) == 0) {
                br.bits = bits;
                br.count = count;
                return tokenNext;
            }
            refill(bits, count, in);
        }
    } else {
        if ((bits & 1) == 0) {
            const unsigned run = plainLiteralRun(bits, count, out);
            out += run;
            if (run == 6) {
                br.bits = bits;
                br.count = count;
                return tokenNext;
            }
            refill(bits, count, in);
        }
    }
    const TokenResult r = fastMatch(bits, count, out, validStart, dictBits);
    br.bits = bits;
    br.count = count;
    return r;
}

template <bool coded>
uint16_t expandStream(ExplodeRead read, ExplodeWrite write, ExplodeWorkArea& work, void* context,
                      unsigned dictBits, const uint8_t* in, const uint8_t* inEnd) {
    using W = ExplodeWorkArea;
    uint8_t* const base = work.window;
    uint8_t* const dataStart = base + W::historySize;
    uint8_t* const slideAt = dataStart + W::outputSpace;
    uint8_t* out = dataStart;
    uint8_t* flushed = dataStart;
    const uint8_t* validStart = dataStart;
    bool inputDone = false;
    BitReader br{0, 0};

    for (;;) {
        if (out >= slideAt) {
            // Hand over the finished blocks, then move the history and the unfinished block
            // to the front of the window.
            while (out - flushed >= explodeBlockSize) {
                write(flushed, explodeBlockSize, context);
                flushed += explodeBlockSize;
            }
            uint8_t* keep = flushed - W::historySize;
            const size_t shift = static_cast<size_t>(keep - base);
            std::memmove(base, keep, static_cast<size_t>(out - keep));
            out -= shift;
            flushed -= shift;
            validStart = static_cast<size_t>(validStart - base) > shift ? validStart - shift : base;
        }

        // Fast loop: input for two refills and window room for a whole pass.
        while (inEnd - in >= maxPassInput && out < slideAt) {
            const TokenResult r = fastPass<coded>(br, in, out, validStart, dictBits);
            if (r == tokenNext) [[likely]]
                continue;
            if (r == tokenEnd) goto end;
            return explodeDamaged;
        }
        if (out >= slideAt) continue;

        // Near the end of the input buffer: top up byte by byte and decode with checks.
        while (br.count < 56) {
            if (in == inEnd) {
                if (inputDone) break;
                // Finished blocks go out before more input is asked for, as they would if
                // each were handed over the moment it is complete: a full disk then shows
                // before the next volume is needed.
                while (out - flushed >= explodeBlockSize) {
                    write(flushed, explodeBlockSize, context);
                    flushed += explodeBlockSize;
                }
                uint16_t got = read(work.input, explodeReadLimit, context);
                if (got == 0) {
                    inputDone = true;
                    break;
                }
                if (got > explodeReadLimit) got = explodeReadLimit;
                in = work.input;
                inEnd = in + got;
            }
            br.bits |= uint64_t{*in++} << br.count;
            br.count += 8;
        }
        const TokenResult r = decodeCheckedToken<coded>(br, out, validStart, dictBits);
        if (r == tokenEnd) break;
        if (r == tokenBad) return explodeDamaged;
    }
end:
    while (out - flushed >= explodeBlockSize) {
        write(flushed, explodeBlockSize, context);
        flushed += explodeBlockSize;
    }
    write(flushed, static_cast<uint16_t>(out - flushed), context);
    return explodeOk;
}

} // namespace

uint16_t explode(ExplodeRead read, ExplodeWrite write, ExplodeWorkArea& workArea, void* context) {
    uint16_t got = read(workArea.input, explodeReadLimit, context);
    if (got > explodeReadLimit) got = explodeReadLimit;
    if (got < 5) return explodeShortInput;
    const uint8_t literalMode = workArea.input[0];
    const uint8_t dictBits = workArea.input[1];
    if (dictBits < 4 || dictBits > 6) return explodeBadDictionary;
    if (literalMode > 1) return explodeBadLiteralMode;
    const uint8_t* in = workArea.input + 2;
    const uint8_t* inEnd = workArea.input + got;
    return literalMode == 1
               ? expandStream<true>(read, write, workArea, context, dictBits, in, inEnd)
               : expandStream<false>(read, write, workArea, context, dictBits, in, inEnd);
}

} // namespace kz
