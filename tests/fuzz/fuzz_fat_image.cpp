// Disk images are outside input: whatever the bytes, opening the image and walking every
// directory and file of it ends, without a fault, in data or in a DOS error.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/drives/fat_image.h"

namespace fs = std::filesystem;

namespace {

// One scratch image file per fuzzing process, removed when the process ends.
struct ScratchImage {
    fs::path path =
        fs::temp_directory_path() / ("kzfuzz-image-" + std::to_string(::getpid()) + ".img");
    ~ScratchImage() {
        std::error_code ec;
        fs::remove(path, ec);
    }
};

const fs::path& imageFile() {
    static const ScratchImage scratch;
    return scratch.path;
}

// Directories may name their own ancestors; the walk goes as deep as a DOS path can.
void walk(const kz::FatImage& image, const kz::FatEntry& dir, std::vector<std::string>& path) {
    if (path.size() > 8) return;
    std::vector<kz::FatEntry> entries;
    if (image.list(dir, entries) != 0) return;
    std::vector<uint8_t> buf(4096);
    for (const auto& e : entries) {
        path.push_back(e.name);
        kz::FatEntry found;
        bool exists = false;
        image.lookup(path, found, exists);
        if (e.isDirectory()) {
            walk(image, e, path);
        } else {
            kz::FatChain chain = image.chainOf(e);
            uint32_t got = 0;
            for (uint32_t at = 0; at < e.size && at < (1u << 20); at += got) {
                if (image.read(chain, at, buf.data(), static_cast<uint32_t>(buf.size()), got) ||
                    got == 0)
                    break;
            }
        }
        path.pop_back();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    {
        std::ofstream out(imageFile(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    std::string error;
    auto image = kz::FatImage::open(imageFile(), error);
    if (!image) {
        if (error.find(imageFile().string()) == std::string::npos) __builtin_trap();
        return 0;
    }
    kz::FatEntry root;
    root.root = true;
    std::vector<std::string> path;
    walk(*image, root, path);
    return 0;
}
