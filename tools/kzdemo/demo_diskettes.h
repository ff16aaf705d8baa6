// The demo distribution: four diskette folders for a first installation of the demo product.
// DISK1 holds KZSETUP.EXE and KZ1.PRG, DISK2 to DISK4 hold KZ2.PRG to KZ4.PRG; the program
// archive packs every product file and a few typefaces, cut so that members span diskettes.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "demo_product.h"

namespace kzdemo {

inline constexpr int demoDisketteCount = 4;

// The files packed into the archive, in archive order.
std::vector<DemoFile> demoArchiveMembers();
// The setup program on the first diskette.
DemoFile demoSetupProgram();

// Writes DISK1 ... DISK4 into `dir` (created when missing; earlier diskettes there are
// replaced). False with a message when it cannot.
bool writeDemoDiskettes(const std::filesystem::path& dir, std::string& error);

} // namespace kzdemo
