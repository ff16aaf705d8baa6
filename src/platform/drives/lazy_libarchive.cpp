#include "platform/drives/lazy_libarchive.h"

#include "platform/lazy_library.h"

namespace kz {

const LibArchive& libarchive() {
    // Process-wide like the dynamic linker's own state, written once and then only read.
    static const LibArchive table = [] {
        LibArchive t;
        LazyLibrary lib("libarchive.so.13", "libarchive13");
#define KZ_LIBARCHIVE_RESOLVE(f) lib.resolve(#f, t.f);
        KZ_LIBARCHIVE_FUNCTIONS(KZ_LIBARCHIVE_RESOLVE)
#undef KZ_LIBARCHIVE_RESOLVE
        t.error = lib.error();
        return t;
    }();
    return table;
}

} // namespace kz
