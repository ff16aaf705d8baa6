// The grammar of a drive source: what a drive letter can be given ("--drive X=SOURCE", a
// "@X=SOURCE" key-script directive, one diskette of a set). What the named bytes hold is found by
// the medium chain (medium_chain.h), which opens every source.
//   DIR                  a host folder
//   disk.img             a FAT12/FAT16/FAT32 image, raw or ImageDisk (.IMD); on A: and B: it is a
//                        write-protected diskette, from C: on a writable hard disk
//   disk.img:rw, :ro     the same, writable or read-only whatever the letter
//   product.7z           a container (.7z, .zip, .tar, .tar.gz, ... told by content): the set of
//                        diskettes it holds
//   product.7z:disk2.img one diskette inside a container (a member image, or a folder; in another
//                        case, or inside the one folder that holds the set, when only one fits)
//   cd.iso               an ISO 9660 CD image, read-only
//   hd.img@2             partition 2 of a hard-disk image (1-4 primary, 5 and up the logical
//                        ones, as Linux numbers them); before :rw or :ro ("hd.img@5:ro")
// A host path that exists as given is taken whole, even when it holds a ':' or ends in "@N"; a
// container's path may hold colons too (the longest host file before one is the container). A value
// that names both a host file and a member of a container beside it is refused as ambiguous.
#pragma once

#include <string>

namespace kz {

// A source as parsed. A selector within the medium (a partition) belongs here too, parsed
// before the access suffix, for the chain's probes to read.
struct DriveReference {
    enum class Access { byDefault, readOnly, readWrite };
    std::string path;   // the host folder or file
    std::string member; // inside a container at `path`; empty for the file itself
    Access access = Access::byDefault;
    int partition = 0; // "@N": the partition of a disk image; 0 when none is named
};

// Splits a source into its parts; false with a message when its host file does not exist.
bool parseDriveSource(const std::string& source, DriveReference& ref, std::string& error);

// A reference to one member of a container, naming it whatever colons or host files there are
// (the chain gives these for a container's diskettes; openMedia takes them back).
std::string disketteInContainer(const std::string& container, const std::string& member);

// A source as a message shows it ("set.7z:DISK2" for a member reference).
std::string printableSource(const std::string& source);

} // namespace kz
