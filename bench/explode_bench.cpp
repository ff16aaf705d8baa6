// Throughput of our explode against StormLib's on an 8 MB corpus of text-like and binary
// data, imploded in binary mode and with coded literals (dictionary 4096). Prints MB/s of
// output for both decoders and their ratio per mode.
#include "archive/explode.h"

#include "archive/archive_scan.h"
#include "archive/corpus.h"
#include "archive_writer.h"
#include "pklib.h"

#include <benchmark/benchmark.h>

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

struct Packed {
    std::vector<std::vector<uint8_t>> streams;
    size_t outputBytes = 0;
    size_t inputBytes = 0;
};

std::vector<std::vector<uint8_t>> corpusFiles() {
    std::vector<std::vector<uint8_t>> files;
    for (uint64_t i = 0; i < 4; ++i) {
        files.push_back(kz::corpus::text(1 << 20, 100 + i));
        files.push_back(kz::corpus::binary(1 << 20, 200 + i));
    }
    return files;
}

const Packed& packedCorpus(bool coded) {
    static Packed packed[2];
    Packed& p = packed[coded];
    if (p.streams.empty()) {
        for (const auto& file : corpusFiles()) {
            std::vector<uint8_t> stream;
            if (kz::storm::implodeBuffer(file.data(), file.size(), coded, 4096, stream) != 0) {
                std::fprintf(stderr, "bench: StormLib implode failed\n");
                std::exit(1);
            }
            p.outputBytes += file.size();
            p.inputBytes += stream.size();
            p.streams.push_back(std::move(stream));
        }
    }
    return p;
}

// Both decoders read from memory and write into one output buffer, so they pay the same
// for the callbacks.
struct Io {
    const uint8_t* in;
    size_t left;
    uint8_t* out;
};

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
unsigned int stormRead(char* buffer, unsigned int* size, void* context) {
    return ourRead(reinterpret_cast<uint8_t*>(buffer), static_cast<uint16_t>(*size), context);
}
void stormWrite(char* buffer, unsigned int* size, void* context) {
    ourWrite(reinterpret_cast<uint8_t*>(buffer), static_cast<uint16_t>(*size), context);
}

template <bool ours> void expandCorpus(benchmark::State& state, bool coded) {
    const Packed& p = packedCorpus(coded);
    std::vector<uint8_t> output(p.outputBytes + 4096);
    auto ourWork = std::make_unique<kz::ExplodeWorkArea>();
    auto stormWork = std::make_unique<char[]>(kz::storm::explodeWorkSize);
    for (auto _ : state) {
        Io io{nullptr, 0, output.data()};
        for (const auto& s : p.streams) {
            io.in = s.data();
            io.left = s.size();
            const unsigned result = ours ? kz::explode(ourRead, ourWrite, *ourWork, &io)
                                         : explode(stormRead, stormWrite, stormWork.get(), &io);
            if (result != 0) {
                state.SkipWithError("expansion failed");
                return;
            }
        }
        if (static_cast<size_t>(io.out - output.data()) != p.outputBytes) {
            state.SkipWithError("wrong output size");
            return;
        }
        benchmark::DoNotOptimize(output.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * p.outputBytes));
    state.counters["packed_MB"] = static_cast<double>(p.inputBytes) / 1e6;
}

void BM_OurExplode_Binary(benchmark::State& s) {
    expandCorpus<true>(s, false);
}
void BM_StormExplode_Binary(benchmark::State& s) {
    expandCorpus<false>(s, false);
}
void BM_OurExplode_Coded(benchmark::State& s) {
    expandCorpus<true>(s, true);
}
void BM_StormExplode_Coded(benchmark::State& s) {
    expandCorpus<false>(s, true);
}
BENCHMARK(BM_OurExplode_Binary)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_StormExplode_Binary)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_OurExplode_Coded)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_StormExplode_Coded)->Unit(benchmark::kMillisecond)->MinTime(0.5);

// The same corpus as an archive of four volumes on disk, expanded by the archive walk that
// `kzarc test` makes: the reader, the callbacks and the volume changes on top of explode.
std::filesystem::path archiveDir;

bool writeBenchArchive(const std::filesystem::path& dir) {
    std::vector<kz::ArchiveMember> members;
    size_t total = 0;
    int i = 0;
    for (auto& file : corpusFiles()) {
        total += file.size();
        members.push_back({"FILE" + std::to_string(i++) + ".DAT", std::move(file)});
    }
    kz::ArchiveOptions options;
    std::vector<uint8_t> stream;
    std::string error;
    if (!kz::buildArchiveStream(members, options, stream, error)) {
        std::fprintf(stderr, "bench: %s\n", error.c_str());
        return false;
    }
    std::filesystem::create_directories(dir);
    for (const char* v : {"KZ1.PRG", "KZ2.PRG", "KZ3.PRG", "KZ4.PRG", "KZ5.PRG"})
        std::filesystem::remove(dir / v);
    std::vector<std::filesystem::path> written;
    if (!kz::writeVolumes(dir, stream, '1', {}, (stream.size() + 3) / 4, written, error)) {
        std::fprintf(stderr, "bench: %s\n", error.c_str());
        return false;
    }
    return written.size() == 4 && total > 0;
}

class NoKeys : public kz::KeySource {
  public:
    bool keyWaiting() override { return false; }
    kz::KeyCode readKey(std::string&) override { return 0x314E; }
};

void BM_ArchiveTest_FourVolumes(benchmark::State& state) {
    const size_t outputBytes = packedCorpus(false).outputBytes;
    for (auto _ : state) {
        kz::DosServices dos;
        dos.mapDrive('C', archiveDir);
        kz::PlatformServices platform(std::move(dos), kz::MachineProfile{});
        platform.setKeySource(std::make_unique<NoKeys>());
        kz::SetupContext ctx(platform);
        auto ex = std::make_unique<kz::ArchiveExpander>(ctx);
        uint64_t expanded = 0;
        const uint16_t status = kz::scanArchive(
            *ex, "KZ", [&](const kz::MemberReport& r) { expanded += r.expandedSize; });
        if (status != 0 || expanded != outputBytes) {
            state.SkipWithError("archive walk failed");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * outputBytes));
}
BENCHMARK(BM_ArchiveTest_FourVolumes)->Unit(benchmark::kMillisecond)->MinTime(0.5);

// Remembers each run's output rate so that the ratios can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    std::map<std::string, double> rate;
    std::set<std::string> medians;
    void ReportRuns(const std::vector<Run>& runs) override {
        // With repetitions the median stands for the benchmark, else its one run.
        for (const auto& run : runs) {
            auto it = run.counters.find("bytes_per_second");
            if (run.error_occurred || it == run.counters.end()) continue;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (median || run.run_type == Run::RT_Iteration) {
                if (median || !medians.count(run.run_name.function_name))
                    rate[run.run_name.function_name] = it->second.value;
                if (median) medians.insert(run.run_name.function_name);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // --archive-dir DIR keeps the four-volume archive (and the figures) for bench/run.sh.
    bool keepArchive = false;
    if (argc == 3 && std::strcmp(argv[1], "--archive-dir") == 0) {
        archiveDir = argv[2];
        keepArchive = true;
        argc = 1;
    } else {
        archiveDir = std::filesystem::temp_directory_path() / "kz-bench-archive";
    }
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (!writeBenchArchive(archiveDir)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    int status = 0;
    std::ofstream figures;
    if (keepArchive) figures.open(archiveDir / "figures.txt");
    for (const auto& [name, rate] : reporter.rate)
        figures << name << "_MBps=" << rate / 1e6 << "\n";
    for (const char* mode : {"Binary", "Coded"}) {
        const auto ours = reporter.rate.find(std::string("BM_OurExplode_") + mode);
        const auto storm = reporter.rate.find(std::string("BM_StormExplode_") + mode);
        if (ours == reporter.rate.end() || storm == reporter.rate.end()) continue;
        const double ratio = ours->second / storm->second;
        std::printf("explode %-6s  ours %7.1f MB/s  StormLib %7.1f MB/s  ratio %.2fx%s\n", mode,
                    ours->second / 1e6, storm->second / 1e6, ratio,
                    ratio < 1.0 ? "  (slower than StormLib!)" : "");
        if (ratio < 1.0) status = 1;
    }
    const auto bare = reporter.rate.find("BM_OurExplode_Binary");
    const auto walk = reporter.rate.find("BM_ArchiveTest_FourVolumes");
    if (bare != reporter.rate.end() && walk != reporter.rate.end()) {
        std::printf("archive test, 4 volumes  %7.1f MB/s  time %.2fx the bare explode\n",
                    walk->second / 1e6, bare->second / walk->second);
        figures << "walk_MBps=" << walk->second / 1e6 << "\n";
    }
    figures << "output_bytes=" << packedCorpus(false).outputBytes << "\n";
    if (!keepArchive) std::filesystem::remove_all(archiveDir);
    return status;
}
