// What a file given as a drive is when it is none of the kinds kzsetup uses, told by its
// signature, so that a refusal names what was found ("an NTFS volume") and what is accepted.
#pragma once

#include <string>

#include "platform/drives/block_device.h"

namespace kz {

// The kind of medium the file holds when kzsetup knows it by its signature but cannot use it
// ("an exFAT volume", "an empty file"); empty when nothing is recognised.
std::string unusableMediumKind(BlockDevice& file);

// The kinds of drive kzsetup takes, for the end of a refusal. The README's Drives table and the
// manual page's list the same kinds.
const char* acceptedMedia();

} // namespace kz
