#include "pklib.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace kz::storm {
namespace {

struct Source {
    const uint8_t* data;
    size_t left;
};

struct Streams {
    Source in;
    std::vector<uint8_t>* out;
};

unsigned int readSource(char* buf, unsigned int* size, void* param) {
    Source& in = static_cast<Streams*>(param)->in;
    const size_t n = std::min<size_t>(*size, in.left);
    if (n != 0) std::memcpy(buf, in.data, n);
    in.data += n;
    in.left -= n;
    return static_cast<unsigned int>(n);
}

void writeSink(char* buf, unsigned int* size, void* param) {
    auto* out = static_cast<Streams*>(param)->out;
    out->insert(out->end(), buf, buf + *size);
}

} // namespace

unsigned implodeBuffer(const uint8_t* data, size_t size, bool codedLiterals, unsigned dictSize,
                       std::vector<uint8_t>& out) {
    out.clear();
    auto work = std::make_unique<char[]>(implodeWorkSize);
    Streams s{{data, size}, &out};
    unsigned int type = codedLiterals ? 1 : 0;
    unsigned int dict = dictSize;
    return implode(readSource, writeSink, work.get(), &s, &type, &dict);
}

unsigned explodeBuffer(const uint8_t* data, size_t size, std::vector<uint8_t>& out) {
    out.clear();
    auto work = std::make_unique<char[]>(explodeWorkSize);
    Streams s{{data, size}, &out};
    return explode(readSource, writeSink, work.get(), &s);
}

} // namespace kz::storm
