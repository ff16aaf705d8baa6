// What a drive letter can be given ("--drive X=SOURCE", a "@X=SOURCE" key-script directive, one
// diskette of a set):
//   DIR                  a host folder
//   disk.img             a FAT12/FAT16 image, raw or ImageDisk (.IMD); on A: and B: it is a
//                        write-protected diskette, from C: on a writable hard disk
//   disk.img:rw, :ro     the same, writable or read-only whatever the letter
//   product.7z           a container (.7z, .zip, .tar, .tar.gz, ... told by content): the set of
//                        diskettes it holds
//   product.7z:disk2.img one diskette inside a container (a member image, or a folder)
//   cd.iso               an ISO 9660 CD image, read-only
// A host path that exists as given is taken whole, even when it holds a ':'; a container's path
// may hold colons too (the longest host file before one is the container). A value that names
// both a host file and a member of a container beside it is refused as ambiguous.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/drives/drive.h"

namespace kz {

struct DriveReference {
    enum class Access { byDefault, readOnly, readWrite };
    std::string path;   // the host folder or file
    std::string member; // inside a container at `path`; empty for the file itself
    Access access = Access::byDefault;
};

// Splits a source into its parts; false with a message when its host file does not exist.
bool parseDriveSource(const std::string& source, DriveReference& ref, std::string& error);

// Opens `source` for drive `letter` (a container: its first diskette); nullptr with a message
// naming the source when it is missing or not a usable volume.
std::shared_ptr<Drive> openDriveSource(const std::string& source, char letter, std::string& error);

// The diskettes one source stands for, in order: those inside a container (references made by
// disketteInContainer, which name the member whatever colons or host files there are), else the
// source.
bool expandDriveSource(const std::string& source, std::vector<std::string>& diskettes,
                       std::string& error);

// A reference to one member of a container, for openDriveSource.
std::string disketteInContainer(const std::string& container, const std::string& member);

// A source as a message shows it ("set.7z:DISK2" for a member reference).
std::string printableSource(const std::string& source);

// Whether `source` can be a drive: every diskette it stands for opens. Else false with a
// message naming it.
bool checkDriveSource(const std::string& source, std::string& error, char letter = 'A');

} // namespace kz
