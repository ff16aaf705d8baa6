/*
 * Finds a byte signature in a file and gives low-level access to the block behind it.
 * findSignature wraps findSignatureIn with an open and a close, while a caller that goes on using
 * the file passes its own handle. readBlockBytes and writeBlockText work on
 * ctx.settings.settingsFile, which has to hold an open handle before either is called. The
 * ShortString helpers touch memory only.
 */
#include "settings/settings_blocks.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

namespace kz {

// The file is opened for writing too although the search only reads, so one that cannot be written
// gives -1 just like one without the signature.
int32_t findSignature(SetupContext& ctx, std::string_view fileName, std::string_view pattern,
                      uint32_t bufferSize) {
    DosServices& dos = ctx.sys.dos;
    uint16_t handle = 0;
    if (dos.open(fileName, OpenMode::readWrite, handle) != dosOk) return -1;
    int32_t result = findSignatureIn(ctx, handle, pattern, bufferSize);
    dos.close(handle);
    return result;
}

int32_t findSignatureIn(SetupContext& ctx, uint16_t handle, std::string_view pattern,
                        uint32_t bufferSize, uint16_t* readError) {
    DosServices& dos = ctx.sys.dos;
    pattern = pattern.substr(0, std::min<size_t>(pattern.size(), 255));
    const size_t n = pattern.size();
    // Longest proper prefix of the pattern that is also a suffix of its first i + 1 bytes: on a
    // mismatch the search falls back to it instead of to nothing, so an occurrence that begins
    // inside a partial match is still found, and every byte is looked at once.
    std::vector<size_t> fallback(n, 0);
    // For the pattern "ABAB" the table becomes 0, 0, 1, 2.
    for (size_t i = 1, k = 0; i < n; ++i) {
        while (k > 0 && pattern[i] != pattern[k])
            k = fallback[k - 1];
        if (pattern[i] == pattern[k]) ++k;
        fallback[i] = k;
    }

    if (dos.seek(handle, 0) != dosOk) return -1;
    std::vector<uint8_t> buffer(std::max<uint32_t>(bufferSize, 1));
    int32_t result = -1;
    uint64_t consumed = 0;
    // Kept across reads, so an occurrence that starts in one piece and ends in the next still
    // counts.
    size_t matched = 0;
    // An empty pattern is found at once, at position 0.
    bool found = n == 0;
    while (!found) {
        uint32_t got = 0;
        if (uint16_t err =
                dos.read(handle, buffer.data(), static_cast<uint32_t>(buffer.size()), got)) {
            if (readError) *readError = err;
            return -1;
        }
        if (got == 0) break;
        for (uint32_t i = 0; i < got; ++i) {
            auto b = static_cast<char>(buffer[i]);
            while (matched > 0 && b != pattern[matched])
                matched = fallback[matched - 1];
            if (b == pattern[matched]) ++matched;
            if (matched == n) {
                // With a four-byte pattern whose last byte is at index 9 of the first piece,
                // consumed becomes 10 and the position 10 - 4 = 6.
                consumed += i + 1;
                found = true;
                break;
            }
        }
        if (!found) consumed += got;
    }
    if (found) {
        uint64_t position = consumed - n;
        // An occurrence too far into the file for int32_t is reported as -1.
        if (position <= static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
            result = static_cast<int32_t>(position);
    }
    return result;
}

void readBlockBytes(SetupContext& ctx, uint32_t position, void* buffer, uint32_t count) {
    DosServices& dos = ctx.sys.dos;
    if (dos.seek(ctx.settings.settingsFile, position) != dosOk) return;
    uint32_t got = 0;
    dos.read(ctx.settings.settingsFile, buffer, count, got);
}

uint16_t writeBlockText(SetupContext& ctx, uint32_t position, std::string_view text) {
    DosServices& dos = ctx.sys.dos;
    text = text.substr(0, std::min<size_t>(text.size(), 80));
    if (uint16_t err = dos.seek(ctx.settings.settingsFile, position)) return err;
    uint32_t written = 0;
    if (uint16_t err = dos.write(ctx.settings.settingsFile, text.data(),
                                 static_cast<uint32_t>(text.size()), written))
        return err;
    return written == text.size() ? dosOk : dosDiskFull;
}

void putShortString(uint8_t* field, std::string_view text, uint32_t capacity) {
    // The field needs capacity + 1 bytes, and a capacity above 255 would not fit the count byte.
    size_t length = std::min<size_t>(text.size(), capacity);
    field[0] = static_cast<uint8_t>(length);
    std::memcpy(field + 1, text.data(), length);
}

std::string_view getShortString(const uint8_t* field, uint32_t limit) {
    // The limit keeps a damaged count byte from reaching past the field. The view points into
    // `field` and is valid only as long as it is.
    return {reinterpret_cast<const char*>(field + 1), std::min<size_t>(field[0], limit)};
}

} // namespace kz
