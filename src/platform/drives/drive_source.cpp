#include "platform/drives/drive_source.h"

#include <filesystem>
#include <system_error>

#include "platform/drives/fat_volume.h"
#include "platform/drives/host_folder.h"
#include "platform/drives/image_file.h"

namespace kz {

namespace fs = std::filesystem;

std::shared_ptr<Drive> openDriveSource(const std::string& source, char letter, std::string& error) {
    std::error_code ec;
    fs::path path(source);
    // A folder in a diskette drive is a diskette: what the user cannot write is write-protected.
    const bool diskette = letter == 'A' || letter == 'B' || letter == 'a' || letter == 'b';
    if (fs::is_directory(path, ec))
        return HostFolderDrive::open(path, error, {.diskette = diskette});
    if (!fs::exists(path, ec)) {
        error = "folder or disk image not found: " + source;
        return nullptr;
    }
    // Diskette images stay write-protected; hard-disk images take changes.
    std::shared_ptr<BlockDevice> device = openImageFile(path, letter >= 'C', error);
    if (!device) return nullptr;
    return openFatDrive(std::move(device), error);
}

bool expandDriveSource(const std::string& source, std::vector<std::string>& diskettes,
                       std::string& /*error*/) {
    diskettes.assign(1, source);
    return true;
}

bool checkDriveSource(const std::string& source, std::string& error) {
    return openDriveSource(source, 'A', error) != nullptr;
}

} // namespace kz
