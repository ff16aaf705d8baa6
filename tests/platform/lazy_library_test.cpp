// A library opened at first use: what it resolves, and a message naming the library and its
// package when the library or one of its functions is not there.
#include "platform/lazy_library.h"

#include <gtest/gtest.h>

#include "platform/drives/lazy_libarchive.h"

namespace kz {
namespace {

TEST(LazyLibraryTest, ResolvesOrNamesWhatIsMissing) {
    struct Case {
        const char* soname;
        const char* function;
        bool found;
        std::vector<std::string> inMessage;
    } cases[] = {
        {"libz.so.1", "crc32", true, {}},
        {"libz.so.1",
         "kz_no_such_function",
         false,
         {"libz.so.1", "zlib-pkg", "kz_no_such_function"}},
        {"libkz-absent.so.7", "crc32", false, {"cannot load libkz-absent.so.7", "zlib-pkg"}},
    };
    for (const auto& c : cases) {
        LazyLibrary lib(c.soname, "zlib-pkg");
        unsigned long (*f)(unsigned long, const unsigned char*, unsigned) = nullptr;
        lib.resolve(c.function, f);
        const std::string what = std::string(c.soname) + " " + c.function;
        EXPECT_EQ(f != nullptr, c.found) << what;
        EXPECT_EQ(lib.error().empty(), c.found) << what << ": " << lib.error();
        for (const auto& part : c.inMessage)
            EXPECT_NE(lib.error().find(part), std::string::npos) << what << ": " << lib.error();
        // After a failure nothing more resolves, and the first cause stays the one told.
        if (!c.found) {
            const std::string first = lib.error();
            lib.resolve("crc32", f);
            EXPECT_EQ(f, nullptr) << what;
            EXPECT_EQ(lib.error(), first) << what;
        }
    }
}

TEST(LazyLibraryTest, LibarchiveResolvesEveryFunctionItUses) {
    EXPECT_EQ(libarchiveError(), "");
    EXPECT_NE(libarchive().archive_read_new, nullptr);
    EXPECT_NE(libarchive().archive_set_error, nullptr);
}

} // namespace
} // namespace kz
