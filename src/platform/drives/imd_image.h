// ImageDisk (.IMD) diskette images: a text header ending in 0x1A, then one record per track
// (mode, cylinder, head, sector count, sector size code, the sector numbering map, optional
// cylinder and head maps, and one data record per sector). Decoded into the raw image the FAT
// volume is read from, in cylinder, head and sector order. Sectors the image holds no data for,
// or recorded with a data error, are unreadable: a read that touches them fails with DOS error
// 30, as the diskette itself would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/drives/memory_device.h"

namespace kz {

// Whether `bytes` start as an ImageDisk image does.
bool looksLikeImd(const uint8_t* bytes, size_t size);

// Decodes an image; nullptr with a reason when it is damaged or its raw form would exceed
// `limit` bytes. `describe` and `identity` are the device's.
std::shared_ptr<MemoryDevice> decodeImd(const uint8_t* bytes, size_t size, uint64_t limit,
                                        std::string describe, std::string identity,
                                        std::string& error);

} // namespace kz
