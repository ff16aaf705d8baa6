// Writes member files for the archive runs of bench/run.sh: bench_files DIR COUNT SIZE makes
// COUNT files of SIZE bytes, M0000000.DAT, M0000001.DAT, ..., alternately program-like binary
// and text, each with its own seed.
#include "archive/corpus.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: bench_files DIR COUNT SIZE\n");
        return 2;
    }
    const std::string dir = argv[1];
    const unsigned long count = std::strtoul(argv[2], nullptr, 10);
    const size_t size = std::strtoul(argv[3], nullptr, 10);
    for (unsigned long i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/M%07lu.DAT", i);
        const auto data = i % 2 ? kz::corpus::text(size, i) : kz::corpus::binary(size, i);
        std::ofstream out(dir + name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(size));
        if (!out) {
            std::fprintf(stderr, "bench_files: cannot write %s%s\n", dir.c_str(), name);
            return 1;
        }
    }
    return 0;
}
