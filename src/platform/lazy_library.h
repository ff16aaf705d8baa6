// A shared library opened at its first use instead of at program start: kzarc and kzsetup
// load libarchive, StormLib and libpng (and what those pull in: libxml2, ICU, the big-number
// libraries) only on the runs that need them, so a plain `kzarc test` or a menu session
// starts as fast as the program alone.
#pragma once

#include <string>

namespace kz {

class LazyLibrary {
  public:
    // Opens `soname`; `package` is the Debian package that installs it, named in the message
    // when it cannot be loaded.
    LazyLibrary(const char* soname, const char* package);
    ~LazyLibrary() = default;
    LazyLibrary(const LazyLibrary&) = delete;
    LazyLibrary& operator=(const LazyLibrary&) = delete;

    // Looks `name` up and stores it in `slot`; after the first failure the rest are skipped
    // and error() tells which library or function was missing.
    template <typename Function> void resolve(const char* name, Function& slot) {
        slot = reinterpret_cast<Function>(lookUp(name));
    }

    // Empty when the library and every function resolved so far were found.
    const std::string& error() const { return error_; }

  private:
    void* lookUp(const char* name);

    const char* soname_;
    const char* package_;
    void* handle_ = nullptr;
    std::string error_;
};

} // namespace kz
