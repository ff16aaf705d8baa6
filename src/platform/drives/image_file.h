// A raw disk image file on the host as a block device.
//
// A writable image is changed in place, and only in the sectors a run writes, under a rollback
// journal beside it (".kzsetup-journal-INODE"): changed sectors are kept in memory (up to a
// bound), and before any of them is written to the image, the original bytes of each sector
// about to be overwritten go to the journal, with the image's identity and original size and a
// checksum per record, and the journal is made durable. flush() writes the sectors in place,
// makes the image durable and removes the journal: that removal is the commit. Killed at any
// moment before it, a run leaves a hot journal, and the next run that opens the image plays it
// back (the old bytes, the old size), so the image is as it was before the run or holds all of
// it. A journal that does not check out (another image's, another user's, damaged, not a
// regular file) is never applied: the image is refused with a message naming it.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/drives/block_device.h"

namespace kz {

struct ImageFileOptions {
    // Changed bytes kept in memory before they are journalled and written in place.
    size_t bufferBytes = 16u << 20;
    // Called before each step that writes the image, its journal or its folder, named by
    // `step`; a nonzero errno it returns fails that step as the host would. For tests of
    // faults and crashes.
    std::function<int(const char* step)> beforeStep;
};

// Opens a regular file as a medium, playing back a journal an interrupted run left; nullptr
// with a message naming it when it cannot. With `writable`, writes are accepted when the user
// may write the file (else the medium is write-protected, as a diskette with its tab open).
// Writes may reach past the end: the file grows.
std::shared_ptr<BlockDevice> openImageFile(const std::filesystem::path& path, bool writable,
                                           std::string& error, ImageFileOptions options = {});

// The journal's name beside `image` (empty when the image cannot be looked at).
std::filesystem::path imageJournal(const std::filesystem::path& image);

} // namespace kz
