#include "platform/drives/drive_source.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include <filesystem>
#include <string_view>
#include <system_error>

#include "platform/drives/container.h"
#include "platform/drives/fat_volume.h"
#include "platform/drives/host_folder.h"
#include "platform/drives/image_file.h"
#include "platform/drives/imd_image.h"
#include "platform/drives/iso9660_drive.h"
#include "platform/drives/medium_kind.h"
#include "platform/drives/memory_device.h"
#include "platform/drives/memory_tree_drive.h"

namespace kz {

namespace fs = std::filesystem;

namespace {

using Access = DriveReference::Access;

// Parts a container's path from a member's name in the references expandDriveSource gives: no
// path typed on a command line holds a NUL, so no host file name can be mistaken for it. The
// slash after it keeps the member's own name last, where a path's file name is.
constexpr std::string_view kMemberMark("\0/", 2);

bool isHardDisk(char letter) {
    return (letter >= 'C' && letter <= 'Z') || (letter >= 'c' && letter <= 'z');
}

bool existsAsGiven(const std::string& path) {
    std::error_code ec;
    return !path.empty() && fs::exists(fs::path(path), ec);
}

bool isRegularFile(const std::string& path) {
    std::error_code ec;
    return !path.empty() && fs::is_regular_file(fs::path(path), ec);
}

// Why a drive takes no changes, for the diagnostics after the run; empty when it does.
std::shared_ptr<Drive> protectedBecause(std::shared_ptr<Drive> drive, std::string why) {
    if (drive) drive->setWriteProtection(std::move(why));
    return drive;
}

std::string rawImageProtection(const DriveReference& ref, char letter, bool writable) {
    if (!writable)
        return ref.access == Access::readOnly
                   ? "write-protected: the image was given with :ro"
                   : std::string("write-protected: a diskette image on ") + letter +
                         ": (give it with :rw to write it)";
    struct stat st {};
    if (::stat(ref.path.c_str(), &st) == 0 && (st.st_mode & S_IWUSR) == 0)
        return "write-protected: the owner-write bit is clear";
    if (::eaccess(ref.path.c_str(), W_OK) != 0)
        return std::string("write-protected: ") + std::strerror(errno);
    return {};
}

std::shared_ptr<Drive> openOnDevice(std::shared_ptr<BlockDevice> device, std::string& error) {
    if (looksLikeIso9660(*device)) return Iso9660Drive::open(std::move(device), error);
    return openFatDrive(std::move(device), error);
}

bool diskImageSignature(BlockDevice& device) {
    uint8_t first[512];
    return device.size() >= sizeof first && device.read(0, first, sizeof first) == dosOk &&
           first[510] == 0x55 && first[511] == 0xAA;
}

std::string hostIdentity(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return path;
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

// One diskette inside a container: a member image read into memory, or a folder.
std::shared_ptr<Drive> openMember(Container& container, const std::string& path,
                                  const std::string& member, char letter, std::string& error) {
    const ContainerLimits& limits = container.limits();
    std::string describe = path + ":" + member;
    std::string identity = "container:" + hostIdentity(path) + ":" + member;
    // An ImageDisk file is a little larger than the diskette it holds.
    uint64_t limit =
        isHardDisk(letter) ? limits.hardDiskImage : std::max(limits.disketteImage, limits.imdFile);
    std::vector<uint8_t> bytes;
    bool missing = false;
    if (!container.readMember(member, limit, bytes, missing, error)) {
        if (!missing) return nullptr;
        std::vector<MemoryFile> files;
        std::string why;
        bool noFolder = false;
        if (!container.readFolder(member, files, why, &noFolder)) {
            if (!noFolder) error = why; // else "no member" it is
            return nullptr;
        }
        return std::make_shared<MemoryTreeDrive>(describe, identity, std::move(files));
    }
    std::shared_ptr<MemoryDevice> device;
    if (looksLikeImd(bytes.data(), bytes.size())) {
        std::string why;
        device =
            decodeImd(bytes.data(), bytes.size(), limits.disketteImage, describe, identity, why);
        if (!device) {
            error = describe + ": " + why;
            return nullptr;
        }
    } else {
        if (!isHardDisk(letter) && bytes.size() > limits.disketteImage) {
            error = describe + ": larger than the 2.88 MB a diskette can hold";
            return nullptr;
        }
        device = std::make_shared<MemoryDevice>(describe, identity, std::move(bytes));
    }
    return openOnDevice(std::move(device), error);
}

// One diskette of a container as diskettes() names it ("/" for the whole container, folders
// ending in "/"); its first diskette for an empty name.
std::shared_ptr<Drive> openInContainer(Container& container, const std::string& path,
                                       std::string member, char letter, std::string& error) {
    if (member.empty()) {
        std::vector<std::string> members;
        if (!container.diskettes(members, error)) return nullptr;
        member = members.front();
    }
    if (member == "/") {
        std::vector<MemoryFile> files;
        if (!container.readFolder("/", files, error)) return nullptr;
        return std::make_shared<MemoryTreeDrive>(path, "container:" + hostIdentity(path) + ":/",
                                                 std::move(files));
    }
    if (member.back() == '/') member.pop_back();
    return openMember(container, path, member, letter, error);
}

// expandDriveSource, keeping the container it read and the diskettes' names inside it.
bool expandWith(const std::string& source, std::vector<std::string>& diskettes, std::string& error,
                std::unique_ptr<Container>& used, std::vector<std::string>& members);

} // namespace

bool parseDriveSource(const std::string& source, DriveReference& ref, std::string& error) {
    ref = DriveReference{};
    if (size_t mark = source.find(kMemberMark); mark != std::string::npos) {
        ref.path = source.substr(0, mark);
        ref.member = source.substr(mark + kMemberMark.size());
        if (isRegularFile(ref.path) && !ref.member.empty()) return true;
        error = "folder or disk image not found: " + printableSource(source);
        return false;
    }
    // The longest archive that `text` names up to one of its colons, with the rest a member
    // inside it: "x:set.tar:DISK2" is DISK2 in "x:set.tar" when that file exists.
    auto split = [&](const std::string& text, std::string& file, std::string& member) {
        for (size_t colon = text.rfind(':'); colon != std::string::npos && colon > 0;
             colon = text.rfind(':', colon - 1)) {
            if (colon + 1 == text.size() || !isRegularFile(text.substr(0, colon)) ||
                !Container::fromFile(text.substr(0, colon))->startsAsArchive())
                continue;
            file = text.substr(0, colon);
            member = text.substr(colon + 1);
            return true;
        }
        return false;
    };
    std::string file, member;
    auto whole = [&](const std::string& text) {
        if (split(text, file, member)) {
            error = printableSource(source) + ": ambiguous: names a host file and also " + member +
                    " inside " + file;
            return false;
        }
        ref.path = text;
        return true;
    };
    if (existsAsGiven(source)) return whole(source);
    std::string rest = source;
    if (rest.size() > 3 && rest[rest.size() - 3] == ':') {
        std::string suffix = rest.substr(rest.size() - 2);
        if (suffix == "rw" || suffix == "ro") {
            ref.access = suffix == "rw" ? Access::readWrite : Access::readOnly;
            rest.resize(rest.size() - 3);
        }
    }
    if (existsAsGiven(rest)) return whole(rest);
    if (split(rest, file, member)) {
        ref.path = file;
        ref.member = member;
        return true;
    }
    error = "folder or disk image not found: " + printableSource(source);
    return false;
}

std::string disketteInContainer(const std::string& container, const std::string& member) {
    return container + std::string(kMemberMark) + member;
}

std::string printableSource(const std::string& source) {
    size_t mark = source.find(kMemberMark);
    if (mark == std::string::npos) return source;
    return source.substr(0, mark) + ":" + source.substr(mark + kMemberMark.size());
}

std::shared_ptr<Drive> openDriveSource(const std::string& typed, char letter, std::string& error) {
    DriveReference ref;
    if (!parseDriveSource(typed, ref, error)) return nullptr;
    const std::string source = printableSource(typed);
    std::error_code ec;
    if (fs::is_directory(ref.path, ec)) {
        if (!ref.member.empty()) {
            error = "folder or disk image not found: " + source;
            return nullptr;
        }
        if (ref.access == Access::readOnly) {
            error = source + ": a host folder cannot be made read-only";
            return nullptr;
        }
        // A folder in a diskette drive is a diskette: what the user cannot write is
        // write-protected.
        return HostFolderDrive::open(ref.path, error, {.diskette = !isHardDisk(letter)});
    }
    std::shared_ptr<BlockDevice> file = openImageFile(ref.path, false, error);
    if (!file) return nullptr;
    auto readOnlyKind = [&](const char* what) {
        if (ref.access != Access::readWrite) return true;
        error = source + ": " + what + " is read-only";
        return false;
    };
    const bool writable =
        ref.access == Access::readWrite || (ref.access == Access::byDefault && isHardDisk(letter));
    const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    // A disk that holds no FAT volume is named by what it holds when that is known.
    auto onDisk = [&](std::shared_ptr<BlockDevice> disk) -> std::shared_ptr<Drive> {
        std::string why;
        auto drive = openFatDrive(disk, why);
        if (drive) return protectedBecause(drive, rawImageProtection(ref, upper, writable));
        std::string kind = unusableMediumKind(*disk);
        error = kind.empty()
                    ? why
                    : source + ": " + kind + ", not a FAT12 or FAT16 volume; " + acceptedMedia();
        return nullptr;
    };

    if (ref.member.empty()) {
        if (looksLikeIso9660(*file)) {
            if (!readOnlyKind("a CD image")) return nullptr;
            return protectedBecause(Iso9660Drive::open(std::move(file), error),
                                    "a CD image is read-only");
        }
        uint8_t head[4] = {};
        if (file->size() >= sizeof head && file->read(0, head, sizeof head) == dosOk &&
            looksLikeImd(head, sizeof head)) {
            if (!readOnlyKind("an ImageDisk image")) return nullptr;
            ContainerLimits limits;
            if (file->size() > limits.imdFile) {
                error = source + ": larger than an ImageDisk image of a diskette can be";
                return nullptr;
            }
            std::vector<uint8_t> bytes(file->size());
            if (file->read(0, bytes.data(), bytes.size()) != dosOk) {
                error = source + ": cannot read the ImageDisk image";
                return nullptr;
            }
            std::string why;
            auto device = decodeImd(bytes.data(), bytes.size(), limits.disketteImage, ref.path,
                                    hostIdentity(ref.path), why);
            if (!device) {
                error = source + ": " + why;
                return nullptr;
            }
            return protectedBecause(openOnDevice(std::move(device), error),
                                    "an ImageDisk image is read-only");
        }
        bool isVirtualDisk = false;
        auto disk = openVirtualDisk(ref.path, *file, writable, isVirtualDisk, error);
        if (isVirtualDisk) return disk ? onDisk(std::move(disk)) : nullptr;
    }
    std::unique_ptr<Container> container = Container::fromFile(ref.path);
    std::string why;
    bool isContainer = !ref.member.empty() || (!diskImageSignature(*file) && container->probe(why));
    if (!isContainer && container->isArchive()) {
        error = why; // an archive that cannot be used, not an image
        return nullptr;
    }
    if (!isContainer) {
        std::shared_ptr<BlockDevice> image = openImageFile(ref.path, writable, error);
        return image ? onDisk(std::move(image)) : nullptr;
    }
    if (!readOnlyKind("a container's diskette")) return nullptr;
    return protectedBecause(openInContainer(*container, ref.path, ref.member, letter, error),
                            "a container's diskette is read-only");
}

bool expandDriveSource(const std::string& source, std::vector<std::string>& diskettes,
                       std::string& error) {
    std::unique_ptr<Container> used;
    std::vector<std::string> members;
    return expandWith(source, diskettes, error, used, members);
}

namespace {

bool expandWith(const std::string& source, std::vector<std::string>& diskettes, std::string& error,
                std::unique_ptr<Container>& used, std::vector<std::string>& members) {
    diskettes.assign(1, source);
    DriveReference ref;
    std::error_code ec;
    if (!parseDriveSource(source, ref, error) || !ref.member.empty() ||
        !fs::is_regular_file(ref.path, ec))
        return true; // opening it tells what is wrong
    std::string why;
    std::shared_ptr<BlockDevice> file = openImageFile(ref.path, false, why);
    if (!file || looksLikeIso9660(*file) || diskImageSignature(*file)) return true;
    std::unique_ptr<Container> container = Container::fromFile(ref.path);
    if (!container->probe(why)) {
        if (!container->isArchive()) return true; // opening it tells what it is
        error = why;
        return false;
    }
    if (ref.access == Access::readWrite) {
        error = source + ": a container's diskettes are read-only";
        return false;
    }
    if (!container->diskettes(members, error)) return false;
    used = std::move(container);
    diskettes.clear();
    for (std::string m : members) {
        if (m == "/") {
            diskettes.push_back(ref.path);
            continue;
        }
        if (m.back() == '/') m.pop_back();
        diskettes.push_back(disketteInContainer(ref.path, m));
    }
    return true;
}

} // namespace

bool checkDriveSource(const std::string& source, std::string& error, char letter) {
    std::vector<std::string> diskettes;
    std::unique_ptr<Container> container;
    std::vector<std::string> members;
    if (!expandWith(source, diskettes, error, container, members)) return false;
    // A container's diskettes come from the one reading that listed them.
    if (container) {
        for (const std::string& m : members)
            if (!openInContainer(*container, container->describe(), m, letter, error)) return false;
        return true;
    }
    for (const std::string& d : diskettes)
        if (!openDriveSource(d, letter, error)) return false;
    return true;
}

} // namespace kz
