// Random sequences of DOS operations on a writable FAT volume, each checked against a model:
// results, bytes, free clusters and the volume mounted afresh after every commit.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "fat_writer_model.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    kzfat::Checker checker(kzfat::geometryFor(data[0]));
    if (!checker.run(data + 1, size - 1)) {
        std::fprintf(stderr, "%s\n", checker.failure().c_str());
        __builtin_trap();
    }
    return 0;
}
