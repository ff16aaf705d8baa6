// What a drive letter can be given ("--drive X=SOURCE", a "@X=SOURCE" key-script directive, one
// diskette of a set): a host folder, or a FAT12/FAT16 disk image file.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/drives/drive.h"

namespace kz {

// Opens `source` for drive `letter`; nullptr with a message naming the source when it is
// missing or not a usable volume.
std::shared_ptr<Drive> openDriveSource(const std::string& source, char letter, std::string& error);

// The diskettes one source stands for, in order (one, for a folder or an image).
bool expandDriveSource(const std::string& source, std::vector<std::string>& diskettes,
                       std::string& error);

// Whether `source` can be a drive: it opens. Else false with a message naming it.
bool checkDriveSource(const std::string& source, std::string& error);

} // namespace kz
