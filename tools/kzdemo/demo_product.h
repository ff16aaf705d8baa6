// A demo product directory: the product executable with its settings block, the sibling
// executables with their path blocks, and the other product files, all with filler bytes around
// the blocks as a real executable has code around its data.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kzdemo {

// The values of a settings block; the defaults are the shipped ones.
struct DemoSettings {
    std::string typefaceDirectory = "C:\\KZ\\";
    std::string programDirectory = "C:\\KZ\\";
    uint16_t printerModel = 0x0201;
    uint16_t mouseHorizontal = 50;
    uint16_t mouseVertical = 50;
    uint8_t mouseTwoButtonTime = 2;
    uint8_t readyValue = 0x90;
    uint8_t serialInit = 0xE3; // 9600 baud, no parity, 8 data bits, 1 stop bit
    uint16_t printerPort = 0;  // Lpt1
    uint8_t timeOut = 1;
    std::string productDirectory = "C:\\KZ\\";
    uint16_t privateDirectoryMode = 0;
    // (foreground, background) per category: normal, select, support, help, show, view graphic,
    // then four pairs the setup leaves alone. The view graphic background carries bit 3.
    std::array<uint8_t, 20> colorPairs = {15, 1, 0, 7, 14, 4, 0, 3, 15, 2,
                                          15, 9, 7, 0, 7,  0, 7, 0, 7,  0};
    std::array<uint8_t, 20> monochromePairs = {7,  0, 0, 7, 15, 0, 7, 0, 15, 0,
                                               15, 0, 7, 0, 7,  0, 7, 0, 7,  0};
};

// The three directories of a path block and its two trailing bytes.
struct DemoPaths {
    std::string programDirectory = "C:\\KZ\\";
    std::string typefaceDirectory = "C:\\KZ\\";
    std::string productDirectory = "C:\\KZ\\";
    uint16_t tail = 0xA55A;
};

std::string settingsBlockBytes(const DemoSettings& settings); // 220 bytes
std::string pathBlockBytes(const DemoPaths& paths);           // 248 bytes
// Deterministic bytes that never hold the signature's first byte, so no stray signature.
std::string fillerBytes(size_t count, uint32_t seed);
// "MZ" and filler up to `before` bytes, the signature, the block, `after` bytes of filler.
std::string executableBytes(std::string_view block, size_t before, size_t after, uint32_t seed);

struct DemoFile {
    std::string name;
    std::string bytes;
    int64_t blockPosition = -1; // first byte after the signature, -1 for a file without a block
};

struct DemoProductOptions {
    bool masterNames = false;  // KZ.EX$, RUN_KZ.EX$, WINLINK.EX$ instead of their .EXE names
    bool networkFiles = false; // KZSYS.DRV and KZNET.EXE, each with a path block
    bool otherFiles =
        false; // OUTLINK.EXE, OUTLINES.KZS, DEMOSETS.KZS, NETC.KZ, NETL.KZ, KZSETUP.EXE
    DemoSettings settings;
    DemoPaths paths;
};

std::vector<DemoFile> demoProductFiles(const DemoProductOptions& options);
// Writes the files into `dir` (created when missing); false with a message when it cannot.
bool writeDemoProduct(const std::filesystem::path& dir, const DemoProductOptions& options,
                      std::string& error);

} // namespace kzdemo
