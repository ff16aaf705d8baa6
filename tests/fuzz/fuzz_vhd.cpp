// VHD images are outside input: whatever their headers and allocation table say, opening ends
// in a disk or a reason, reads stay inside the file, and writes read back as written and leave
// an image that opens again with the same bytes. The checksums are made right before each run
// (as anyone crafting an image would), so that the fields behind them are explored too.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/drives/vhd_fixture.h"
#include "platform/drives/vhd_image.h"

namespace {

void seal(std::vector<uint8_t>& f) {
    if (f.size() < 512) return;
    for (size_t at : {size_t{0}, f.size() - 512})
        if (std::memcmp(f.data() + at, "conectix", 8) == 0) kzvhd::sealFooter(f.data() + at);
    uint64_t header = kzvhd::be64(f.data() + f.size() - 512 + 16);
    if (header <= f.size() && f.size() - header >= 1024)
        kzvhd::putBe(f.data() + header + 36, kzvhd::vhdChecksum(f.data() + header, 1024, 36), 4);
}

std::vector<uint8_t> readSome(kz::BlockDevice& disk, uint64_t at, size_t n) {
    std::vector<uint8_t> got(n);
    if (disk.read(at, got.data(), n) != kz::dosOk) __builtin_trap(); // inside the disk: always
    return got;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> bytes(data, data + size);
    seal(bytes);
    auto file = std::make_shared<kzvhd::GrowingDevice>(bytes);
    file->limit = bytes.size() + (64u << 20);
    std::string error;
    auto disk = kz::openVhd(file, error);
    if (!disk) {
        if (error.empty()) __builtin_trap();
        return 0;
    }
    const uint64_t end = disk->size();
    if (end == 0) __builtin_trap();
    readSome(*disk, 0, static_cast<size_t>(std::min<uint64_t>(end, 1u << 20)));
    readSome(*disk, end - std::min<uint64_t>(end, 1u << 20),
             static_cast<size_t>(std::min<uint64_t>(end, 1u << 20)));

    struct Write {
        uint64_t at;
        size_t count;
    };
    std::vector<Write> writes = {{0, 512}, {end / 3 | 1, 700}, {end / 2, 5000}, {end - 100, 100}};
    std::vector<std::pair<Write, std::vector<uint8_t>>> done;
    for (const Write& w : writes) {
        if (w.at > end || w.count > end - w.at) continue;
        std::vector<uint8_t> p(w.count);
        for (size_t i = 0; i < p.size(); ++i)
            p[i] = static_cast<uint8_t>(i * 7 + w.at + 1);
        if (disk->write(w.at, p.data(), p.size()) == kz::dosOk) done.emplace_back(w, p);
        disk->takeFailure();
    }
    // Later writes may cover earlier ones only where they overlap; check the last ones whole.
    for (size_t i = 0; i < done.size(); ++i) {
        const auto& [w, p] = done[i];
        bool covered = false;
        for (size_t j = i + 1; j < done.size(); ++j)
            covered = covered || (done[j].first.at < w.at + w.count &&
                                  w.at < done[j].first.at + done[j].first.count);
        if (!covered && readSome(*disk, w.at, w.count) != p) __builtin_trap();
    }
    if (done.empty()) return 0;
    auto again = kz::openVhd(std::make_shared<kzvhd::GrowingDevice>(file->bytes, false), error);
    if (!again || again->size() != end) __builtin_trap();
    for (const auto& [w, p] : done)
        if (readSome(*again, w.at, w.count) != readSome(*disk, w.at, w.count)) __builtin_trap();
    return 0;
}
