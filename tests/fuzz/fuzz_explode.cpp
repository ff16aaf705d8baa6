// The decoder takes packed data from diskettes: any bytes give a result 0 to 4, the callbacks
// see the contract's sizes, and nothing outside the work area is touched.
#include <cstddef>
#include <cstdint>

#include "archive/explode.h"

namespace {

struct Feed {
    const uint8_t* data;
    size_t size;
    size_t pos;
    uint64_t out;
};

uint16_t readFeed(uint8_t* buffer, uint16_t size, void* context) {
    auto* f = static_cast<Feed*>(context);
    if (size > kz::explodeReadLimit) __builtin_trap();
    size_t n = f->size - f->pos < size ? f->size - f->pos : size;
    for (size_t i = 0; i < n; ++i)
        buffer[i] = f->data[f->pos + i];
    f->pos += n;
    return static_cast<uint16_t>(n);
}

uint16_t writeSink(const uint8_t* buffer, uint16_t size, void* context) {
    auto* f = static_cast<Feed*>(context);
    if (size > kz::explodeBlockSize) __builtin_trap();
    volatile uint8_t touch = 0;
    for (uint16_t i = 0; i < size; ++i)
        touch = static_cast<uint8_t>(touch ^ buffer[i]);
    f->out += size;
    return size;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static kz::ExplodeWorkArea work;
    Feed feed{data, size, 0, 0};
    uint16_t result = kz::explode(readFeed, writeSink, work, &feed);
    if (result > 4) __builtin_trap();
    return 0;
}
