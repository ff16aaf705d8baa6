// Building program archives: the members imploded by StormLib into one stream, cut into
// volumes KZ1.PRG, KZ2.PRG, ... or KZA.PRG, KZB.PRG, ... Used by `kzarc create`, by the demo
// distribution and by tests that need archives.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace kz {

struct ArchiveMember {
    std::string name; // a DOS file name (8.3); stored upper-cased
    std::vector<uint8_t> data;
};

struct ArchiveOptions {
    char series = '1';              // '1' for KZ1.PRG, KZ2.PRG, ...; 'A' for KZA.PRG, KZB.PRG, ...
    uint64_t volumeSize = 0;        // bytes per volume; 0 puts the whole archive in one volume
    bool codedLiterals = false;     // literal mode 1 (suits text) instead of plain literals
    unsigned dictionarySize = 4096; // 1024, 2048 or 4096
    // Called before each member is packed (for a progress display).
    std::function<void(size_t index, const std::string& name)> progress;
};

// A member packed straight from a file, one buffer at a time.
struct ArchiveSource {
    std::string name;  // as ArchiveMember::name
    std::string shown; // how messages name the file
    // Opens the file for reading: a descriptor, or -1 with `error` set. Called when the
    // member's turn comes, so that only one file is open at a time.
    std::function<int(std::string& error)> open;
};

// Whether `name` is a DOS file name of up to 8 characters and an extension of up to 3.
bool isDosFileName(const std::string& name);

// Packs the members into the archive stream. False with a message for a bad name or size.
bool buildArchiveStream(const std::vector<ArchiveMember>& members, const ArchiveOptions& options,
                        std::vector<uint8_t>& stream, std::string& error);

// Whether a host file name is that of a volume of either series (KZ1.PRG..KZ9.PRG,
// KZA.PRG..KZZ.PRG), in any case, as the setup program matches names.
bool isVolumeName(const std::string& hostName);

// Writes the stream into the existing folder `dir` as volumes of the series: the first ones
// take the sizes in `leadingSizes` in turn (0 gives an empty volume), the rest `volumeSize`
// bytes each (0: all that is left in one). All or nothing: the volumes are written under
// temporary names and put in place only once every one is complete; then the volumes of any
// older archive there, of either series, are gone (their names are added to `removed`
// unless a new volume took the name), so the folder never holds a mixed archive. On failure
// the folder is as it was. SIGINT, SIGTERM, SIGHUP and SIGQUIT are held meanwhile: one that
// comes while volumes are written undoes the work ("interrupted"), and takes effect on return.
// The volume files written are appended to `written`.
bool writeVolumes(const std::filesystem::path& dir, const std::vector<uint8_t>& stream, char series,
                  const std::vector<uint64_t>& leadingSizes, uint64_t volumeSize,
                  std::vector<std::filesystem::path>& written, std::string& error,
                  std::vector<std::string>* removed = nullptr);

// A create killed while it put its volumes in place leaves a record of the renames in `dir`;
// this finishes it: the new archive where every new volume is in place, else the older one
// back, nothing hidden left. Names in the record are this folder's plain names, files are
// known by their inodes and never followed through links; a record that does not check out
// is left alone. `message` says what was done or why not.
enum class CreateRecord { none, settled, refused };
CreateRecord settleInterruptedCreate(const std::filesystem::path& dir, std::string& message);

// Both steps at once, packing each source straight into the volumes, so that memory use does
// not grow with the files' sizes; the volumes are placed as writeVolumes places them (all or
// nothing, signals held). `dir` is created when missing, and removed again when the archive
// cannot be written.
bool writeArchive(const std::filesystem::path& dir, const std::vector<ArchiveSource>& sources,
                  const ArchiveOptions& options, std::vector<std::filesystem::path>& written,
                  std::string& error, std::vector<std::string>* removed = nullptr);

} // namespace kz
