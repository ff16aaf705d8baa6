/*
 * Packs and expands data with StormLib's implode and explode, looked up at run time. The first
 * call into coder() opens the library and keeps both function pointers, or an error text, for the
 * rest of the process; that text must be tested before a pointer is used. The library pulls input
 * and pushes output through callbacks, and small adapters between its callback form and the
 * caller's carry their state in the untyped context pointer.
 */
#include "pklib.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/lazy_library.h"

namespace kz::storm {
namespace {

// Only `kzarc create` and the tools that build archives pack: StormLib (and the big-number
// libraries it pulls in) is opened at the first implode, not at every start.
struct Coder {
    decltype(&::implode) implode = nullptr;
    decltype(&::explode) explode = nullptr;
    std::string error;
};

const Coder& coder() {
    // Process-wide like the dynamic linker's own state, written once and then only read.
    static const Coder table = [] {
        Coder c;
        LazyLibrary lib("libstorm.so.9", "libstorm9");
        lib.resolve("implode", c.implode);
        lib.resolve("explode", c.explode);
        c.error = lib.error();
        return c;
    }();
    return table;
}

// A reading position: each read moves `data` on and lowers `left` by the same amount.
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
    // A short count is normal near the end, and 0 tells the library that the input is over. With
    // 5000 bytes and a 2048-byte buffer the reads give 2048, 2048, 904 and 0.
    const size_t n = std::min<size_t>(*size, in.left);
    // Empty input may come with a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (n != 0) std::memcpy(buf, in.data, n);
    in.data += n;
    in.left -= n;
    return static_cast<unsigned int>(n);
}

void writeSink(char* buf, unsigned int* size, void* param) {
    auto* out = static_cast<Streams*>(param)->out;
    out->insert(out->end(), buf, buf + *size);
}

struct Callbacks {
    ImplodeRead read;
    ImplodeWrite write;
    void* context;
};

unsigned int readThrough(char* buf, unsigned int* size, void* param) {
    const auto& c = *static_cast<Callbacks*>(param);
    return static_cast<unsigned int>(c.read(reinterpret_cast<uint8_t*>(buf), *size, c.context));
}

void writeThrough(char* buf, unsigned int* size, void* param) {
    const auto& c = *static_cast<Callbacks*>(param);
    c.write(reinterpret_cast<const uint8_t*>(buf), *size, c.context);
}

} // namespace

const std::string& loadError() {
    return coder().error;
}

unsigned implodeStream(ImplodeRead read, ImplodeWrite write, void* context, bool codedLiterals,
                       unsigned dictSize) {
    if (!loadError().empty()) return unavailable;
    auto work = std::make_unique<char[]>(implodeWorkSize);
    Callbacks c{read, write, context};
    // The library takes both settings by address, so they need variables of their own.
    unsigned int type = codedLiterals ? 1 : 0;
    unsigned int dict = dictSize;
    return coder().implode(readThrough, writeThrough, work.get(), &c, &type, &dict);
}

unsigned implodeBuffer(const uint8_t* data, size_t size, bool codedLiterals, unsigned dictSize,
                       std::vector<uint8_t>& out) {
    // Cleared before the input is read, so `data` must not point into `out`.
    out.clear();
    Streams s{{data, size}, &out};
    return implodeStream(
        [](uint8_t* buffer, size_t n, void* c) {
            // The lambdas capture nothing, as they have to convert to plain function pointers; `s`
            // reaches them through the context and lives until the call returns.
            unsigned int k = static_cast<unsigned int>(n);
            return static_cast<size_t>(readSource(reinterpret_cast<char*>(buffer), &k, c));
        },
        [](const uint8_t* d, size_t n, void* c) {
            auto* o = static_cast<Streams*>(c)->out;
            o->insert(o->end(), d, d + n);
        },
        &s, codedLiterals, dictSize);
}

unsigned explodeBuffer(const uint8_t* data, size_t size, std::vector<uint8_t>& out) {
    out.clear();
    if (!loadError().empty()) return unavailable;
    auto work = std::make_unique<char[]>(explodeWorkSize);
    Streams s{{data, size}, &out};
    return coder().explode(readSource, writeSink, work.get(), &s);
}

} // namespace kz::storm
