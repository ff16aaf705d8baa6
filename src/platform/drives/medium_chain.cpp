/*
 * Turns a drive source as the user typed it into mounted drives, one Medium for each diskette or
 * disk. A host folder is mounted directly or split into a set of diskettes; anything else is
 * opened as an image file and handed to runChain, which tries the rows of kProbes in order. A row
 * yields either finished media or an inner device, which goes through the chain again one layer
 * deeper, and each image file in a container goes through a chain of its own. The ProbeInput
 * carries the layer count and the reason for write protection along.
 */
#include "platform/drives/medium_chain.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/drives/fat_volume.h"
#include "platform/drives/host_folder.h"
#include "platform/drives/image_file.h"
#include "platform/drives/imd_image.h"
#include "platform/drives/iso9660_drive.h"
#include "platform/drives/medium_kind.h"
#include "platform/drives/memory_device.h"
#include "platform/drives/memory_tree_drive.h"
#include "platform/drives/qemu_image.h"
#include "platform/drives/vhd_image.h"

namespace kz {

namespace fs = std::filesystem;

namespace {

using Access = DriveReference::Access;

// Letters outside C to Z, A and B among them, count as diskette drives, which have tighter size
// limits and are write-protected by default.
bool isHardDisk(char letter) {
    return (letter >= 'C' && letter <= 'Z') || (letter >= 'c' && letter <= 'z');
}

// Up to `count` of the medium's first bytes; how many it has.
size_t firstBytes(BlockDevice& device, uint8_t* buffer, size_t count) {
    // A failed read gives 0, the same as an empty medium, so callers go by the returned count and
    // not by what is in the buffer.
    size_t n = static_cast<size_t>(std::min<uint64_t>(count, device.size()));
    return device.read(0, buffer, n) == dosOk ? n : 0;
}

// Declared ahead of the table because openMember, which the table reaches through containerOpen,
// starts a chain itself.
bool runChain(const ProbeInput& in, ProbeOutput& out, std::string& error);

// ISO 9660: a CD image.
bool isoRecognises(const ProbeInput& in) {
    return looksLikeIso9660(*in.device);
}

// Leaves out.inner null, which tells runChain that the media are finished.
bool isoOpen(const ProbeInput& in, ProbeOutput& out, std::string& error) {
    std::shared_ptr<Drive> drive = Iso9660Drive::open(in.device, error);
    if (!drive) return false;
    out.media.push_back({in.source, std::move(drive)});
    return true;
}

// ImageDisk: decoded once, whole, into the raw diskette it stands for.
bool imdRecognises(const ProbeInput& in) {
    uint8_t head[4];
    size_t n = firstBytes(*in.device, head, sizeof head);
    return looksLikeImd(head, n);
}

bool imdOpen(const ProbeInput& in, ProbeOutput& out, std::string& error) {
    const ContainerLimits& limits = in.limits.container;
    const uint64_t size = in.device->size();
    // Checked before the buffer is sized, so an oversized file costs no memory.
    if (size > limits.imdFile) {
        error = in.source + ": larger than an ImageDisk image of a diskette can be";
        return false;
    }
    // A member already in memory is decoded where it lies.
    std::vector<uint8_t> read;
    // Points at the device's own bytes or at `read`; both outlive the decoding below.
    const std::vector<uint8_t>* bytes = nullptr;
    if (auto* memory = dynamic_cast<MemoryDevice*>(in.device.get())) {
        bytes = &memory->bytes();
    } else {
        read.resize(static_cast<size_t>(size));
        if (in.device->read(0, read.data(), read.size()) != dosOk) {
            error = in.source + ": cannot read the ImageDisk image";
            return false;
        }
        bytes = &read;
    }
    std::string why;
    // The result is an inner device, not a drive: runChain looks at the raw diskette afresh and a
    // later row mounts it. It keeps the description and identity of the device it was decoded
    // from.
    out.inner = decodeImd(bytes->data(), bytes->size(), limits.disketteImage, in.device->describe(),
                          in.device->identity(), why);
    if (!out.inner) {
        error = in.source + ": " + why;
        return false;
    }
    return true;
}

// Virtual-machine disks (VHD here, qcow2, VMDK, VDI and VHDX through qemu-img): the disk they
// hold, writable as the host file is. Only a host file is one.
bool virtualDiskRecognises(const ProbeInput& in) {
    // The qemu branch of virtualDiskOpen opens the host path itself, which names the right bytes
    // at layer 0 outside a container and nowhere else.
    if (in.inContainer || in.layers > 0) return false;
    return vhdKindOf(*in.device) != VhdKind::none || qemuFormatOf(*in.device).has_value();
}

bool virtualDiskOpen(const ProbeInput& in, ProbeOutput& out, std::string& error) {
    // The recogniser found one of the two formats, so when it is not a VHD the optional holds a
    // value.
    if (vhdKindOf(*in.device) != VhdKind::none)
        out.inner = openVhd(in.device, error);
    else
        out.inner = openQemuImage(in.reference.path, *qemuFormatOf(*in.device), in.writable, error);
    return out.inner != nullptr;
}

// Containers: known by their signature, or by the library where no boot sector says the file
// is a disk; a member named on its own says it too. Never inside another container.
bool containerRecognises(const ProbeInput& in) {
    // This test has to stay ahead of the one for a named member: openMember passes the same
    // reference on to its inner chain, and with the order reversed a named member would be taken
    // for a container again and again.
    if (in.inContainer || in.layers > 0) return false;
    if (!in.reference.member.empty()) return true;
    // One sector's worth, because the boot signature 55 AA sits in its last two bytes. A medium
    // shorter than 512 bytes skips that test and goes on to the library.
    uint8_t first[512];
    size_t n = firstBytes(*in.device, first, sizeof first);
    if (containerSignature(first, n)) return true;
    if (n == sizeof first && first[510] == 0x55 && first[511] == 0xAA) return false;
    return Container::fromDevice(in.device)->startsAsArchive();
}

// One diskette of a container, as Container::diskettes names it.
bool openMember(Container& container, const ProbeInput& in, const std::string& member,
                Medium& medium, std::string& error) {
    const ContainerLimits& limits = in.limits.container;
    const std::string path = in.reference.path;
    if (member.empty() || member.back() == '/') {
        // "DISK1/" in set.zip is the folder "DISK1", described as "set.zip:DISK1"; "/" is the
        // container's top level and goes by the path alone.
        std::string folder = member == "/" ? "/" : member.substr(0, member.size() - 1);
        std::vector<MemoryFile> files;
        if (!container.readFolder(folder, files, error)) return false;
        std::string describe = folder == "/" ? path : path + ":" + folder;
        medium.source = folder == "/" ? path : disketteInContainer(path, folder);
        medium.drive = std::make_shared<MemoryTreeDrive>(
            describe, "container:" + in.device->identity() + ":" + folder, std::move(files));
        return true;
    }
    // An ImageDisk file is a little larger than the diskette it holds.
    uint64_t limit = isHardDisk(in.letter) ? limits.hardDiskImage
                                           : std::max(limits.disketteImage, limits.imdFile);
    // The bytes are shared with the MemoryDevice below, not copied into it.
    std::shared_ptr<const std::vector<uint8_t>> bytes;
    bool missing = false;
    if (!container.memberBytes(member, limit, bytes, missing, error)) return false;
    const std::string describe = path + ":" + member;
    auto device = std::make_shared<MemoryDevice>(
        describe, "container:" + in.device->identity() + ":" + member, std::move(bytes));
    // The member starts at layer 0 with inContainer set and not writable. The protection passed in
    // already says that a container's diskette is read-only, and the drives found inside inherit
    // that reason.
    ProbeInput inner{device, describe, in.reference, in.letter,    false,
                     true,   0,        in.limits,    in.protection};
    ProbeOutput out;
    if (!runChain(inner, out, error)) return false;
    if (out.media.size() != 1) {
        error = describe + ": not one diskette";
        return false;
    }
    medium.source = disketteInContainer(path, member);
    medium.drive = std::move(out.media.front().drive);
    return true;
}

bool containerOpen(const ProbeInput& in, ProbeOutput& out, std::string& error) {
    std::unique_ptr<Container> container = Container::fromDevice(in.device);
    // Set before probe(), so the limits hold from the first read of the container.
    container->setLimits(in.limits.container);
    if (!container->probe(error)) return false;
    std::vector<std::string> members;
    if (in.reference.member.empty()) {
        if (!container->diskettes(members, error)) return false;
        // Counted before the first member is opened, so an oversized set fails early.
        if (members.size() > in.limits.diskettes) {
            error = in.source + ": holds " + std::to_string(members.size()) +
                    " diskettes; kzsetup reads sets of at most " +
                    std::to_string(in.limits.diskettes);
            return false;
        }
    } else {
        std::string member;
        if (!container->resolve(in.reference.member, member, error)) return false;
        members.push_back(member);
    }
    // All or nothing: one member that cannot be opened fails the container, and runChain drops
    // what was collected.
    for (const std::string& m : members) {
        Medium medium;
        if (!openMember(*container, in, m, medium, error)) return false;
        out.media.push_back(std::move(medium));
    }
    return true;
}

// The disk formats: FAT12, FAT16 and FAT32, on the whole medium, in the partition the source
// names, or in its first FAT partition. Takes
// whatever no probe before it recognised, so its message is the one for unknown bytes.
bool diskRecognises(const ProbeInput&) {
    // Matches everything, so its row has to stay last; a row placed after it would not be reached.
    return true;
}

// Why a disk image on the host takes no changes, for the diagnostics after the run; empty
// when it does.
std::string diskProtection(const ProbeInput& in) {
    const DriveReference& ref = in.reference;
    // The image was opened without write access, so the reason lies in how it was given. For "a"
    // without a suffix the message names "A:".
    if (!in.writable)
        return ref.access == Access::readOnly
                   ? "write-protected: the image was given with :ro"
                   : std::string("write-protected: a diskette image on ") +
                         static_cast<char>(std::toupper(static_cast<unsigned char>(in.letter))) +
                         ": (give it with :rw to write it)";
    // Tested apart from eaccess() because root passes that check even where the bit is clear. If
    // stat() fails, eaccess() below gives the reason.
    struct stat st {};
    if (::stat(ref.path.c_str(), &st) == 0 && (st.st_mode & S_IWUSR) == 0)
        return "write-protected: the owner-write bit is clear";
    if (::eaccess(ref.path.c_str(), W_OK) != 0)
        return std::string("write-protected: ") + std::strerror(errno);
    return {};
}

bool diskOpen(const ProbeInput& in, ProbeOutput& out, std::string& error) {
    // openMember lets a member be as large as an ImageDisk file may be, so a raw diskette image is
    // held to its smaller limit here. At layer 1 the ImageDisk decoder has already applied that
    // limit.
    if (in.inContainer && in.layers == 0 && !isHardDisk(in.letter) &&
        in.device->size() > in.limits.container.disketteImage) {
        error = in.source + ": larger than the 2.88 MB a diskette can hold";
        return false;
    }
    std::string why;
    std::shared_ptr<Drive> drive = openFatDrive(in.device, why, in.reference.partition);
    if (!drive) {
        // A disk that holds no FAT volume is named by what it holds when that is known.
        std::string kind = unusableMediumKind(*in.device);
        error =
            kind.empty() ? why : in.source + ": " + kind + ", not a FAT volume; " + acceptedMedia();
        return false;
    }
    // A protection inherited from an outer layer is left for runChain to set, so the reason given
    // is the outer one and not the host file's mode.
    if (in.protection.empty()) drive->setWriteProtection(diskProtection(in));
    out.media.push_back({in.source, std::move(drive)});
    return true;
}

// First match wins; see the header for how to add a row.
const MediumProbe kProbes[] = {
    {"a CD image", isoRecognises, isoOpen, false, false},
    {"an ImageDisk image", imdRecognises, imdOpen, false, false},
    {"a virtual-machine disk image", virtualDiskRecognises, virtualDiskOpen, true, true},
    {"a container's diskette", containerRecognises, containerOpen, false, false},
    {"a disk image", diskRecognises, diskOpen, true, true},
};

// The first row that recognises the medium decides: if its open fails, that error stands and later
// rows are not tried. `out` is assigned on success and otherwise left as it was.
bool runChain(const ProbeInput& in, ProbeOutput& out, std::string& error) {
    for (const MediumProbe& probe : kProbes) {
        if (!probe.recognises(in)) continue;
        // Partition 0 means that none was named. Rows that can lead to a partitioned disk let the
        // number through, so "@2" on a virtual disk reaches openFatDrive on the disk inside.
        if (in.reference.partition && !probe.partitioned) {
            error = in.source + ": " + probe.kind + ", which holds no partitions for \"@" +
                    std::to_string(in.reference.partition) + "\" to name";
            return false;
        }
        ProbeInput here = in;
        // An explicit :rw on a read-only kind is an error, not a silent downgrade. Otherwise the
        // reason is noted once: for an ImageDisk file in a container, the container's reason is
        // already there and stays.
        if (!probe.writable) {
            if (in.reference.access == Access::readWrite) {
                error = in.source + ": " + probe.kind + " is read-only";
                return false;
            }
            if (here.protection.empty())
                here.protection = std::string(probe.kind) + " is read-only";
        }
        ProbeOutput found;
        if (!probe.open(here, found, error)) return false;
        if (!found.inner) {
            // Done here for every row, so a row need not set a protection it was handed.
            if (!here.protection.empty())
                for (Medium& m : found.media)
                    m.drive->setWriteProtection(here.protection);
            out = std::move(found);
            return true;
        }
        // Ends the recursion. With a limit of 2, a medium at layer 2 may be mounted but may not
        // yield a further inner device.
        if (in.layers + 1 > in.limits.layers) {
            error = in.source + ": more than " + std::to_string(in.limits.layers) +
                    " layers of images inside images";
            return false;
        }
        // Built from `here`, not `in`, so a reason noted at this layer reaches the drive at the
        // end of the chain. Source, reference and letter stay those of the outermost file, and
        // messages name what the user gave.
        ProbeInput next = here;
        next.device = std::move(found.inner);
        ++next.layers;
        return runChain(next, out, error);
    }
    error = in.source + ": not a medium kzsetup reads";
    return false;
}

// A download folder on a diskette drive: images, or two diskette folders or more, beside which
// lie only notes (README.TXT, FILE_ID.DIZ, *.NFO), or one folder that holds such a set. Their
// paths in natural order; empty when the folder is a diskette itself. Links are not followed.
std::vector<fs::path> disketteSetIn(const fs::path& folder) {
    // Goes down through folders that hold a single folder, as an unpacked download often does, and
    // looks at four levels at most. An empty result makes openMedia mount the folder itself as one
    // diskette.
    fs::path at = folder;
    for (int depth = 0; depth < 4; ++depth) {
        std::vector<fs::path> folders, images;
        bool other = false;
        std::error_code ec;
        for (const fs::directory_entry& e : fs::directory_iterator(at, ec)) {
            const std::string name = e.path().filename().string();
            // symlink_status() reports the link itself, which is neither a folder nor a regular
            // file, so one link sets `other` and the folder is no set.
            fs::file_status st = e.symlink_status(ec);
            if (fs::is_directory(st))
                folders.push_back(e.path());
            else if (fs::is_regular_file(st) && isDiskImageName(name))
                images.push_back(e.path());
            else if (!fs::is_regular_file(st) || !isDownloadNote(name))
                other = true;
        }
        // A folder that cannot be listed in full is not guessed at either.
        if (ec || other) return {};
        auto natural = [](const fs::path& a, const fs::path& b) {
            return naturalLess(a.filename().string(), b.filename().string());
        };
        // A single image is enough for a set, but images beside folders are not taken as one.
        if (!images.empty()) {
            if (!folders.empty()) return {};
            std::sort(images.begin(), images.end(), natural);
            return images;
        }
        if (folders.size() >= 2) {
            std::sort(folders.begin(), folders.end(), natural);
            return folders;
        }
        // No folder at all ends the search here; exactly one is entered on the next turn.
        if (folders.size() != 1) return {};
        at = folders.front();
    }
    return {};
}

} // namespace

// `out` is cleared first, but a set that fails part way leaves the diskettes opened so far in it,
// so its contents count on success alone.
bool openMedia(const std::string& typed, char letter, std::vector<Medium>& out, std::string& error,
               const MediumLimits& limits) {
    out.clear();
    DriveReference ref;
    if (!parseDriveSource(typed, ref, error)) return false;
    const std::string source = printableSource(typed);
    std::error_code ec;
    // A path that does not exist is not a directory either; it goes on to openImageFile, which
    // reports it.
    if (fs::is_directory(ref.path, ec)) {
        if (!ref.member.empty()) {
            error = "folder or disk image not found: " + source;
            return false;
        }
        if (ref.access == Access::readOnly) {
            error = source + ": a host folder cannot be made read-only";
            return false;
        }
        // On hard-disk letters a folder is mounted as it is, however much it looks like a set.
        if (!isHardDisk(letter) && limits.folderSets) {
            std::vector<fs::path> set = disketteSetIn(ref.path);
            if (set.size() > limits.diskettes) {
                error = source + ": holds " + std::to_string(set.size()) +
                        " diskettes; kzsetup reads sets of at most " +
                        std::to_string(limits.diskettes);
                return false;
            }
            // An image in the set goes through openMedia again and, being a regular file, does not
            // come back to this branch. One that holds several diskettes is refused by the count
            // below.
            for (const fs::path& one : set) {
                std::vector<Medium> media;
                std::error_code dirEc;
                if (fs::is_directory(one, dirEc)) {
                    std::shared_ptr<Drive> drive =
                        HostFolderDrive::open(one, error, {.diskette = true});
                    if (!drive) return false;
                    media.push_back({one.string(), std::move(drive)});
                } else if (!openMedia(one.string(), letter, media, error, limits)) {
                    return false;
                }
                if (media.size() != 1) {
                    error = one.string() + ": a set of diskettes inside a set";
                    return false;
                }
                out.push_back(std::move(media.front()));
            }
            // When no set was found, control falls through and the folder becomes a single drive.
            if (!out.empty()) return true;
        }
        // A folder in a diskette drive is a diskette: what the user cannot write is
        // write-protected.
        std::shared_ptr<Drive> drive =
            HostFolderDrive::open(ref.path, error, {.diskette = !isHardDisk(letter)});
        if (!drive) return false;
        out.push_back({typed, std::move(drive)});
        return true;
    }
    // Diskette images stay write-protected unless asked; hard-disk images take changes.
    const bool writable =
        ref.member.empty() && (ref.access == Access::readWrite ||
                               (ref.access == Access::byDefault && isHardDisk(letter)));
    // By `writable`, :rw opens for writing on either kind of drive, no suffix does so on C to Z,
    // and :ro or a named member does not.
    std::shared_ptr<BlockDevice> device = openImageFile(ref.path, writable, error);
    if (!device) return false;
    // The outermost input: not in a container, layer 0, and no protection noted yet.
    ProbeInput in{device, source, ref, letter, writable, false, 0, limits, {}};
    ProbeOutput found;
    if (!runChain(in, found, error)) return false;
    out = std::move(found.media);
    // A single medium goes by what the user typed. Several keep the sources openMember gave them,
    // which name each diskette within its container.
    if (out.size() == 1) out.front().source = typed;
    // Success means at least one medium, which openDriveSource relies on when it takes front().
    return !out.empty();
}

bool openDiskettes(const std::vector<std::string>& sources, char letter, std::vector<Medium>& out,
                   std::string& error) {
    out.clear();
    MediumLimits limits;
    // A folder is split into a set when it is the sole source. Among several sources, each folder
    // is one diskette of the set the user is listing.
    limits.folderSets = sources.size() == 1;
    for (const std::string& source : sources) {
        std::vector<Medium> some;
        if (!openMedia(source, letter, some, error, limits)) return false;
        out.insert(out.end(), some.begin(), some.end());
    }
    // openMedia bounds each source alone; two containers within the limit can still exceed it
    // together.
    if (out.size() > limits.diskettes) {
        error = "a set of " + std::to_string(out.size()) +
                " diskettes; kzsetup reads sets of at most " + std::to_string(limits.diskettes);
        return false;
    }
    return !out.empty();
}

// Gives the first medium of a set and drops the others; callers that need them all use
// openDiskettes or openMedia.
std::shared_ptr<Drive> openDriveSource(const std::string& source, char letter, std::string& error) {
    std::vector<Medium> media;
    if (!openMedia(source, letter, media, error)) return nullptr;
    return media.front().drive;
}

// Opens the source in full and discards the result, so it costs as much as a real open. For an
// image file that includes playing back a journal left by an interrupted run, which writes to the
// host.
bool checkDriveSource(const std::string& source, std::string& error, char letter) {
    std::vector<Medium> media;
    return openMedia(source, letter, media, error);
}

} // namespace kz
