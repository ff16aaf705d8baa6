// Walks every directory and file a drive shows, reading each file whole (up to 1 MB), as far
// as DOS paths reach. For the fuzz targets of the media readers.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/drives/drive.h"

namespace kzfuzz {

inline void walkDrive(kz::Drive& drive, kz::DosPath& path) {
    if (path.size() > 8) return;
    std::vector<kz::DriveEntry> entries;
    if (drive.list(path, entries) != 0) return;
    std::vector<uint8_t> buf(4096);
    for (const auto& e : entries) {
        path.push_back(e.name);
        kz::DriveNode node;
        drive.lookup(path, node);
        drive.fileIdentity(path);
        if (e.directory) {
            walkDrive(drive, path);
        } else {
            std::unique_ptr<kz::DriveFile> file;
            if (drive.open(path, kz::OpenMode::read, file) == 0) {
                uint32_t got = 0;
                for (uint64_t at = 0; at < file->size() && at < (1u << 20); at += got)
                    if (file->read(at, buf.data(), static_cast<uint32_t>(buf.size()), got) ||
                        got == 0)
                        break;
                file->close();
            }
        }
        path.pop_back();
    }
}

} // namespace kzfuzz
