// The demo distribution: four diskette folders for a first installation of the demo product.
// The first holds KZSETUP.EXE and KZ1.PRG, the others KZ2.PRG to KZ4.PRG; the program archive
// packs every product file and a few typefaces, cut so that members span diskettes. Named by
// their labels, the diskette in the drive is known by the name the prompt asks for.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "demo_product.h"

namespace kzdemo {

inline constexpr int demoDisketteCount = 4;

// How the diskette folders are named: DISK1 to DISK4 (fixtures), or by the label the setup
// program asks for each ("Program", "Typeface Disk 1" ...), as the demo shows them to a person.
enum class DisketteNames { numbered, labels };

// The folder of diskette `number` (1 to demoDisketteCount).
std::string demoDisketteFolder(int number, DisketteNames names = DisketteNames::numbered);

// The files packed into the archive, in archive order.
std::vector<DemoFile> demoArchiveMembers();
// The setup program on the first diskette.
DemoFile demoSetupProgram();

// Writes the four diskette folders into `dir` (created when missing; earlier diskettes there are
// replaced). False with a message when it cannot.
bool writeDemoDiskettes(const std::filesystem::path& dir, std::string& error,
                        DisketteNames names = DisketteNames::numbered);

} // namespace kzdemo
