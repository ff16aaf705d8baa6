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
        unsigned head = headByte & 0x3F;
        cylinders = std::max(cylinders, static_cast<unsigned>(cylinder) + 1);
        heads = std::max(heads, head + 1);
        tracks.emplace(std::make_pair(cylinder, head), std::move(track));
    }
    if (tracks.empty()) return fail("it holds no track");

    // A sector lies where its number puts it, not where it stands in the track's record: a
    // track that lacks a sector number (never read, or left out) keeps the place of that sector
    // empty, so the sectors after it stay where DOS looks for them. Numbering starts at the
    // lowest number any track holds (1 on PC diskettes); every track has the slots of the one
    // that numbers furthest.
    unsigned first = 255, last = 0;
    for (const auto& [where, t] : tracks)
        for (const Sector& s : t.sectors) {
            first = std::min<unsigned>(first, s.number);
            last = std::max<unsigned>(last, s.number);
        }
    if (first > last) return fail("it holds no sector");
    // A slot no track records takes the size of the slot before it on the track (the first
    // recorded size at the start of the track).
    auto slotSizes = [&](const Track& t) {
        std::vector<uint32_t> sizes(last - first + 1, 0);
        for (const Sector& s : t.sectors)
            sizes[s.number - first] = s.size;
        uint32_t carry = t.sectors.empty() ? 0 : t.sectors.front().size;
        for (uint32_t& size : sizes)
            carry = size = size ? size : carry;
        return sizes;
    };
    uint64_t trackBytes = 0;
    for (const auto& [where, t] : tracks) {
        uint64_t bytesOfTrack = 0;
        for (uint32_t size : slotSizes(t))
            bytesOfTrack += size;
        trackBytes = std::max(trackBytes, bytesOfTrack);
    }
    const uint64_t total = trackBytes * cylinders * heads;
    if (total == 0) return fail("it holds no sector");
    if (total > limit)
        return fail("its " + std::to_string(total) + " bytes exceed the " + std::to_string(limit) +
                    " a diskette can hold");

    // Room no record fills (a slot without its sector, a track shorter than the longest, a
    // track not recorded at all) is unreadable: DOS error 30 when a read touches it.
    std::vector<uint8_t> raw(total, 0);
    std::vector<std::pair<uint64_t, uint64_t>> unreadable;
    auto markUnreadable = [&](uint64_t from, uint64_t to) {
        if (from < to) unreadable.emplace_back(from, to);
    };
    for (unsigned c = 0; c < cylinders; ++c) {
        for (unsigned h = 0; h < heads; ++h) {
            const uint64_t base = (static_cast<uint64_t>(c) * heads + h) * trackBytes;
            uint64_t at = base;
            auto it = tracks.find({c, h});
            if (it != tracks.end()) {
                const std::vector<uint32_t> sizes = slotSizes(it->second);
                auto sector = it->second.sectors.begin();
                for (unsigned slot = 0; slot < sizes.size(); ++slot) {
                    const uint32_t size = sizes[slot];
                    if (sector == it->second.sectors.end() || sector->number != first + slot) {
                        markUnreadable(at, at + size);
                        at += size;
                        continue;
                    }
                    const Sector& s = *sector++;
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
                    if (s.kind == kUnavailable || s.kind >= kError) markUnreadable(at, at + s.size);
                    at += s.size;
                }
            }
            markUnreadable(at, base + trackBytes);
        }
    }
    return std::make_shared<MemoryDevice>(std::move(describe), std::move(identity), std::move(raw),
                                          std::move(unreadable));
}

} // namespace kz
