// Decoder throughput, from memory into memory: our explode against StormLib's, zlib's blast
// (when its source was found at configure time), and, on deflate level 6 (gzip -6) of the
// same content, zlib's inflate and libdeflate, with memcpy as the ceiling. Five corpora
// (binary, generated text, English prose from the machine's manual pages, already-compressed,
// repetitive), both literal modes, all three dictionary sizes. Every decoder's output is checked
// once before it is timed. Medians of repetitions that Google Benchmark interleaves at random; the
// table prints MB/s (10^6 bytes of output) and each decoder's rate as a ratio to ours.
//
// Then the same binary and text data as an archive of four volumes, expanded in-process by
// the archive walk that `kzarc test` makes; bench/run.sh adds the runs of kzarc itself.
#include "archive/explode.h"

#include "archive/archive_scan.h"
#include "archive/corpus.h"
#include "archive_writer.h"
#include "pklib.h"

#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <zlib.h>

#ifdef KZ_HAVE_BLAST
extern "C" {
#include "blast.h"
}
#endif

#ifdef KZ_HAVE_STORM_O3
// StormLib's explode built from its source at -O3 -march=native, renamed (bench/CMakeLists.txt).
extern "C" unsigned int kzStormO3Explode(unsigned int (*)(char*, unsigned int*, void*),
                                         void (*)(char*, unsigned int*, void*), char*, void*);
// Lets ordinary code ask at run time whether this decoder was built in: main registers no
// benchmark for it when false, and printTable prints "skipped" instead of counting the line as
// unmeasured.
constexpr bool haveStormO3 = true;
#else
constexpr bool haveStormO3 = false;
#endif

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// `files` and `deflated` run in parallel: deflated[i] is the packed form of files[i], and Runner
// also pairs files[i] with the i-th imploded stream. `bytes` is the sum of the file sizes, the
// output a decoder must produce for the whole corpus.
struct Corpus {
    const char* name;
    std::vector<Bytes> files;
    size_t bytes = 0;
    std::vector<Bytes> deflated; // deflate level 6, raw (the body of a gzip -6 file)
};

// Indexed by the `mode` argument used throughout, where 1 selects coded literals; dictSizes is
// indexed by `dict` in the same way. The names and sizes also become part of the benchmark names.
const char* const modeNames[2] = {"binary", "coded"};
const unsigned dictSizes[3] = {1024, 2048, 4096};

// Packs the data with a single deflate call. deflateBound gives a size that is enough for that, so
// anything but Z_STREAM_END means a broken setup and aborts the program.
Bytes deflate6(const Bytes& data) {
    z_stream z{};
    // Negative window bits ask for a raw stream without zlib header or checksum. Runner relies on
    // this: it opens inflate with -15 too, and libdeflate's deflate call also expects raw data.
    if (deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
    Bytes out(deflateBound(&z, data.size()));
    z.next_in = const_cast<Bytes::value_type*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) std::abort();
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Output of a general-purpose compressor: what an archive meets in images and nested
// archives, near-incompressible.
Bytes alreadyCompressed(size_t size, uint64_t seed) {
    Bytes out;
    // Each round packs 1 MiB of binary and 1 MiB of text, with seeds that move on by `part`, and
    // appends the result until there is enough.
    for (uint64_t part = 0; out.size() < size; ++part) {
        Bytes plain = kz::corpus::binary(1 << 20, seed + part);
        const Bytes t = kz::corpus::text(1 << 20, seed + 1000 + part);
        plain.insert(plain.end(), t.begin(), t.end());
        const Bytes packed = deflate6(plain);
        out.insert(out.end(), packed.begin(), packed.end());
    }
    // The cut may fall inside a deflate stream. That does no harm, as these bytes only serve as
    // content to be compressed again and are not inflated themselves.
    out.resize(size);
    return out;
}

// With two files of 1 MiB, each corpus holds 2,097,152 bytes.
constexpr size_t fileSize = 1 << 20;
constexpr int filesPerCorpus = 2;

// English prose: the troff sources of the manual pages in /usr/share/man/man1, decompressed,
// in name order, cut into files of `fileSize`. Empty when the machine has too few.
std::vector<Bytes> manualPages() {
    std::vector<std::filesystem::path> pages;
    // With an error code, a missing directory gives an empty range instead of an exception, so
    // such a machine simply ends up without the prose corpus.
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/usr/share/man/man1", ec))
        if (e.path().extension() == ".gz" && e.is_regular_file(ec)) pages.push_back(e.path());
    // Directory order is unspecified; sorting makes repeated runs on one machine take the same
    // pages.
    std::sort(pages.begin(), pages.end());
    Bytes all;
    const size_t wanted = fileSize * filesPerCorpus;
    for (const auto& page : pages) {
        if (all.size() >= wanted) break;
        gzFile f = gzopen(page.c_str(), "rb");
        if (!f) continue;
        uint8_t buffer[1 << 16];
        int n;
        // gzread returns 0 at the end and -1 on an error. Both end the loop, and what was read
        // before an error stays in the text.
        while ((n = gzread(f, buffer, sizeof buffer)) > 0)
            all.insert(all.end(), buffer, buffer + n);
        gzclose(f);
    }
    std::vector<Bytes> files;
    // All or nothing: with less than 2 MiB of text no file is made, and corpora() drops the prose
    // entry.
    if (all.size() < wanted) return files;
    for (int i = 0; i < filesPerCorpus; ++i)
        files.emplace_back(all.begin() + i * fileSize, all.begin() + (i + 1) * fileSize);
    return files;
}

// Built on the first call and shared by everything after it. The order matters: archiveBytes,
// archiveWalk's archive and the final comparison in main take index 0 as binary and 1 as text.
// Prose stands last so that dropping it leaves the other indices unchanged.
std::vector<Corpus>& corpora() {
    static std::vector<Corpus> all = [] {
        std::vector<Corpus> c(5);
        c[0].name = "binary";
        c[1].name = "text";
        c[2].name = "compressed";
        c[3].name = "repetitive";
        c[4].name = "prose";
        for (uint64_t i = 0; i < filesPerCorpus; ++i) {
            c[0].files.push_back(kz::corpus::binary(fileSize, 200 + i));
            c[1].files.push_back(kz::corpus::text(fileSize, 100 + i));
            c[2].files.push_back(alreadyCompressed(fileSize, 300 + 10 * i));
            c[3].files.push_back(kz::corpus::runs(fileSize, 400 + i));
        }
        c[4].files = manualPages();
        if (c[4].files.empty()) {
            std::fprintf(stderr, "bench: too few manual pages in /usr/share/man/man1 for the "
                                 "prose corpus\n");
            c.pop_back();
        }
        // Runs once the file lists are final, so that the byte totals and the deflated copies
        // match them.
        for (auto& corpus : c)
            for (const auto& f : corpus.files) {
                corpus.bytes += f.size();
                corpus.deflated.push_back(deflate6(f));
            }
        return c;
    }();
    return all;
}

// Imploded streams by corpus, literal mode and dictionary size.
const std::vector<Bytes>& imploded(size_t corpus, int mode, int dict) {
    // Runner keeps a pointer to an entry of this map, which works because std::map does not move
    // its elements when others are added.
    static std::map<int, std::vector<Bytes>> cache;
    // The key is unique because dict stays below 4 and mode * 4 + dict below 16. Corpus 1, coded,
    // dictionary 4096 gives 16 + 4 + 2 = 22.
    auto& streams = cache[static_cast<int>(corpus) * 16 + mode * 4 + dict];
    // An empty entry has just been created by the lookup, so each combination is imploded once, on
    // first use. A failure ends the program, since there would be nothing to decode.
    if (streams.empty())
        for (const auto& f : corpora()[corpus].files) {
            Bytes s;
            if (kz::storm::implodeBuffer(f.data(), f.size(), mode == 1, dictSizes[dict], s) != 0) {
                std::fprintf(stderr, "bench: StormLib implode failed\n");
                std::exit(1);
            }
            streams.push_back(std::move(s));
        }
    return streams;
}

// Our decoder and StormLib's read from memory and write into one output buffer through the
// same callbacks, so they pay the same for them.
struct Io {
    // `in` and `left` move forward with each read and `out` with each write, so after a decoder
    // returns, `out` marks where the next file's output begins.
    const uint8_t* in;
    size_t left;
    uint8_t* out;
};

// Hands out at most `size` bytes, fewer near the end and 0 once the input is used up, which is how
// the decoder learns that there is no more. With 5 bytes left and 2048 asked for, it copies 5 and
// returns 5.
uint16_t ourRead(uint8_t* buffer, uint16_t size, void* context) {
    auto& io = *static_cast<Io*>(context);
    const size_t n = size < io.left ? size : io.left;
    std::memcpy(buffer, io.in, n);
    io.in += n;
    io.left -= n;
    return static_cast<uint16_t>(n);
}
uint16_t ourWrite(const uint8_t* buffer, uint16_t size, void* context) {
    auto& io = *static_cast<Io*>(context);
    std::memcpy(io.out, buffer, size);
    io.out += size;
    return size;
}
// StormLib passes the size by pointer and as unsigned int. The cast to 16 bits holds only for
// requests below 65536 bytes.
unsigned int stormRead(char* buffer, unsigned int* size, void* context) {
    return ourRead(reinterpret_cast<uint8_t*>(buffer), static_cast<uint16_t>(*size), context);
}
void stormWrite(char* buffer, unsigned int* size, void* context) {
    ourWrite(reinterpret_cast<uint8_t*>(buffer), static_cast<uint16_t>(*size), context);
}

#ifdef KZ_HAVE_BLAST
// blast takes its whole input in one piece.
unsigned blastIn(void* how, unsigned char** buf) {
    auto& io = *static_cast<Io*>(how);
    *buf = const_cast<unsigned char*>(io.in);
    // The first call lends the whole stream without copying it; a further call returns 0, which
    // blast takes as the end of the input.
    const auto n = static_cast<unsigned>(io.left);
    io.in += n;
    io.left = 0;
    return n;
}
// Zero tells blast to go on; any other value would make it stop with an error.
int blastOut(void* how, unsigned char* buf, unsigned len) {
    auto& io = *static_cast<Io*>(how);
    std::memcpy(io.out, buf, len);
    io.out += len;
    return 0;
}
#endif

// The order carries meaning. Values up to blastDecoder read imploded streams, which the `d <=
// blastDecoder` tests rely on, and `ours` is 0 so that the table's loops over the other decoders
// can start at 1. A new decoder needs its place here, in decoderNames and in decoderCount.
enum Decoder {
    ours,
    storm,
    stormO3,
    blastDecoder,
    inflateDecoder,
    libdeflateDecoder,
    memcpyDecoder
};
const char* const decoderNames[] = {"ours",    "StormLib",   "StormLib-O3", "blast",
                                    "inflate", "libdeflate", "memcpy"};
constexpr int decoderCount = 7;

#ifdef KZ_HAVE_BLAST
constexpr bool haveBlast = true;
#else
constexpr bool haveBlast = false;
#endif

// Decodes every file of one case into `out`; returns the bytes produced, or 0 on a failure.
class Runner {
  public:
    // Imploding, allocating and opening the decoder happen here, outside the timed loop. `mode`
    // and `dict` matter only for the implode decoders; the others pass -1 and 0, and must not
    // reach imploded() with them.
    Runner(Decoder d, size_t corpus, int mode, int dict) : d_(d), corpus_(corpus) {
        if (d <= blastDecoder) streams_ = &imploded(corpus, mode, dict);
        if (d == inflateDecoder) inflateInit2(&z_, -15);
        if (d == libdeflateDecoder) libdeflate_ = libdeflate_alloc_decompressor();
        // The spare 4096 bytes let inflate and libdeflate run past the expected size, so that too
        // long an output shows up as a wrong total.
        out_.resize(corpora()[corpus].bytes + 4096);
    }
    ~Runner() {
        if (d_ == inflateDecoder) inflateEnd(&z_);
        if (libdeflate_) libdeflate_free_decompressor(libdeflate_);
    }
    // A copy would share the inflate state and the libdeflate decompressor, and both destructors
    // would free them.
    Runner(const Runner&) = delete;
    Runner& operator=(const Runner&) = delete;

    // Writes the files' outputs back to back into out_, starting from the front on each call, so
    // that repeated runs reuse the same memory. The first failing file ends the run with 0, which
    // no complete corpus can return.
    size_t run() {
        const Corpus& c = corpora()[corpus_];
        uint8_t* out = out_.data();
        for (size_t i = 0; i < c.files.size(); ++i) {
            // What is left of out_ for this file; the inflate and libdeflate cases pass it on as
            // their output limit.
            const size_t room = static_cast<size_t>(out_.data() + out_.size() - out);
            switch (d_) {
            case ours:
            case storm:
            case stormO3:
            case blastDecoder: {
                const Bytes& s = (*streams_)[i];
                Io io{s.data(), s.size(), out};
                // Starts as a failure, so a decoder that is not compiled in, and therefore sets no
                // result, makes run() return 0.
                unsigned r = 1;
                if (d_ == ours) r = kz::explode(ourRead, ourWrite, ourWork_, &io);
                if (d_ == storm) r = explode(stormRead, stormWrite, stormWork_, &io);
#ifdef KZ_HAVE_STORM_O3
                if (d_ == stormO3) r = kzStormO3Explode(stormRead, stormWrite, stormWork_, &io);
#endif
#ifdef KZ_HAVE_BLAST
                if (d_ == blastDecoder)
                    r = static_cast<unsigned>(blast(blastIn, &io, blastOut, &io, nullptr, nullptr));
#endif
                if (r != 0) return 0;
                out = io.out;
                break;
            }
            case inflateDecoder: {
                // Resetting keeps the allocated state, so the timing covers decoding rather than a
                // new inflateInit2 for each file.
                inflateReset(&z_);
                z_.next_in = const_cast<Bytes::value_type*>(c.deflated[i].data());
                z_.avail_in = static_cast<uInt>(c.deflated[i].size());
                z_.next_out = out;
                z_.avail_out = static_cast<uInt>(room);
                // The whole file is in memory and there is room for its output, so one call must
                // reach the end of the stream; any other result counts as a failure.
                if (inflate(&z_, Z_FINISH) != Z_STREAM_END) return 0;
                out = z_.next_out;
                break;
            }
            case libdeflateDecoder: {
                size_t got = 0;
                if (libdeflate_deflate_decompress(libdeflate_, c.deflated[i].data(),
                                                  c.deflated[i].size(), out, room,
                                                  &got) != LIBDEFLATE_SUCCESS)
                    return 0;
                out += got;
                break;
            }
            case memcpyDecoder:
                std::memcpy(out, c.files[i].data(), c.files[i].size());
                out += c.files[i].size();
                break;
            }
        }
        return static_cast<size_t>(out - out_.data());
    }

    // Compares out_ with the corpus files joined in order. It is meaningful only after a run()
    // that returned the full size, which the caller checks first, because stale or zero bytes
    // could otherwise be compared.
    bool outputMatches() const {
        size_t at = 0;
        for (const auto& f : corpora()[corpus_].files) {
            if (std::memcmp(out_.data() + at, f.data(), f.size()) != 0) return false;
            at += f.size();
        }
        return true;
    }

  private:
    Decoder d_;
    size_t corpus_;
    // Points into the cache of imploded(); null for inflate, libdeflate and memcpy, whose cases do
    // not read it.
    const std::vector<Bytes>* streams_ = nullptr;
    z_stream z_{};
    libdeflate_decompressor* libdeflate_ = nullptr;
    Bytes out_;
    kz::ExplodeWorkArea ourWork_;
    char stormWork_[kz::storm::explodeWorkSize];
};

// The name is also the key under which MedianReporter stores a rate and printTable and main look
// it up, so all must build it here. (ours, 0, 1, 2) gives "decode/ours/binary/coded/4096"; a mode
// of -1 leaves out the last two parts.
std::string caseName(Decoder d, size_t corpus, int mode, int dict) {
    std::string name = std::string("decode/") + decoderNames[d] + "/" + corpora()[corpus].name;
    if (mode >= 0)
        name += std::string("/") + modeNames[mode] + "/" + std::to_string(dictSizes[dict]);
    return name;
}

// The benchmark runs only later, from RunSpecifiedBenchmarks, so the lambda captures its arguments
// by value.
void registerDecoder(Decoder d, size_t corpus, int mode, int dict) {
    benchmark::RegisterBenchmark(caseName(d, corpus, mode, dict).c_str(), [=](benchmark::State&
                                                                                  state) {
        auto runner = std::make_unique<Runner>(d, corpus, mode, dict);
        const size_t expected = corpora()[corpus].bytes;
        // This untimed pass checks the size before the content. An error reported here reaches the
        // reporter's `errors` and makes the program exit with 1.
        if (runner->run() != expected || !runner->outputMatches()) {
            state.SkipWithError("wrong output");
            return;
        }
        for (auto _ : state) {
            const size_t n = runner->run();
            benchmark::DoNotOptimize(n);
            // Makes the compiler treat the output buffer as read, so that it cannot drop the
            // writes being measured.
            benchmark::ClobberMemory();
        }
        // Counts decoded output, not packed input, so that decoders of different formats can be
        // compared. This yields the bytes_per_second counter that MedianReporter reads.
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * expected));
    })->Unit(benchmark::kMillisecond);
}

// The binary and text corpora, four times over (16 MB), as an archive of four volumes on
// disk, expanded by the archive walk that `kzarc test` makes: the reader, the callbacks and
// the volume changes on top of explode (binary literals, dictionary 4096, the archive tool's
// defaults).
std::filesystem::path archiveDir;
constexpr int archiveCopies = 4;

// Joins `copies` rounds of the chosen corpora into one archive and succeeds only if it fills
// exactly four volumes. With {0, 1} and four copies that is 16 members of 1 MiB each.
bool writeBenchArchive(const std::filesystem::path& dir, const std::vector<size_t>& which,
                       int copies = archiveCopies, int mode = 0, int dict = 2) {
    std::vector<kz::ArchiveMember> members;
    // Counts on across corpora and copies, so repeated content still gets distinct member names.
    int i = 0;
    for (int copy = 0; copy < copies; ++copy)
        for (size_t c : which)
            for (const auto& file : corpora()[c].files)
                members.push_back({"FILE" + std::to_string(i++) + ".DAT", file});
    kz::ArchiveOptions options;
    options.codedLiterals = mode == 1;
    options.dictionarySize = dictSizes[dict];
    Bytes stream;
    std::string error;
    if (!kz::buildArchiveStream(members, options, stream, error)) {
        std::fprintf(stderr, "bench: %s\n", error.c_str());
        return false;
    }
    std::filesystem::create_directories(dir);
    // Clears volumes of an earlier run, a fifth one included, so that they cannot be mistaken for
    // part of the new archive.
    for (const char* v : {"KZ1.PRG", "KZ2.PRG", "KZ3.PRG", "KZ4.PRG", "KZ5.PRG"})
        std::filesystem::remove(dir / v);
    std::vector<std::filesystem::path> written;
    // The quarter is rounded up so that four volumes hold everything: a stream of 10 bytes gives 3
    // per volume, while 2 would leave 2 bytes over.
    if (!kz::writeVolumes(dir, stream, '1', {}, (stream.size() + 3) / 4, written, error)) {
        std::fprintf(stderr, "bench: %s\n", error.c_str());
        return false;
    }
    return written.size() == 4;
}

// Must agree with the archive main writes to archiveDir from corpora 0 and 1 with the default
// copies: 4 * (2 MiB + 2 MiB) = 16,777,216 bytes. archiveWalk treats any other total as a failure.
size_t archiveBytes() {
    return archiveCopies * (corpora()[0].bytes + corpora()[1].bytes);
}

// Stands in for the keyboard: no key is ever waiting, and a read returns a fixed code at once, so
// the walk cannot block on input.
class NoKeys : public kz::KeySource {
  public:
    bool keyWaiting() override { return false; }
    kz::KeyCode readKey(std::string&) override { return 0x314E; }
};

// Needs the archive in archiveDir, which main writes before it runs the benchmarks. The services,
// context and expander are created anew in each iteration, so their setup is part of the measured
// time.
void archiveWalk(benchmark::State& state) {
    for (auto _ : state) {
        kz::DosServices dos;
        dos.mapDrive('C', archiveDir);
        kz::PlatformServices platform(std::move(dos), kz::MachineProfile{});
        platform.setKeySource(std::make_unique<NoKeys>());
        kz::SetupContext ctx(platform);
        auto ex = std::make_unique<kz::ArchiveExpander>(ctx);
        uint64_t expanded = 0;
        // The callback adds up the members' expanded sizes, so an archive that ends early is
        // noticed even when the status is 0.
        const uint16_t status = kz::scanArchive(
            *ex, "KZ", [&](const kz::MemberReport& r) { expanded += r.expandedSize; });
        if (status != 0 || expanded != archiveBytes()) {
            state.SkipWithError("archive walk failed");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * archiveBytes()));
}

// Keeps each benchmark's median output rate (or its one run's without repetitions).
class MedianReporter : public benchmark::ConsoleReporter {
  public:
    bool verbose = false;
    std::map<std::string, double> rate;
    std::map<std::string, bool> fromMedian;
    std::map<std::string, std::string> errors;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            // The function name lacks the suffixes for repetitions and aggregates, so single runs
            // and their median meet under one key, the one caseName built.
            const std::string name = run.run_name.function_name;
            if (run.error_occurred) {
                errors[name] = run.error_message;
                continue;
            }
            auto it = run.counters.find("bytes_per_second");
            if (it == run.counters.end()) continue;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            // A median replaces whatever is stored, and single runs are taken only until one has
            // arrived. Other aggregates, such as mean and deviation, are passed over.
            if (median || (run.run_type == Run::RT_Iteration && !fromMedian[name])) {
                rate[name] = it->second.value / 1e6;
                fromMedian[name] = median;
            }
        }
        if (verbose) {
            ConsoleReporter::ReportRuns(runs);
        } else if (++reported % 20 == 0) {
            std::fprintf(stderr, ".");
            std::fflush(stderr);
        }
    }
    // Returning false would keep the benchmarks from running, so the quiet case returns true.
    bool ReportContext(const Context& context) override {
        return verbose ? ConsoleReporter::ReportContext(context) : true;
    }
    int reported = 0;
};

// Filled by printTable and judged by main. The sums hold logarithms of speed ratios, so exp(sum /
// count) is their geometric mean: ratios of 2 and 8 give 4. The counts can be 0 when a filter left
// cases out, so test them before dividing.
struct Verdict {
    bool complete = true;
    bool aheadOfInflate = true;
    std::set<std::string> behindInflate; // corpora with a line behind inflate
    double logStormSum = 0;
    int stormCount = 0;
    double logStormO3Sum = 0;
    int stormO3Count = 0;
};

// One table line per corpus, mode and dictionary; the deflate decoders and memcpy do not
// depend on the mode or dictionary and repeat on every line of their corpus.
// With `rows`, each line also goes there as a row of bench/run.sh's table (see bench/lib.sh).
void printTable(const MedianReporter& rep, Verdict& v, std::FILE* rows) {
    // A missing rate comes back as -1, which the tests against 0 below treat as not measured.
    auto find = [&](const std::string& name) {
        auto it = rep.rate.find(name);
        return it == rep.rate.end() ? -1.0 : it->second;
    };
    std::printf("\nDecoders, MB/s of output and (ratio to ours); deflate decoders on level 6 "
                "(gzip -6) data of the same content\n");
    std::printf("%-11s %-6s %5s %8s", "corpus", "mode", "dict", "ours");
    for (int d = 1; d < decoderCount; ++d)
        std::printf(" %17s", decoderNames[d]);
    std::printf("\n");
    for (size_t c = 0; c < corpora().size(); ++c)
        for (int m = 0; m < 2; ++m)
            for (int k = 0; k < 3; ++k) {
                const double our = find(caseName(ours, c, m, k));
                std::printf("%-11s %-6s %5u", corpora()[c].name, modeNames[m], dictSizes[k]);
                // Rows only for the lines measured (a filter may leave some out).
                std::FILE* row = our > 0 ? rows : nullptr;
                if (row)
                    std::fprintf(row, "Decoders in memory, MB/s of output\t%s/%s/%u\t%.0f\tMB/s",
                                 corpora()[c].name, modeNames[m], dictSizes[k], our);
                if (our > 0)
                    std::printf(" %8.0f", our);
                else
                    std::printf(" %8s", "-");
                if (our <= 0) v.complete = false;
                for (int d = 1; d < decoderCount; ++d) {
                    const auto dec = static_cast<Decoder>(d);
                    const double r =
                        find(d <= blastDecoder ? caseName(dec, c, m, k) : caseName(dec, c, -1, 0));
                    // A decoder that was not built in is told apart from one without a
                    // measurement: only the latter makes the verdict incomplete.
                    const bool skipped =
                        (dec == blastDecoder && !haveBlast) || (dec == stormO3 && !haveStormO3);
                    if (row && skipped)
                        std::fprintf(row, "\t%s\tskipped: no source", decoderNames[d]);
                    else if (row && r > 0)
                        std::fprintf(row, "\t%s\t%.0f", decoderNames[d], r);
                    else if (row)
                        std::fprintf(row, "\t%s\t-", decoderNames[d]);
                    if (r <= 0 || our <= 0) {
                        std::printf(" %17s", skipped ? "skipped" : "-");
                        if (!skipped) v.complete = false;
                        continue;
                    }
                    std::printf(" %8.0f (%5.2fx)", r, r / our);
                    if (dec == storm) {
                        // This is ours divided by theirs, the reverse of the printed column. At
                        // 800 MB/s for ours and 200 for StormLib the table shows 0.25x, while
                        // log(4) goes into the sum.
                        v.logStormSum += std::log(our / r);
                        ++v.stormCount;
                    }
                    if (dec == stormO3) {
                        v.logStormO3Sum += std::log(our / r);
                        ++v.stormO3Count;
                    }
                    if (dec == inflateDecoder && our < r) {
                        v.aheadOfInflate = false;
                        v.behindInflate.insert(corpora()[c].name);
                    }
                }
                if (row) std::fprintf(row, "\n");
                std::printf("%s\n", find(caseName(inflateDecoder, c, -1, 0)) > our && our > 0
                                        ? "  <- behind inflate"
                                        : "");
            }
}

} // namespace

int main(int argc, char** argv) {
    // Google Benchmark takes its own flags out of argv first; the loop below then removes ours,
    // and whatever remains is reported as unrecognized.
    benchmark::Initialize(&argc, argv);
    // --archive-dir DIR keeps the four-volume archive (and the figures) for bench/run.sh;
    // --verbose prints every benchmark's own report as well as the table.
    // --rows FILE appends the table's rows to FILE for bench/run.sh.
    bool keepArchive = false, verbose = false;
    const char* rowsFile = nullptr;
    // Where the next unclaimed argument goes; it starts at 1 to keep the program name. An option
    // that lacks its value, such as a final --rows, is kept as well and so is rejected below.
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--archive-dir") == 0 && i + 1 < argc) {
            archiveDir = argv[++i];
            keepArchive = true;
        } else if (std::strcmp(argv[i], "--rows") == 0 && i + 1 < argc) {
            rowsFile = argv[++i];
        } else if (std::strcmp(argv[i], "--verbose") == 0) {
            verbose = true;
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    if (!keepArchive) archiveDir = std::filesystem::temp_directory_path() / "kz-bench-archive";
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

    for (size_t c = 0; c < corpora().size(); ++c) {
        for (int m = 0; m < 2; ++m)
            for (int k = 0; k < 3; ++k)
                for (Decoder d : {ours, storm, stormO3, blastDecoder})
                    if ((d != blastDecoder || haveBlast) && (d != stormO3 || haveStormO3))
                        registerDecoder(d, c, m, k);
        // Registered once per corpus, without mode or dictionary, since neither affects these
        // decoders.
        for (Decoder d : {inflateDecoder, libdeflateDecoder, memcpyDecoder})
            registerDecoder(d, c, -1, 0);
    }
    benchmark::RegisterBenchmark("archive/walk", archiveWalk)->Unit(benchmark::kMillisecond);
    // Has to come before RunSpecifiedBenchmarks, because archiveWalk reads these volumes.
    if (!writeBenchArchive(archiveDir, {0, 1})) return 1;
    // For bench/run.sh, one archive of each corpus alone (16 MB), for `kzarc test` against the
    // bare explode of that corpus.
    if (keepArchive)
        for (size_t c = 0; c < corpora().size(); ++c)
            if (!writeBenchArchive(archiveDir / (std::string("corpus-") + corpora()[c].name), {c},
                                   2 * archiveCopies))
                return 1;
    // And the binary and text corpora (8 MB) in each literal mode and dictionary size, for
    // `kzarc test` against StormLib's explode of the same archive, both as whole processes.
    if (keepArchive)
        for (size_t c : {size_t{0}, size_t{1}})
            for (int m = 0; m < 2; ++m)
                for (int k = 0; k < 3; ++k)
                    if (!writeBenchArchive(archiveDir /
                                               (std::string("whole-") + corpora()[c].name + "-" +
                                                modeNames[m] + "-" + std::to_string(dictSizes[k])),
                                           {c}, archiveCopies, m, k))
                        return 1;

    MedianReporter reporter;
    reporter.verbose = verbose;
    if (!verbose) std::fprintf(stderr, "bench: decoders and archive walk ");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (!verbose) std::fprintf(stderr, "\n");
    benchmark::Shutdown();

    for (const auto& [name, message] : reporter.errors)
        std::fprintf(stderr, "bench: %s: %s\n", name.c_str(), message.c_str());
    Verdict v;
    // Opened for appending, so rows already in the file stay.
    std::FILE* rows = rowsFile ? std::fopen(rowsFile, "a") : nullptr;
    if (rowsFile && !rows) {
        std::fprintf(stderr, "bench: cannot write %s\n", rowsFile);
        return 1;
    }
    printTable(reporter, v, rows);
    if (!haveBlast)
        std::printf("blast: skipped (no source of zlib's contrib/blast on this machine: Debian's "
                    "zlib packages do not ship it; cmake -DKZ_BLAST_DIR=DIR names a folder with "
                    "blast.c and blast.h)\n");
    int status = reporter.errors.empty() ? 0 : 1;
    if (!haveStormO3)
        std::printf("StormLib -O3: skipped (cmake -DKZ_STORMLIB_DIR=DIR names a folder with "
                    "StormLib's source, src/pklib/explode.c)\n");
    if (v.stormO3Count > 0) {
        const double geo = std::exp(v.logStormO3Sum / v.stormO3Count);
        std::printf(
            "ours against StormLib -O3, geometric mean over %d cases: %.2fx (goal 3.5x)%s\n",
            v.stormO3Count, geo, geo < 3.5 ? "  NOT MET" : "");
    }
    if (v.stormCount > 0) {
        const double geo = std::exp(v.logStormSum / v.stormCount);
        std::printf("ours against StormLib, geometric mean over %d cases: %.2fx (goal 4x)%s\n",
                    v.stormCount, geo, geo < 4.0 ? "  NOT MET" : "");
        std::printf("ours at least as fast as inflate on every line: %s\n",
                    v.complete ? (v.aheadOfInflate ? "yes" : "NO") : "not measured on every line");
        if (v.behindInflate.size() == 1 && v.behindInflate.count("compressed"))
            std::printf("  behind only on already-compressed data: deflate stores it as it is and "
                        "inflate copies it, while the implode format has no stored mode and "
                        "codes every byte as a literal of 9 bits or more\n");
    }

    // The archive walk against the bare explode of the same members.
    std::ofstream figures;
    // Without --archive-dir the stream stays closed; writing to it then only sets its error state,
    // so the output lines below need no condition.
    if (keepArchive) figures.open(archiveDir / "figures.txt");
    const auto walk = reporter.rate.find("archive/walk");
    // Mode 0 and dictionary index 2 match the defaults with which the walked archive was written,
    // so both sides decode the same kind of stream.
    const auto bin = reporter.rate.find(caseName(ours, 0, 0, 2));
    const auto txt = reporter.rate.find(caseName(ours, 1, 0, 2));
    if (walk != reporter.rate.end()) figures << "walk_MBps=" << walk->second << "\n";
    if (walk != reporter.rate.end() && bin != reporter.rate.end() && txt != reporter.rate.end()) {
        // Total bytes over total time, not the mean of the two rates. For corpora of equal size at
        // 400 and 600 MB/s this gives 480, as the slower half takes longer.
        const double bare =
            static_cast<double>(archiveBytes()) /
            (archiveCopies * (corpora()[0].bytes / bin->second + corpora()[1].bytes / txt->second));
        // For the same bytes, the ratio of times is the inverse ratio of rates: a bare 480 MB/s
        // against a walk at 400 prints 1.20x.
        std::printf("\narchive walk in-process, 4 volumes  %7.0f MB/s  time %.2fx the bare "
                    "explode\n",
                    walk->second, bare / walk->second);
        figures << "bare_MBps=" << bare << "\n";
        if (rows)
            std::fprintf(rows,
                         "Archive walk (16 MB, 4 volumes, binary and text)\tin-process walk\t%.0f"
                         "\tMB/s\tbare explode\t%.0f\n",
                         walk->second, bare);
    }
    // Buffered rows may reach the disk only on closing, so a failure here also makes the exit
    // status 1.
    if (rows && std::fclose(rows) != 0) status = 1;
    figures << "output_bytes=" << archiveBytes() << "\n";
    for (size_t c = 0; c < corpora().size(); ++c) {
        const auto rate = reporter.rate.find(caseName(ours, c, 0, 2));
        if (rate == reporter.rate.end()) continue;
        figures << "corpus_" << corpora()[c].name << "_MBps=" << rate->second << "\n";
        // The factor repeats the 2 * archiveCopies given to writeBenchArchive for the
        // single-corpus archives; the two must change together.
        figures << "corpus_" << corpora()[c].name
                << "_bytes=" << 2 * archiveCopies * corpora()[c].bytes << "\n";
    }
    // Deletes only the temporary folder; a directory given with --archive-dir is kept with its
    // archives and figures.
    if (!keepArchive) std::filesystem::remove_all(archiveDir);
    return status;
}
