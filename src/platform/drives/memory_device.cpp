/*
 * Serves reads from a shared, constant byte vector and refuses those that touch a bad range. The
 * constructor reduces the ranges to a sorted list without overlaps, which readable() needs for its
 * binary search, and read() asks readable() before it copies, so a refused read leaves the buffer
 * untouched.
 */
#include "platform/drives/memory_device.h"

#include <algorithm>
#include <cstring>

namespace kz {

MemoryDevice::MemoryDevice(std::string describe, std::string identity, std::vector<uint8_t> bytes,
                           std::vector<std::pair<uint64_t, uint64_t>> unreadable)
    : MemoryDevice(std::move(describe), std::move(identity),
                   std::make_shared<const std::vector<uint8_t>>(std::move(bytes)),
                   std::move(unreadable)) {}

MemoryDevice::MemoryDevice(std::string describe, std::string identity,
                           std::shared_ptr<const std::vector<uint8_t>> bytes,
                           std::vector<std::pair<uint64_t, uint64_t>> unreadable)
    : describe_(std::move(describe)), identity_(std::move(identity)), bytes_(std::move(bytes)) {
    // Sorting by start lets one pass merge each range into the last one kept: [0,512) and
    // [512,1024) become [0,1024). Empty or reversed ranges are dropped.
    std::sort(unreadable.begin(), unreadable.end());
    for (const auto& r : unreadable) {
        if (r.first >= r.second) continue;
        if (!unreadable_.empty() && r.first <= unreadable_.back().second)
            unreadable_.back().second = std::max(unreadable_.back().second, r.second);
        else
            unreadable_.push_back(r);
    }
}

bool MemoryDevice::readable(uint64_t offset, uint64_t count) const {
    // Comparing count with the bytes left, not offset + count with the size, keeps a huge count
    // from wrapping around.
    if (offset > bytes_->size() || count > bytes_->size() - offset) return false;
    if (count == 0) return true;
    // The first range that ends after `offset` is the only one that can overlap.
    auto it = std::upper_bound(unreadable_.begin(), unreadable_.end(), offset,
                               [](uint64_t o, const auto& r) { return o < r.second; });
    return it == unreadable_.end() || it->first >= offset + count;
}

uint16_t MemoryDevice::read(uint64_t offset, void* buffer, size_t count) {
    if (!readable(offset, count)) return dosReadFault;
    if (count) std::memcpy(buffer, bytes_->data() + offset, count);
    return dosOk;
}

} // namespace kz
