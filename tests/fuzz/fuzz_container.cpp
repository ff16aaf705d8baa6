// Containers are outside input: whatever the bytes, listing the diskettes and reading each
// member or folder ends in data within the limits or in a message, and an ISO 9660 image on the
// same bytes reads in data or DOS errors.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "drive_walk.h"
#include "platform/drives/container.h"
#include "platform/drives/imd_image.h"
#include "platform/drives/iso9660_drive.h"
#include "platform/drives/memory_device.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> bytes(data, data + size);
    auto device = std::make_shared<kz::MemoryDevice>("fuzz.iso", "fuzz", bytes);
    std::string error;
    if (auto cd = kz::Iso9660Drive::open(device, error)) {
        cd->label();
        kz::DosPath path;
        kzfuzz::walkDrive(*cd, path);
    }

    auto container = kz::Container::fromMemory("fuzz.7z", std::move(bytes));
    kz::ContainerLimits limits;
    limits.folderBytes = 4u << 20;
    limits.entries = 2000;
    limits.decompressedBytes = 64u << 20;
    container->setLimits(limits);
    std::vector<std::string> members;
    if (!container->probe(error) || !container->diskettes(members, error)) {
        if (error.empty()) __builtin_trap();
        return 0;
    }
    for (const std::string& m : members) {
        if (m.back() == '/') {
            std::vector<kz::MemoryFile> files;
            if (container->readFolder(m, files, error)) {
                uint64_t total = 0;
                for (const auto& f : files)
                    total += f.bytes->size();
                if (total > limits.folderBytes || files.size() > limits.folderFiles)
                    __builtin_trap();
            }
            continue;
        }
        std::vector<uint8_t> image;
        bool missing = false;
        if (!container->readMember(m, limits.imdFile, image, missing, error)) continue;
        if (image.size() > limits.imdFile) __builtin_trap();
        kz::decodeImd(image.data(), image.size(), limits.disketteImage, m, m, error);
    }
    return 0;
}
