// ImageDisk images are outside input: whatever the bytes, decoding ends in a raw image no
// larger than a diskette or in a reason, and the volume on it reads in data or DOS errors.
#include <cstddef>
#include <cstdint>
#include <string>

#include "drive_walk.h"
#include "platform/drives/fat_volume.h"
#include "platform/drives/imd_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr uint64_t limit = 2949120;
    std::string error;
    auto device = kz::decodeImd(data, size, limit, "fuzz.imd", "fuzz", error);
    if (!device) {
        if (error.empty()) __builtin_trap();
        return 0;
    }
    if (device->size() > limit) __builtin_trap();
    auto drive = kz::openFatDrive(device, error);
    if (!drive) return 0;
    drive->label();
    kz::DosPath path;
    kzfuzz::walkDrive(*drive, path);
    return 0;
}
