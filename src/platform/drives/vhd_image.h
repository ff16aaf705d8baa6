// VHD disk images (the format of Virtual PC and of several PC emulators), fixed and dynamic, as
// the disk they hold, layered over the host file's block device. Writes to a dynamic image
// allocate its blocks at the end of the file, so the file grows only by the blocks written;
// the crash safety of those writes is the file device's. Differencing images are refused
// (their parent is named in the message). vhd_image.cpp describes the layout.
#pragma once

#include <memory>
#include <string>

#include "platform/drives/block_device.h"

namespace kz {

enum class VhdKind { none, fixed, dynamic, differencing };

// What the file's VHD footer (at its end, or its copy at the start) says it is; `none` when it
// has no footer. Nothing else is checked.
VhdKind vhdKindOf(BlockDevice& file);

// The disk the VHD in `file` holds; nullptr with a message naming the file and the fault when
// it is damaged, differencing, or of a layout this reader does not take.
std::shared_ptr<BlockDevice> openVhd(std::shared_ptr<BlockDevice> file, std::string& error);

} // namespace kz
