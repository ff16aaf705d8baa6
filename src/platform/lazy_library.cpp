/*
 * Opens a shared library at run time and finds its functions by name, keeping the first failure as
 * a message that makes every later lookup return null.
 */
#include "platform/lazy_library.h"

#include <dlfcn.h>

namespace kz {

LazyLibrary::LazyLibrary(const char* soname, const char* package)
    : soname_(soname), package_(package) {
    // The handle is never closed: the functions stay in use until the process ends.
    handle_ = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char* why = ::dlerror();
        error_ = std::string("cannot load ") + soname + " (Debian package " + package + ")" +
                 (why ? std::string(": ") + why : std::string());
    }
}

void* LazyLibrary::lookUp(const char* name) {
    // Also covers a failed dlopen, so dlsym is never reached with a null handle.
    if (!error_.empty()) return nullptr;
    ::dlerror();
    void* f = ::dlsym(handle_, name);
    if (!f) {
        error_ = std::string(soname_) + " (Debian package " + package_ + ") has no function " +
                 name + "; a different version of the library is installed";
    }
    return f;
}

} // namespace kz
