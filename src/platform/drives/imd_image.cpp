#include "platform/drives/imd_image.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

namespace kz {

namespace {

// Sector data record kinds.
enum : uint8_t {
    kUnavailable = 0,
    kNormal = 1,
    kCompressed = 2,
    kDeleted = 3,
    kDeletedCompressed = 4,
    kError = 5,
    kErrorCompressed = 6,
    kDeletedError = 7,
    kDeletedErrorCompressed = 8,
};
constexpr uint8_t kCylinderMapFlag = 0x80;
constexpr uint8_t kHeadMapFlag = 0x40;
constexpr uint8_t kVariableSizes = 0xFF; // a table of 16-bit sizes follows the maps
constexpr uint32_t kMaxSectorBytes = 8192;

struct Sector {
    uint8_t number = 0;
    uint32_t size = 0;
    uint8_t kind = kUnavailable;
    size_t data = 0; // where its bytes (or its one fill byte) lie in the image
};

struct Track {
    std::vector<Sector> sectors; // in sector number order
    uint64_t bytes = 0;
};

} // namespace

bool looksLikeImd(const uint8_t* bytes, size_t size) {
    return size >= 4 && std::memcmp(bytes, "IMD ", 4) == 0;
}

std::shared_ptr<MemoryDevice> decodeImd(const uint8_t* bytes, size_t size, uint64_t limit,
                                        std::string describe, std::string identity,
                                        std::string& error) {
    auto fail = [&](const std::string& why) {
        error = "damaged ImageDisk image: " + why;
        return nullptr;
    };
    if (!looksLikeImd(bytes, size)) return fail("no ImageDisk header");
    const uint8_t* end = bytes + size;
    const uint8_t* p = static_cast<const uint8_t*>(std::memchr(bytes, 0x1A, size));
    if (!p) return fail("the comment has no end mark");
    ++p;

    // First the layout: which sectors each track holds and where their data lies.
    std::map<std::pair<unsigned, unsigned>, Track> tracks; // by (cylinder, head)
    unsigned cylinders = 0, heads = 0;
    while (p < end) {
        if (end - p < 5) return fail("a track header is cut short");
        uint8_t mode = p[0], cylinder = p[1], headByte = p[2], count = p[3], sizeCode = p[4];
        p += 5;
        if (mode > 5) return fail("unknown recording mode " + std::to_string(mode));
        if ((headByte & 0x3F) > 1) return fail("head " + std::to_string(headByte & 0x3F));
        if (sizeCode > 6 && sizeCode != kVariableSizes)
            return fail("unknown sector size code " + std::to_string(sizeCode));
        size_t maps =
            1 + ((headByte & kCylinderMapFlag) ? 1 : 0) + ((headByte & kHeadMapFlag) ? 1 : 0);
        size_t mapBytes = maps * count + (sizeCode == kVariableSizes ? 2u * count : 0u);
        if (static_cast<size_t>(end - p) < mapBytes) return fail("a sector map is cut short");
        const uint8_t* numbers = p;
        const uint8_t* sizes = p + maps * count;
        p += mapBytes;

        Track track;
        for (unsigned i = 0; i < count; ++i) {
            Sector s;
            s.number = numbers[i];
            s.size = sizeCode == kVariableSizes
                         ? static_cast<uint32_t>(sizes[2 * i] | (sizes[2 * i + 1] << 8))
                         : 128u << sizeCode;
            if (s.size == 0 || s.size > kMaxSectorBytes)
                return fail("sector size " + std::to_string(s.size));
            if (p == end) return fail("a sector record is missing");
            s.kind = *p++;
            s.data = static_cast<size_t>(p - bytes);
            switch (s.kind) {
            case kUnavailable: break;
            case kNormal:
            case kDeleted:
            case kError:
            case kDeletedError:
                if (static_cast<size_t>(end - p) < s.size) return fail("sector data is cut short");
                p += s.size;
                break;
            case kCompressed:
            case kDeletedCompressed:
            case kErrorCompressed:
            case kDeletedErrorCompressed:
                if (p == end) return fail("sector data is cut short");
                ++p;
                break;
            default: return fail("unknown sector record kind " + std::to_string(s.kind));
            }
            track.sectors.push_back(s);
        }
        // Interleaved tracks are laid out in sector number order; a number recorded twice is
        // kept once, as a controller reading the track would find it first.
        std::stable_sort(track.sectors.begin(), track.sectors.end(),
                         [](const Sector& a, const Sector& b) { return a.number < b.number; });
        track.sectors.erase(
            std::unique(track.sectors.begin(), track.sectors.end(),
                        [](const Sector& a, const Sector& b) { return a.number == b.number; }),
            track.sectors.end());
        for (const Sector& s : track.sectors)
            track.bytes += s.size;
        unsigned head = headByte & 0x3F;
        cylinders = std::max(cylinders, static_cast<unsigned>(cylinder) + 1);
        heads = std::max(heads, head + 1);
        tracks.emplace(std::make_pair(cylinder, head), std::move(track));
    }
    if (tracks.empty()) return fail("it holds no track");

    // Every track takes the room of the largest, so that a sector lies where the geometry puts
    // it; room no record fills is unreadable.
    uint64_t trackBytes = 0;
    for (const auto& [where, t] : tracks)
        trackBytes = std::max(trackBytes, t.bytes);
    uint64_t total = trackBytes * cylinders * heads;
    if (total == 0) return fail("it holds no sector");
    if (total > limit)
        return fail("its " + std::to_string(total) + " bytes exceed the " + std::to_string(limit) +
                    " a diskette can hold");

    std::vector<uint8_t> raw(total, 0);
    std::vector<std::pair<uint64_t, uint64_t>> unreadable;
    for (unsigned c = 0; c < cylinders; ++c) {
        for (unsigned h = 0; h < heads; ++h) {
            uint64_t base = (static_cast<uint64_t>(c) * heads + h) * trackBytes;
            auto it = tracks.find({c, h});
            uint64_t at = base;
            if (it != tracks.end()) {
                for (const Sector& s : it->second.sectors) {
                    uint8_t* out = raw.data() + at;
                    switch (s.kind) {
                    case kNormal:
                    case kDeleted:
                    case kError:
                    case kDeletedError: std::memcpy(out, bytes + s.data, s.size); break;
                    case kCompressed:
                    case kDeletedCompressed:
                    case kErrorCompressed:
                    case kDeletedErrorCompressed: std::memset(out, bytes[s.data], s.size); break;
                    default: break;
                    }
                    bool bad = s.kind == kUnavailable || s.kind >= kError;
                    if (bad) unreadable.emplace_back(at, at + s.size);
                    at += s.size;
                }
            }
            if (at < base + trackBytes) unreadable.emplace_back(at, base + trackBytes);
        }
    }
    return std::make_shared<MemoryDevice>(std::move(describe), std::move(identity), std::move(raw),
                                          std::move(unreadable));
}

} // namespace kz
