// The signature search over files of growing size: the time per byte must stay flat (linear
// in the file size), also for the worst input, a file made of near-matches that keep the
// search falling back inside the pattern.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "driver/setup_context.h"
#include "settings/settings_blocks.h"

namespace {

namespace fs = std::filesystem;

enum class Content { filler, nearMatches };

// A file of `size` bytes with the signature at its very end.
fs::path makeFile(const fs::path& dir, size_t size, Content content) {
    std::string bytes(size, '\0');
    const std::string_view sig = kz::settingsSignature;
    for (size_t i = 0; i < size; ++i)
        bytes[i] = content == Content::filler ? static_cast<char>('A' + i % 23)
                                              : sig[i % 3]; // B7 7A 31 B7 7A 31 ...
    bytes.replace(size - sig.size(), sig.size(), sig);
    fs::path file = dir / "KZ.EXE";
    std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(size));
    return file;
}

void searchBench(benchmark::State& state, Content content) {
    fs::path dir = fs::temp_directory_path() / ("kzbench-sig-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const auto size = static_cast<size_t>(state.range(0));
    makeFile(dir, size, content);
    kz::DosServices dos;
    dos.mapDrive('C', dir);
    kz::PlatformServices platform(std::move(dos), {});
    kz::SetupContext ctx(platform);
    for (auto _ : state) {
        int32_t p = kz::findSignature(ctx, "C:\\KZ.EXE", kz::settingsSignature);
        if (p != static_cast<int32_t>(size - 4)) state.SkipWithError("wrong position");
        benchmark::DoNotOptimize(p);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
    state.SetComplexityN(state.range(0));
    fs::remove_all(dir);
}

void BM_FindSignature_Filler(benchmark::State& state) {
    searchBench(state, Content::filler);
}
void BM_FindSignature_NearMatches(benchmark::State& state) {
    searchBench(state, Content::nearMatches);
}

BENCHMARK(BM_FindSignature_Filler)
    ->RangeMultiplier(4)
    ->Range(1 << 16, 1 << 24)
    ->Complexity(benchmark::oN);
BENCHMARK(BM_FindSignature_NearMatches)
    ->RangeMultiplier(4)
    ->Range(1 << 16, 1 << 24)
    ->Complexity(benchmark::oN);

} // namespace

BENCHMARK_MAIN();
