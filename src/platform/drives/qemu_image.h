// Virtual-machine disk images (qcow2, VMDK, VDI, VHDX), read and written through qemu-img from
// Debian's qemu-utils rather than by parsers of our own.
//
// Opening converts the image into a raw private working copy, a file without a name
// (O_TMPFILE) beside the image where it can be written, else in the temporary folder (where a
// file system has no such files: made in a 0700 folder of our own whose name is removed once the
// copy is open), so that nothing of it outlives the run however it ends; every read and write
// goes there. A flush converts the copy back into a new file of the same format and options
// beside the image (".NAME.kzsetup-new") and renames it over the image: killed at any moment
// before that rename, a run leaves the image as it was (and a new file a killed save left is
// removed by the next save).
//
// qemu-img never probes a format (it is always named), never sees a path of the user's as a
// protocol or option string (the image reaches it as an inherited descriptor, the new file as
// one we made exclusively beside the image, also inherited), runs without a shell, with a time
// limit, and dies with this process. Before it runs, what it would reach beyond the image or
// lose in the conversion is refused: backing files, an external data file, VMDK descriptors
// naming extents in other files, internal snapshots, encryption, differencing images.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/drives/block_device.h"

namespace kz {

enum class QemuFormat { qcow2, vmdk, vdi, vhdx };

// The format the file's signature names, if one of these.
std::optional<QemuFormat> qemuFormatOf(BlockDevice& file);
// "qcow2", "VMDK", "VDI", "VHDX".
const char* qemuFormatName(QemuFormat format);

struct QemuImageOptions {
    std::string program = "qemu-img"; // looked up on PATH
    int timeoutSeconds = 600;         // for one conversion
    uint64_t freeBytes = 0;           // taken as the raw copy's free space (0: what is free)
};

// The disk of the image at `path`; nullptr with a message naming the file, the format found and
// the fault (or what to install) when it cannot be had. Writable when `writable` and the user
// may write the image.
std::shared_ptr<BlockDevice> openQemuImage(const std::filesystem::path& path, QemuFormat format,
                                           bool writable, std::string& error,
                                           const QemuImageOptions& options = {});

} // namespace kz
