// The medium chain: what the bytes behind a drive source hold, told by one table of probes
// tried in order, the same for a host file given with --drive (or "@X=") and for a diskette
// image inside a container. drive_source.h gives the grammar of a source; this opens it.
//
// The table (medium_chain.cpp, `kProbes`) runs, first match wins:
//   ISO 9660        a CD image                                         -> a drive
//   ImageDisk       decoded once into the raw image it stands for      -> probed again
//   virtual disks   VHD; qcow2, VMDK, VDI, VHDX through qemu-img       -> probed again
//   containers      by their signature (7z, zip, gzip, bzip2, xz, tar) -> their diskettes
//   disk formats    FAT12/16/32, whole disk or a partition (last)      -> a drive
// A probe either takes a layer off (an ImageDisk file, a VHD, a partition: `inner` is the disk
// it holds, and the chain runs again on it from the top, with that probe's layer counted) or
// ends the chain with the drives the medium holds.
//
// Adding a medium: write `recognises` (cheap, by signature: the first probe that recognises
// the bytes owns them, and its failure is the one reported, so a damaged medium of a known kind
// is never "not a FAT disk image") and `open`, and add one row to `kProbes` before the disk
// formats, whose probe takes whatever is left. A probe reads its options from `in.reference`
// (access, member; a partition number when the grammar gives one) and its limits from
// `in.limits`; it never reopens the host file: `in.device` is that one opening, writable when
// `in.writable` asks for it and the user may write the file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/drives/block_device.h"
#include "platform/drives/container.h"
#include "platform/drives/drive.h"
#include "platform/drives/drive_source.h"

namespace kz {

// One drive a source stands for, and the source that names it alone (a container's diskette:
// a member reference, see disketteInContainer).
struct Medium {
    std::string source;
    std::shared_ptr<Drive> drive;
};

// The bounds of what one source may make us hold. A container's own limits are in
// ContainerLimits; `diskettes` bounds how many drives one source opens (a set larger than any
// product's is refused at once, naming the bound).
struct MediumLimits {
    ContainerLimits container;
    uint64_t diskettes = 99;
    int layers = 4; // layers taken off one medium (an IMD inside a partition ...)
    // A download folder on a diskette drive (diskette folders or images beside notes only)
    // stands for the set it holds; off where the folder is one diskette of a list.
    bool folderSets = true;
};

struct ProbeInput {
    std::shared_ptr<BlockDevice> device; // the bytes, probed and opened
    std::string source;                  // as messages name it
    const DriveReference& reference;     // the source as parsed
    char letter = 'A';
    bool writable = false;    // a medium that can take changes should
    bool inContainer = false; // a container's member: containers in it are not read
    int layers = 0;           // layers already taken off
    const MediumLimits& limits;
    // Why the drives found take no changes, set by the first read-only layer ("a CD image is
    // read-only"); the chain gives it to each drive a probe returns. Empty: the probe tells.
    std::string protection;
};

struct ProbeOutput {
    std::shared_ptr<BlockDevice> inner; // a layer taken off: the chain runs again on it
    std::vector<Medium> media;          // else what the medium holds
};

struct MediumProbe {
    const char* kind; // "an ImageDisk image": for messages
    bool (*recognises)(const ProbeInput& in);
    // False with a message naming the source and the fault.
    bool (*open)(const ProbeInput& in, ProbeOutput& out, std::string& error);
    // Whether the medium can take changes: ":rw" is refused otherwise, and its drives are
    // write-protected because "<kind> is read-only".
    bool writable;
    // Whether the medium can hold a partitioned disk: "@N" on any other kind is refused, not
    // ignored.
    bool partitioned;
};

// Every drive `source` stands for, in order (a container: each of its diskettes; else one),
// from one reading of it. False with a message naming the source when it is missing or not a
// usable medium.
bool openMedia(const std::string& source, char letter, std::vector<Medium>& out, std::string& error,
               const MediumLimits& limits = {});

// The diskettes of a list of sources, as one drive's value gives them ("DIR1,DIR2,set.7z"
// split at its commas), in order, each source read once. A download folder stands for its set
// only when it is the one source.
bool openDiskettes(const std::vector<std::string>& sources, char letter, std::vector<Medium>& out,
                   std::string& error);

// The first drive `source` stands for (a container: its first diskette).
std::shared_ptr<Drive> openDriveSource(const std::string& source, char letter, std::string& error);

// Whether `source` can be a drive: every diskette it stands for opens. Else false with a
// message naming it.
bool checkDriveSource(const std::string& source, std::string& error, char letter = 'A');

} // namespace kz
