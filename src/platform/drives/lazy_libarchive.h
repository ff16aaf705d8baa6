// libarchive (Debian libarchive13), opened at the first container read: the library and the
// twelve it pulls in cost a run that opens no container a few milliseconds of start-up.
// Include this instead of <archive.h>: the calls below keep their names and go through a
// table resolved once; libarchiveError() says why it is unusable, before the first call.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <string>

// The one list of functions the table holds: LibArchive expands it into slots, and libarchive()
// expands it again into lookups by name. A new function needs a row here and a routing macro
// below. Without the macro, callers would refer to the library's own symbol and need it at link
// time; without the row, the macro names a member that does not exist and its first use fails to
// compile.
#define KZ_LIBARCHIVE_FUNCTIONS(X)                                                                 \
    X(archive_entry_filetype)                                                                      \
    X(archive_entry_hardlink)                                                                      \
    X(archive_entry_is_encrypted)                                                                  \
    X(archive_entry_pathname)                                                                      \
    X(archive_entry_perm)                                                                          \
    X(archive_entry_size)                                                                          \
    X(archive_entry_size_is_set)                                                                   \
    X(archive_entry_symlink)                                                                       \
    X(archive_errno)                                                                               \
    X(archive_error_string)                                                                        \
    X(archive_format)                                                                              \
    X(archive_read_data)                                                                           \
    X(archive_read_free)                                                                           \
    X(archive_read_new)                                                                            \
    X(archive_read_next_header)                                                                    \
    X(archive_read_open1)                                                                          \
    X(archive_read_set_callback_data)                                                              \
    X(archive_read_set_read_callback)                                                              \
    X(archive_read_set_seek_callback)                                                              \
    X(archive_read_set_skip_callback)                                                              \
    X(archive_read_support_filter_bzip2)                                                           \
    X(archive_read_support_filter_gzip)                                                            \
    X(archive_read_support_filter_xz)                                                              \
    X(archive_read_support_format_7zip)                                                            \
    X(archive_read_support_format_tar)                                                             \
    X(archive_read_support_format_zip)                                                             \
    X(archive_set_error)

namespace kz {

// The slots carry the library's own names, so a routed call reads like a direct one and the
// compiler checks its arguments against the declarations in <archive.h>.
struct LibArchive {
// X(archive_errno) becomes `decltype(&::archive_errno) archive_errno = nullptr;`. decltype does
// not evaluate its operand, so naming the function here makes no link-time reference to it.
#define KZ_LIBARCHIVE_SLOT(f) decltype(&::f) f = nullptr;
    KZ_LIBARCHIVE_FUNCTIONS(KZ_LIBARCHIVE_SLOT)
#undef KZ_LIBARCHIVE_SLOT
    std::string error; // empty when every function was found
};

// Loaded and resolved on the first call, from any thread; the same table afterwards.
const LibArchive& libarchive();

// Empty when libarchive can be used; otherwise which library or function is missing.
inline const std::string& libarchiveError() {
    // The first call does the loading. The string lives in the process-wide table, so the
    // reference stays good, and a failure is not retried: the answer is the same for the rest of
    // the run.
    return libarchive().error;
}

} // namespace kz

// The library's own names, routed through the table (a macro does not expand inside itself).
#define archive_entry_filetype(...) ::kz::libarchive().archive_entry_filetype(__VA_ARGS__)
// These macros rewrite every later call of the name, so <archive.h> and <archive_entry.h> have to
// be included above them: their include guards then make a later include empty, where a first one
// would have its prototypes rewritten. For the same reason, code that includes this header cannot
// give functions of its own these names.
#define archive_entry_hardlink(...) ::kz::libarchive().archive_entry_hardlink(__VA_ARGS__)
#define archive_entry_is_encrypted(...) ::kz::libarchive().archive_entry_is_encrypted(__VA_ARGS__)
#define archive_entry_pathname(...) ::kz::libarchive().archive_entry_pathname(__VA_ARGS__)
#define archive_entry_perm(...) ::kz::libarchive().archive_entry_perm(__VA_ARGS__)
#define archive_entry_size(...) ::kz::libarchive().archive_entry_size(__VA_ARGS__)
// archive_entry_size() gives 0 for an entry whose size is not recorded, so this tells an unknown
// size from an empty file.
#define archive_entry_size_is_set(...) ::kz::libarchive().archive_entry_size_is_set(__VA_ARGS__)
#define archive_entry_symlink(...) ::kz::libarchive().archive_entry_symlink(__VA_ARGS__)
// The macros are function-like, so a name without a parenthesis after it is left alone. The lookup
// in libarchive() depends on that, as it passes bare names as `#f` and `t.f`; `&archive_errno`
// likewise stays the library's symbol and is not routed.
#define archive_errno(...) ::kz::libarchive().archive_errno(__VA_ARGS__)
#define archive_error_string(...) ::kz::libarchive().archive_error_string(__VA_ARGS__)
#define archive_format(...) ::kz::libarchive().archive_format(__VA_ARGS__)
#define archive_read_data(...) ::kz::libarchive().archive_read_data(__VA_ARGS__)
#define archive_read_free(...) ::kz::libarchive().archive_read_free(__VA_ARGS__)
// An empty argument list works too: archive_read_new() becomes
// ::kz::libarchive().archive_read_new().
#define archive_read_new(...) ::kz::libarchive().archive_read_new(__VA_ARGS__)
#define archive_read_next_header(...) ::kz::libarchive().archive_read_next_header(__VA_ARGS__)
// Opens with the callbacks registered on the handle, so the setters below, and the filters and
// formats to be recognised, come before this call.
#define archive_read_open1(...) ::kz::libarchive().archive_read_open1(__VA_ARGS__)
#define archive_read_set_callback_data(...)                                                        \
    ::kz::libarchive().archive_read_set_callback_data(__VA_ARGS__)
#define archive_read_set_read_callback(...)                                                        \
    ::kz::libarchive().archive_read_set_read_callback(__VA_ARGS__)
#define archive_read_set_seek_callback(...)                                                        \
    ::kz::libarchive().archive_read_set_seek_callback(__VA_ARGS__)
#define archive_read_set_skip_callback(...)                                                        \
    ::kz::libarchive().archive_read_set_skip_callback(__VA_ARGS__)
// Filters and formats are enabled one by one, and the table has bzip2, gzip and xz with 7zip, tar
// and zip; a further one needs its own row in the list and its own macro.
#define archive_read_support_filter_bzip2(...)                                                     \
    ::kz::libarchive().archive_read_support_filter_bzip2(__VA_ARGS__)
#define archive_read_support_filter_gzip(...)                                                      \
    ::kz::libarchive().archive_read_support_filter_gzip(__VA_ARGS__)
#define archive_read_support_filter_xz(...)                                                        \
    ::kz::libarchive().archive_read_support_filter_xz(__VA_ARGS__)
#define archive_read_support_format_7zip(...)                                                      \
    ::kz::libarchive().archive_read_support_format_7zip(__VA_ARGS__)
#define archive_read_support_format_tar(...)                                                       \
    ::kz::libarchive().archive_read_support_format_tar(__VA_ARGS__)
#define archive_read_support_format_zip(...)                                                       \
    ::kz::libarchive().archive_read_support_format_zip(__VA_ARGS__)
// The library's function takes a printf-style format and further arguments. decltype keeps that
// variadic type in the slot, and __VA_ARGS__ passes them all on.
#define archive_set_error(...) ::kz::libarchive().archive_set_error(__VA_ARGS__)
