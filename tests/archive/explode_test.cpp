/*
 * Checks the explode decoder by round trip, with hand-built bit streams, with damaged input and
 * against a reference decoder. Packed bytes come from implodeOrFail, BitWriter or literal tables;
 * Harness::run hands them to explode, whose two callbacks serve the input and log request sizes,
 * block sizes and output for the test to compare. Where block structure matters, expectContract
 * checks the logged sizes. A Harness is good for a single run, because run neither rewinds
 * position nor clears the logs.
 */
#include "archive/explode.h"

#include "archive/corpus.h"
#include "pklib.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace kz {
namespace {

// Feeds a stream in pieces of a chosen size and records every call made to the callbacks.
struct Harness {
    // Borrowed, not copied, so the stream has to outlive the call to run. A temporary passed
    // straight to run lasts long enough, as nothing reads through the pointer afterwards.
    const std::vector<uint8_t>* input = nullptr;
    size_t position = 0;
    std::vector<uint16_t> pieces; // sizes to deliver in turn; the last repeats; empty = all
    std::vector<uint16_t> readRequests;
    std::vector<uint16_t> writeSizes;
    std::vector<uint8_t> output;

    static uint16_t read(uint8_t* buffer, uint16_t size, void* context) {
        auto& h = *static_cast<Harness*>(context);
        h.readRequests.push_back(size);
        size_t n = std::min<size_t>(size, h.input->size() - h.position);
        if (!h.pieces.empty()) {
            // This request is already logged, so size() - 1 is the index of the current call. With
            // pieces {5, 1} the first call gets at most 5 bytes and later ones at most 1.
            const size_t i = std::min(h.readRequests.size() - 1, h.pieces.size() - 1);
            n = std::min<size_t>(n, h.pieces[i]);
        }
        // An empty vector may have a null data(), which memcpy must not receive even for zero
        // bytes.
        if (n != 0) std::memcpy(buffer, h.input->data() + h.position, n);
        h.position += n;
        return static_cast<uint16_t>(n);
    }
    static uint16_t write(const uint8_t* buffer, uint16_t size, void* context) {
        auto& h = *static_cast<Harness*>(context);
        h.writeSizes.push_back(size);
        h.output.insert(h.output.end(), buffer, buffer + size);
        return size;
    }

    uint16_t run(const std::vector<uint8_t>& stream) {
        input = &stream;
        // On the heap, so that the sanitizer sees any access outside the work area.
        auto work = std::make_unique<ExplodeWorkArea>();
        return explode(read, write, *work, this);
    }
};

std::vector<uint8_t> implodeOrFail(const std::vector<uint8_t>& data, bool coded, unsigned dict) {
    std::vector<uint8_t> packed;
    // ASSERT_EQ needs a void function, so a failed packing is only recorded here and the caller
    // goes on with whatever packed holds.
    EXPECT_EQ(storm::implodeBuffer(data.data(), data.size(), coded, dict, packed), 0u);
    return packed;
}

// Every block but the last holds 4096 bytes, the last fewer; no read asks for over 2048.
void expectContract(const Harness& h, const std::string& what) {
    // Guards the back() below. A failure here leaves only this function; the calling test carries
    // on.
    ASSERT_FALSE(h.writeSizes.empty()) << what;
    for (size_t i = 0; i + 1 < h.writeSizes.size(); ++i)
        EXPECT_EQ(h.writeSizes[i], explodeBlockSize) << what << ", block " << i;
    // Strictly less: output that fills its last block exactly must be followed by a write of 0
    // bytes.
    EXPECT_LT(h.writeSizes.back(), explodeBlockSize) << what;
    for (uint16_t r : h.readRequests)
        EXPECT_LE(r, explodeReadLimit) << what;
}

TEST(Explode, ExpandsEveryCorpusSampleInEveryModeAndDictionarySize) {
    for (const auto& sample : corpus::samples()) {
        for (bool coded : {false, true}) {
            for (unsigned dict : {1024u, 2048u, 4096u}) {
                const std::string what = sample.name + (coded ? ", coded literals" : ", binary") +
                                         ", dictionary " + std::to_string(dict);
                const auto packed = implodeOrFail(sample.data, coded, dict);
                Harness h;
                ASSERT_EQ(h.run(packed), explodeOk) << what;
                // Comparing inside EXPECT_TRUE keeps a mismatch from printing both buffers.
                EXPECT_TRUE(h.output == sample.data) << what;
                expectContract(h, what);
            }
        }
    }
}

TEST(Explode, InputDeliveredInSmallPiecesGivesTheSameOutput) {
    const auto data = corpus::binary(30000, 11);
    // The first piece of each row is at least 5 bytes, the shortest input that is not reported as
    // explodeShortInput. In the last row every read after the fourth gets up to 2047 bytes, one
    // below the read limit.
    struct Case {
        const char* name;
        std::vector<uint16_t> pieces;
    } cases[] = {
        {"first 5 then single bytes", {5, 1}},
        {"7 at a time", {7}},
        {"odd sizes", {9, 3, 13, 2, 2047}},
    };
    for (bool coded : {false, true}) {
        const auto packed = implodeOrFail(data, coded, 4096);
        for (const auto& c : cases) {
            Harness h;
            h.pieces = c.pieces;
            ASSERT_EQ(h.run(packed), explodeOk) << c.name;
            EXPECT_TRUE(h.output == data) << c.name << (coded ? ", coded" : ", binary");
            expectContract(h, c.name);
        }
    }
}

// Matches closer than 16 bytes back copy a repeating pattern; every period and lengths
// around the 16-byte step, with literals between the runs.
TEST(Explode, RepeatsOfEveryShortPeriod) {
    corpus::Rng rng{31};
    std::vector<uint8_t> data;
    for (unsigned period = 1; period <= 17; ++period)
        for (unsigned len : {3u, 15u, 16u, 17u, 33u, 100u, 519u, 1500u}) {
            for (unsigned i = 0; i < 5; ++i)
                data.push_back(static_cast<uint8_t>(rng.next()));
            // All 17 bytes are drawn whatever the period, so changing the periods or lengths
            // leaves the number of random values per run the same.
            uint8_t pattern[17];
            for (auto& b : pattern)
                b = static_cast<uint8_t>(rng.next());
            // The first period bytes are new and the next len bytes repeat them. Period 3 with len
            // 17 gives 20 bytes, of which the last 17 each equal the byte 3 places back.
            for (unsigned i = 0; i < period + len; ++i)
                data.push_back(pattern[i % period]);
        }
    for (bool coded : {false, true}) {
        Harness h;
        ASSERT_EQ(h.run(implodeOrFail(data, coded, 1024)), explodeOk);
        EXPECT_TRUE(h.output == data) << (coded ? "coded" : "binary");
    }
}

TEST(Explode, OutputSizesAtBlockMultiplesEndWithAnEmptyBlock) {
    for (size_t size : {size_t{4096}, size_t{8192}, size_t{16384 * 3}}) {
        const auto data = corpus::text(size, size);
        Harness h;
        ASSERT_EQ(h.run(implodeOrFail(data, true, 4096)), explodeOk);
        EXPECT_TRUE(h.output == data) << size;
        // 4096 bytes make two writes, 4096 and 0; 49152 bytes make twelve full blocks and the
        // empty one.
        ASSERT_EQ(h.writeSizes.size(), size / 4096 + 1) << size;
        EXPECT_EQ(h.writeSizes.back(), 0) << size;
    }
}

// Streams written bit by bit, for what the reference coder never produces.
struct BitWriter {
    std::vector<uint8_t> bytes;
    // Zero also means that the next bit opens a new byte, so the first bit lands after the two
    // header bytes.
    unsigned used = 0; // bits used in the last byte
    explicit BitWriter(uint8_t literalMode, uint8_t dictBits) : bytes{literalMode, dictBits} {}
    void put(unsigned value, unsigned count) {
        for (unsigned i = 0; i < count; ++i) {
            if (used == 0) bytes.push_back(0);
            // Values go in lowest bit first, filling each byte from its low end. A literal 'A'
            // (0x41) is flag 0 and then 1,0,0,0,0,0,1,0: the first byte becomes 0x82 and one bit
            // is left for the next, as in the known answer below.
            bytes.back() |= ((value >> i) & 1u) << used;
            used = (used + 1) & 7;
        }
    }
    // A code as its bits appear in the stream, first bit first.
    void code(const char* bits) {
        for (; *bits; ++bits)
            put(*bits == '1', 1);
    }
    // Writes the byte as 8 plain bits, which fits literal mode 0 only; coded literals have codes
    // of varying length.
    void literal(uint8_t c) { code("0"), put(c, 8); }
    // Match: flag, length code bits, extra bits, distance code bits, low distance bits.
    void match(const char* lengthCode, unsigned extra, unsigned extraBits, const char* distanceCode,
               unsigned low, unsigned lowBits) {
        code("1"), code(lengthCode), put(extra, extraBits), code(distanceCode), put(low, lowBits);
    }
    // The end code is a match length that is never copied: symbol 15 with all extra bits set, 264
    // + 255 = 519. That leaves 518 as the longest real match.
    void end() { code("1"), code("0000000"), put(255, 8); }
};

// Stream bits of the codes used below: length symbol 0 (length 3) is "11", symbol 1
// (length 2) "101", symbol 15 (264 + 8 bits) "0000000"; distance symbol 0 is "11".
TEST(Explode, HandWrittenStreams) {
    struct Case {
        const char* name;
        std::vector<uint8_t> stream;
        uint16_t result;
        std::string output;
    };
    std::vector<Case> cases;
    // Literals 'A' and 'I', then a match of length 11 at distance 2, then the end code: 2 + 11 =
    // 13 bytes. The match overlaps its own output.
    cases.push_back({"known answer",
                     {0x00, 0x04, 0x82, 0x24, 0x25, 0x8f, 0x80, 0x7f},
                     explodeOk,
                     "AIAIAIAIAIAIA"});
    {
        BitWriter w(0, 4);
        w.literal('a');
        w.match("0000000", 254, 8, "11", 0, 4); // length 518, distance 1
        w.end();
        cases.push_back({"longest match", w.bytes, explodeOk, std::string(519, 'a')});
    }
    {
        BitWriter w(0, 6);
        w.literal('x');
        w.literal('y');
        // The distance is the symbol shifted left by the low bits, plus the low value, plus 1:
        // here 0 * 4 + 1 + 1 = 2. Other lengths take as many low bits as the dictionary byte says,
        // 6 in this stream.
        w.match("101", 0, 0, "11", 1, 2); // length 2 takes 2 low bits: distance 2
        w.end();
        cases.push_back({"length 2 uses two low bits", w.bytes, explodeOk, "xyxy"});
    }
    {
        BitWriter w(0, 4);
        w.literal('a');
        w.match("11", 0, 0, "11", 1, 4); // distance 2, one byte written
        w.end();
        cases.push_back({"distance before the start", w.bytes, explodeDamaged, ""});
    }
    {
        // With input to spare behind it, the token is decoded by the unchecked loop.
        BitWriter w(0, 6);
        w.literal('a');
        // The all-zero code is distance symbol 63, so the distance is 63 * 64 + 63 + 1 = 4096, the
        // farthest this dictionary size can express.
        w.match("11", 0, 0, "00000000", 63, 6); // distance 4096, one byte written
        for (int i = 0; i < 40; ++i)
            w.literal('b');
        w.end();
        cases.push_back(
            {"distance before the start, more input behind", w.bytes, explodeDamaged, ""});
    }
    {
        BitWriter w(0, 5);
        for (char c : std::string("abcdefgh"))
            w.literal(static_cast<uint8_t>(c));
        w.end();
        // Eight literals of 9 bits and the 16-bit end code fill 11 bytes exactly, so each value
        // put here forms a whole byte of its own.
        for (int i = 0; i < 32; ++i)
            w.put(0xA5, 8);
        cases.push_back({"bytes after the end code", w.bytes, explodeOk, "abcdefgh"});
    }
    {
        BitWriter w(0, 4);
        w.literal('a');
        w.literal('b');
        w.literal('c');
        // Three literals take 27 bits, so the stream is 6 bytes with its header: long enough to
        // pass the length check and fail for the missing end code.
        cases.push_back({"no end code", w.bytes, explodeDamaged, ""});
    }
    {
        BitWriter w(1, 6);
        // The end code takes 16 bits, which makes 4 bytes with the header.
        w.end();
        cases.push_back({"empty stream is under 5 bytes", w.bytes, explodeShortInput, ""});
    }
    cases.push_back({"nothing at all", {}, explodeShortInput, ""});
    // The zero bytes bring these header cases to 6 bytes, so that the length check does not answer
    // first.
    cases.push_back({"dictionary 3", {0, 3, 0, 0, 0, 0}, explodeBadDictionary, ""});
    cases.push_back({"dictionary 7", {0, 7, 0, 0, 0, 0}, explodeBadDictionary, ""});
    cases.push_back({"literal mode 2", {2, 6, 0, 0, 0, 0}, explodeBadLiteralMode, ""});
    cases.push_back({"both bad: dictionary first", {9, 9, 0, 0, 0, 0}, explodeBadDictionary, ""});
    for (const auto& c : cases) {
        Harness h;
        EXPECT_EQ(h.run(c.stream), c.result) << c.name;
        // Output is compared for successes only; the empty strings in the failing cases are not
        // expectations.
        if (c.result == explodeOk) {
            EXPECT_EQ(std::string(h.output.begin(), h.output.end()), c.output) << c.name;
        }
    }
}

// Damaged streams: any result is allowed, a crash or a stray access (the sanitizers watch)
// is not, and a stream cut short never ends as a success.
TEST(Explode, DamagedStreamsStayInsideTheWorkArea) {
    corpus::Rng rng{99};
    for (bool coded : {false, true}) {
        const auto data = corpus::binary(20000, coded ? 12 : 13);
        const auto packed = implodeOrFail(data, coded, 4096);
        for (int trial = 0; trial < 200; ++trial) {
            auto broken = packed;
            // One to four bits are flipped, all behind the two header bytes, so that the damage
            // reaches the decoding loops instead of being turned away by the header checks.
            for (int flips = 1 + static_cast<int>(rng.below(4)); flips > 0; --flips)
                broken[2 + rng.below(static_cast<unsigned>(broken.size() - 2))] ^=
                    static_cast<uint8_t>(1u << rng.below(8));
            Harness h;
            // Relies on explodeDamaged being numerically the highest result a damaged stream may
            // give; a new code above it would fail here.
            EXPECT_LE(h.run(broken), explodeDamaged);
        }
        // 5 is the shortest cut that still yields explodeDamaged; anything less would be
        // explodeShortInput.
        for (size_t cut : {packed.size() - 1, packed.size() / 2, size_t{5}}) {
            auto truncated = packed;
            truncated.resize(cut);
            Harness h;
            EXPECT_EQ(h.run(truncated), explodeDamaged) << "cut at " << cut;
        }
        for (int trial = 0; trial < 50; ++trial) {
            std::vector<uint8_t> noise = corpus::random(3000, rng.next());
            // A valid header is laid over the noise, with a dictionary byte from 4 to 6; otherwise
            // nearly every trial would end at the header checks.
            noise[0] = coded ? 1 : 0;
            noise[1] = static_cast<uint8_t>(4 + rng.below(3));
            Harness h;
            EXPECT_LE(h.run(noise), explodeDamaged);
        }
    }
}

TEST(Explode, AgreesWithTheReferenceDecoder) {
    const auto data = corpus::text(50000, 21);
    for (bool coded : {false, true}) {
        const auto packed = implodeOrFail(data, coded, 2048);
        std::vector<uint8_t> reference;
        ASSERT_EQ(storm::explodeBuffer(packed.data(), packed.size(), reference), 0u);
        Harness h;
        ASSERT_EQ(h.run(packed), explodeOk);
        // Compared with the reference decoder's output rather than with data, so this checks that
        // both decoders read the same stream alike.
        EXPECT_TRUE(h.output == reference);
    }
}

} // namespace
} // namespace kz
