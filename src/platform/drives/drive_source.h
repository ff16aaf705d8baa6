// The grammar of a drive source: what a drive letter can be given ("--drive X=SOURCE", a
// "@X=SOURCE" key-script directive, one diskette of a set). The forms (DIR, disk.img[:rw|:ro],
// hd.img@N, disk.imd, product.7z[:MEMBER], cd.iso) are stated once, for the user, in kzsetup(1)
// under "Containers, ImageDisk and CD images"; what the named bytes hold is found by the medium
// chain (medium_chain.h), which opens every source.
// A host path that exists as given is taken whole, even when it holds a ':' or ends in "@N"; a
// container's path may hold colons too (the longest host file before one is the container). A
// value that names both a host file and a member of a container beside it is refused as
// ambiguous.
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
