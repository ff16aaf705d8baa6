// The disk formats a file given as a drive is told apart by, beyond a raw volume: virtual-machine
// disks (VHD natively, qcow2, VMDK, VDI and VHDX through qemu-img), and what kzsetup knows by its
// signature but cannot use, so that a refusal names what was found ("an NTFS volume") and what
// is accepted.
#pragma once

#include <memory>
#include <string>

#include "platform/drives/block_device.h"

namespace kz {

// The kind of medium the file holds when kzsetup knows it by its signature but cannot use it
// ("an exFAT volume", "an empty file"); empty when nothing is recognised.
std::string unusableMediumKind(BlockDevice& file);

// The kinds of drive kzsetup takes, for the end of a refusal. The README's Drives table and the
// manual page's list the same kinds.
const char* acceptedMedia();

// The disk a virtual-machine disk image at `path` holds (`file` is the image read-only, for its
// signature); `isVirtualDisk` false, and nullptr, when the file is none. nullptr with a message
// naming the file, its format and the fault when it is one that cannot be opened.
std::shared_ptr<BlockDevice> openVirtualDisk(const std::string& path, BlockDevice& file,
                                             bool writable, bool& isVirtualDisk,
                                             std::string& error);

} // namespace kz
