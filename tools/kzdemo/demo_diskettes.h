// The demo distribution: four diskette folders for a first installation of the demo product,
// each named by the label the setup program asks for it by ("Program", "Typeface Disk 1" to
// "Typeface Disk 3"), so that the diskette in the drive is known by the prompt's name. The
// first holds KZSETUP.EXE and KZ1.PRG, the others KZ2.PRG to KZ4.PRG; the program archive packs
// every product file and a few typefaces, cut so that members span diskettes.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "demo_product.h"

namespace kzdemo {

inline constexpr int demoDisketteCount = 4;

// The folder of diskette `number` (1 to demoDisketteCount): its label.
std::string demoDisketteFolder(int number);

// The files packed into the archive, in archive order.
std::vector<DemoFile> demoArchiveMembers();
// The setup program on the first diskette.
DemoFile demoSetupProgram();

// Writes the four diskette folders into `dir` (created when missing; earlier diskettes there are
// replaced). False with a message when it cannot.
bool writeDemoDiskettes(const std::filesystem::path& dir, std::string& error);

} // namespace kzdemo
