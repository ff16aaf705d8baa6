// The peer of `kzarc test` as a whole process: reads the volumes of an archive in DIR (KZ1.PRG,
// KZ2.PRG, ... in turn) and expands every member with StormLib's explode, to nowhere.
// storm_explode_archive DIR; exits 1 when a volume is missing or a member does not expand.
#include "pklib.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Input {
    const uint8_t* at;
    size_t left;
};

unsigned int readPacked(char* buffer, unsigned int* size, void* context) {
    auto& in = *static_cast<Input*>(context);
    const size_t n = *size < in.left ? *size : in.left;
    std::memcpy(buffer, in.at, n);
    in.at += n;
    in.left -= n;
    return static_cast<unsigned int>(n);
}

void discard(char*, unsigned int*, void*) {}

uint32_t le32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: storm_explode_archive DIR\n");
        return 2;
    }
    std::vector<uint8_t> stream;
    for (char v = '1'; v <= '9'; ++v) {
        std::ifstream f(std::string(argv[1]) + "/KZ" + v + ".PRG", std::ios::binary);
        if (!f) break;
        stream.insert(stream.end(), std::istreambuf_iterator<char>(f), {});
    }
    if (stream.size() < 4 || le32(stream.data()) != stream.size()) {
        std::fprintf(stderr, "storm_explode_archive: no whole archive in %s\n", argv[1]);
        return 1;
    }
    auto work = std::make_unique<char[]>(kz::storm::explodeWorkSize);
    size_t at = 4;
    while (at + 26 <= stream.size()) {
        const uint32_t packed = le32(stream.data() + at + 22);
        at += 26;
        if (packed > stream.size() - at) return 1;
        Input in{stream.data() + at, packed};
        if (explode(readPacked, discard, work.get(), &in) != 0) {
            std::fprintf(stderr, "storm_explode_archive: a member does not expand\n");
            return 1;
        }
        at += packed;
    }
    return at == stream.size() ? 0 : 1;
}
