// Generated test data for the archive code: text-like and binary-like inputs whose content
// depends only on a seed, so tests and benchmarks see the same bytes on every machine.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kz::corpus {

struct Rng {
    uint64_t state;
    uint64_t next() {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    unsigned below(unsigned n) { return static_cast<unsigned>(next() % n); }
};

struct Sample {
    std::string name;
    std::vector<uint8_t> data;
};

// Prose: words drawn with a skewed frequency from a made-up vocabulary, sentences, lines.
inline std::vector<uint8_t> text(size_t size, uint64_t seed) {
    Rng rng{seed};
    static const char* syllables[] = {"ka",  "ro", "the", "an", "ing", "er", "st",  "ou",  "le",
                                      "pri", "nt", "ed",  "ty", "pe",  "fa", "ce",  "mo",  "de",
                                      "is",  "or", "al",  "di", "sk",  "et", "con", "ver", "a"};
    std::vector<std::string> words;
    for (int i = 0; i < 400; ++i) {
        std::string w;
        const unsigned n = 1 + rng.below(3);
        for (unsigned k = 0; k < n; ++k)
            w += syllables[rng.below(sizeof syllables / sizeof *syllables)];
        words.push_back(w);
    }
    std::vector<uint8_t> out;
    size_t column = 0;
    bool capital = true;
    while (out.size() < size) {
        // Skewed pick: small indexes far more often, as in real prose.
        const unsigned r = rng.below(400);
        std::string w = words[r * r / 400];
        if (capital) w[0] = static_cast<char>(w[0] - 'a' + 'A');
        capital = false;
        if (rng.below(9) == 0) {
            w += rng.below(3) == 0 ? "," : ".";
            capital = w.back() == '.';
        }
        if (column + w.size() > 72) {
            out.push_back('\r');
            out.push_back('\n');
            column = 0;
        } else if (column != 0) {
            out.push_back(' ');
            ++column;
        }
        out.insert(out.end(), w.begin(), w.end());
        column += w.size();
    }
    out.resize(size);
    return out;
}

// Program-like binary: records of small counters, zero fill, repeated opcodes, a string table.
inline std::vector<uint8_t> binary(size_t size, uint64_t seed) {
    Rng rng{seed};
    std::vector<uint8_t> out;
    uint32_t counter = 0x1000;
    while (out.size() < size) {
        switch (rng.below(5)) {
        case 0: // table of little-endian words
            for (unsigned i = 0, n = 8 + rng.below(64); i < n; ++i) {
                counter += rng.below(40);
                for (int b = 0; b < 4; ++b)
                    out.push_back(static_cast<uint8_t>(counter >> (8 * b)));
            }
            break;
        case 1: // zero padding
            out.insert(out.end(), 16 + rng.below(600), 0);
            break;
        case 2: // code: a few byte patterns over and over, with varied operands
            for (unsigned i = 0, n = 20 + rng.below(200); i < n; ++i) {
                static const uint8_t ops[][3] = {
                    {0x8B, 0x46, 0}, {0x89, 0x46, 0}, {0xE8, 0, 0}, {0x50, 0x53, 0x51}};
                const auto& op = ops[rng.below(4)];
                out.insert(out.end(), op, op + 2);
                out.push_back(static_cast<uint8_t>(rng.below(16) * 2));
            }
            break;
        case 3: // noise
            for (unsigned i = 0, n = 16 + rng.below(300); i < n; ++i)
                out.push_back(static_cast<uint8_t>(rng.next()));
            break;
        default: { // strings
            const auto t = text(32 + rng.below(200), rng.next());
            out.insert(out.end(), t.begin(), t.end());
            out.push_back(0);
        }
        }
    }
    out.resize(size);
    return out;
}

inline std::vector<uint8_t> random(size_t size, uint64_t seed) {
    Rng rng{seed};
    std::vector<uint8_t> out(size);
    for (auto& b : out)
        b = static_cast<uint8_t>(rng.next());
    return out;
}

// Runs of one byte up to past the longest match, and short repeating patterns (distances
// below 8 take their own copy path).
inline std::vector<uint8_t> runs(size_t size, uint64_t seed) {
    Rng rng{seed};
    std::vector<uint8_t> out;
    while (out.size() < size) {
        const unsigned period = 1 + rng.below(9);
        const unsigned len = 1 + rng.below(rng.below(4) == 0 ? 1400 : 40);
        uint8_t pattern[9];
        for (auto& p : pattern)
            p = static_cast<uint8_t>(rng.next());
        for (unsigned i = 0; i < len; ++i)
            out.push_back(pattern[i % period]);
    }
    out.resize(size);
    return out;
}

// Every byte value, shuffled, many times: reaches every literal code.
inline std::vector<uint8_t> allBytes(size_t repeats, uint64_t seed) {
    Rng rng{seed};
    std::vector<uint8_t> out;
    for (size_t r = 0; r < repeats; ++r) {
        uint8_t v[256];
        for (int i = 0; i < 256; ++i)
            v[i] = static_cast<uint8_t>(i);
        for (int i = 255; i > 0; --i)
            std::swap(v[i], v[rng.below(static_cast<unsigned>(i) + 1)]);
        out.insert(out.end(), v, v + 256);
    }
    return out;
}

// The samples the tests expand; `scale` multiplies the sizes of the large ones.
inline std::vector<Sample> samples(size_t scale = 1) {
    return {
        {"one byte", {'A'}},
        {"two bytes", {'A', 'B'}},
        {"text 4095", text(4095, 1)},
        {"text 4096", text(4096, 2)},
        {"text 4097", text(4097, 3)},
        {"text", text(60000 * scale, 4)},
        {"binary", binary(60000 * scale, 5)},
        {"random", random(20000 * scale, 6)},
        {"runs", runs(40000 * scale, 7)},
        {"all bytes", allBytes(8 * scale, 8)},
        {"zeros 70000", std::vector<uint8_t>(70000, 0)},
    };
}

} // namespace kz::corpus
