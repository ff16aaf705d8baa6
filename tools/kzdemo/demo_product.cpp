/*
 * Builds the bytes of a demo product in memory and writes them out as files. Settings and paths
 * are first laid out as fixed-size blocks, executableBytes() then sets a block behind the
 * signature between two runs of filler, and demoProductFiles() collects the results with the plain
 * files. writeDemoProduct() stages that list through StagedOutput, so names appear in the target
 * folder only after every file has been written. The contents depend on the options and fixed
 * seeds alone, so each run gives the same bytes.
 */
#include "demo_product.h"

#include <algorithm>

#include "demo_output.h"
#include "settings/settings_blocks.h"

namespace kzdemo {

namespace {

using kz::PathBlock;
using kz::SettingsBlock;

// Low byte first, whatever the host's byte order: 0x0201 is stored as 01 02. The caller keeps
// offset + 1 inside the block.
void put16(std::string& block, uint32_t offset, uint16_t value) {
    block[offset] = static_cast<char>(value & 0xFF);
    block[offset + 1] = static_cast<char>(value >> 8);
}

void putText(std::string& block, uint32_t offset, std::string_view text, uint32_t capacity) {
    kz::putShortString(reinterpret_cast<uint8_t*>(block.data()) + offset, text, capacity);
}

DemoFile executable(std::string name, std::string_view block, size_t before, size_t after,
                    uint32_t seed) {
    DemoFile f{std::move(name), executableBytes(block, before, after, seed), 0};
    // The position follows from the layout in executableBytes(): the filler, at least 2 bytes,
    // then 4 for the signature. With before at 12000 the block starts at 12004. Both places must
    // change together.
    f.blockPosition = static_cast<int64_t>(std::max<size_t>(before, 2) + 4);
    return f;
}

DemoFile plain(std::string name, size_t size, uint32_t seed) {
    return {std::move(name), fillerBytes(size, seed), -1};
}

} // namespace

std::string settingsBlockBytes(const DemoSettings& s) {
    // Starting from zeros gives any byte that no field below sets a fixed value.
    std::string block(SettingsBlock::size, '\0');
    putText(block, SettingsBlock::typefaceDirectory, s.typefaceDirectory,
            SettingsBlock::directoryCapacity);
    putText(block, SettingsBlock::programDirectory, s.programDirectory,
            SettingsBlock::directoryCapacity);
    put16(block, SettingsBlock::printerModel, s.printerModel);
    put16(block, SettingsBlock::mouseHorizontal, s.mouseHorizontal);
    put16(block, SettingsBlock::mouseVertical, s.mouseVertical);
    block[SettingsBlock::mouseTwoButtonTime] = static_cast<char>(s.mouseTwoButtonTime);
    block[SettingsBlock::readyValue] = static_cast<char>(s.readyValue);
    block[SettingsBlock::serialInit] = static_cast<char>(s.serialInit);
    put16(block, SettingsBlock::printerPort, s.printerPort);
    block[SettingsBlock::timeOut] = static_cast<char>(s.timeOut);
    putText(block, SettingsBlock::productDirectory, s.productDirectory,
            SettingsBlock::productCapacity);
    put16(block, SettingsBlock::privateDirectoryMode, s.privateDirectoryMode);
    // Twenty bytes make ten pairs, copied in array order with foreground before background.
    for (size_t i = 0; i < 20; ++i) {
        block[SettingsBlock::colorPairs + i] = static_cast<char>(s.colorPairs[i]);
        block[SettingsBlock::monochromePairs + i] = static_cast<char>(s.monochromePairs[i]);
    }
    return block;
}

std::string pathBlockBytes(const DemoPaths& p) {
    std::string block(PathBlock::size, '\0');
    putText(block, PathBlock::programDirectory, p.programDirectory, PathBlock::capacity);
    putText(block, PathBlock::typefaceDirectory, p.typefaceDirectory, PathBlock::capacity);
    putText(block, PathBlock::productDirectory, p.productDirectory, PathBlock::capacity);
    // The tail takes the last two bytes of the block, so 0xA55A ends it as 5A A5.
    put16(block, PathBlock::size - 2, p.tail);
    return block;
}

std::string fillerBytes(size_t count, uint32_t seed) {
    std::string bytes(count, '\0');
    // A linear congruential generator in 32-bit unsigned arithmetic, where overflow simply wraps.
    // The same seed gives the same bytes, and a shorter count gives the beginning of a longer run.
    uint32_t x = seed * 2654435761u + 12345u;
    for (char& b : bytes) {
        x = x * 1103515245u + 12345u;
        auto v = static_cast<uint8_t>(x >> 16);
        // Swapping out the signature's first byte keeps a search for the signature from matching
        // inside filler. This needs 0x37 to differ from that byte.
        if (v == static_cast<uint8_t>(kz::settingsSignature[0])) v = 0x37;
        b = static_cast<char>(v);
    }
    return bytes;
}

std::string executableBytes(std::string_view block, size_t before, size_t after, uint32_t seed) {
    // At least two bytes are made, because the next lines write 'M' and 'Z' over the first two
    // even when before is 0.
    std::string bytes = fillerBytes(std::max<size_t>(before, 2), seed);
    bytes[0] = 'M';
    bytes[1] = 'Z';
    bytes += kz::settingsSignature;
    bytes += block;
    // The second run takes seed + 1 so that it does not repeat the first. That is why
    // demoProductFiles() hands out odd seeds only: KZ uses 1 and 2, RUN_KZ 3 and 4.
    bytes += fillerBytes(after, seed + 1);
    return bytes;
}

std::vector<DemoFile> demoProductFiles(const DemoProductOptions& o) {
    const char* exe = o.masterNames ? ".EX$" : ".EXE";
    const std::string settings = settingsBlockBytes(o.settings);
    const std::string paths = pathBlockBytes(o.paths);
    std::vector<DemoFile> files;
    files.push_back(executable(std::string("KZ") + exe, settings, 12000, 5311, 1));
    files.push_back(executable(std::string("RUN_KZ") + exe, paths, 3100, 900, 3));
    files.push_back(executable(std::string("WINLINK") + exe, paths, 7400, 2200, 5));
    if (o.networkFiles) {
        files.push_back(executable("KZSYS.DRV", paths, 1500, 300, 7));
        files.push_back(executable("KZNET.EXE", paths, 5200, 1700, 9));
    }
    if (o.otherFiles) {
        files.push_back(plain("OUTLINK.EXE", 6100, 11));
        files.push_back(plain("OUTLINES.KZS", 9000, 13));
        files.push_back(plain("DEMOSETS.KZS", 2500, 15));
        files.push_back(plain("NETC.KZ", 400, 17));
        files.push_back(plain("NETL.KZ", 450, 19));
        files.push_back(plain("KZSETUP.EXE", 8000, 21));
    }
    return files;
}

bool writeDemoProduct(const std::filesystem::path& dir, const DemoProductOptions& options,
                      std::string& error) {
    StagedOutput out;
    if (!out.open(dir, error)) return false;
    std::vector<std::string> names;
    for (const DemoFile& f : demoProductFiles(options)) {
        // An early return here leaves the cleanup to the destructor of out, which removes the
        // files staged so far.
        if (!writeHostFile(out.staging() / f.name, f.bytes, error)) return false;
        names.push_back(f.name);
    }
    return out.putInPlace(names, error);
}

} // namespace kzdemo
