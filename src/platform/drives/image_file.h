// A raw disk image file on the host as a block device.
//
// A writable image is never written in place. The first write makes a private working copy
// beside it (".NAME.kzsetup-new", created exclusively, cloned when the file system can, else
// copied with its holes), every write goes there, and flush() makes the copy durable and
// renames it over the image. Killed at any moment before that rename, a run leaves the image
// as it was; the rename itself is atomic. A copy left by a killed run is removed by the next
// run that writes, under a lock on the image that keeps two runs from sharing one copy.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "platform/drives/block_device.h"

namespace kz {

// Opens a regular file as a medium; nullptr with a message naming it when it cannot. With
// `writable`, writes are accepted when the user may write the file (else the medium is
// write-protected, as a diskette with its tab open).
std::shared_ptr<BlockDevice> openImageFile(const std::filesystem::path& path, bool writable,
                                           std::string& error);

// The working copy's name beside `image`.
std::filesystem::path imageWorkingCopy(const std::filesystem::path& image);

} // namespace kz
