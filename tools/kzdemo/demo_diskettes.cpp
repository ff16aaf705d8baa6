/*
 * Builds a sample set of setup diskettes: the demo product's files and some filler typefaces are
 * packed into one archive stream, which is cut into one volume for each diskette folder. The setup
 * program is kept out of the archive and lies unpacked on the first diskette. Everything is made
 * in a staging folder, and putInPlace() comes last, after each earlier step has succeeded.
 */
#include "demo_diskettes.h"

#include <system_error>

#include "archive_writer.h"
#include "demo_output.h"
#include "platform/text_escape.h"

namespace kzdemo {

namespace fs = std::filesystem;

namespace {

struct Typeface {
    const char* name;
    size_t size;
    uint32_t seed;
};

// Typefaces are the bulk of a real distribution; these make the later diskettes worth asking for.
constexpr Typeface kTypefaces[] = {
    {"ROMAN.KZF", 14000, 101},
    {"SANS.KZF", 12500, 103},
    {"SCRIPT.KZF", 9500, 105},
};

// The archive and the setup program are both taken from this one product, so the two functions
// below split the same list.
DemoProductOptions fullProduct() {
    DemoProductOptions o;
    o.networkFiles = true;
    o.otherFiles = true;
    return o;
}

} // namespace

std::string demoDisketteFolder(int number, DisketteNames names) {
    if (names == DisketteNames::numbered) return "DISK" + std::to_string(number);
    // Here the first diskette is "Program" and the count starts again after it, so number 2 is
    // "Typeface Disk 1".
    return number <= 1 ? "Program" : "Typeface Disk " + std::to_string(number - 1);
}

std::vector<DemoFile> demoArchiveMembers() {
    std::vector<DemoFile> members;
    for (DemoFile& f : demoProductFiles(fullProduct()))
        if (f.name != "KZSETUP.EXE") members.push_back(std::move(f));
    for (const Typeface& t : kTypefaces)
        members.push_back({t.name, fillerBytes(t.size, t.seed), -1});
    return members;
}

DemoFile demoSetupProgram() {
    for (DemoFile& f : demoProductFiles(fullProduct()))
        if (f.name == "KZSETUP.EXE") return std::move(f);
    // Filler stands in if the product list has no setup program, so the first diskette gets one
    // either way.
    return {"KZSETUP.EXE", fillerBytes(8000, 21), -1};
}

bool writeDemoDiskettes(const fs::path& dir, std::string& error, DisketteNames names) {
    std::vector<kz::ArchiveMember> members;
    for (const DemoFile& f : demoArchiveMembers())
        members.push_back({f.name, std::vector<uint8_t>(f.bytes.begin(), f.bytes.end())});
    std::vector<uint8_t> stream;
    if (!kz::buildArchiveStream(members, {}, stream, error)) return false;

    // Equal cuts of the stream fall inside members, so members span diskettes.
    const uint64_t volumeSize = (stream.size() + demoDisketteCount - 1) / demoDisketteCount;
    StagedOutput out;
    if (!out.open(dir, error)) return false;
    const fs::path volumes = out.staging() / "volumes";
    std::error_code ec;
    fs::create_directory(volumes, ec);
    if (ec) {
        error = "cannot create " + kz::escapedText(volumes.string()) + ": " + ec.message();
        return false;
    }
    std::vector<fs::path> written;
    if (!kz::writeVolumes(volumes, stream, '1', {}, volumeSize, written, error)) return false;
    // The size was rounded up: 100 bytes on 3 diskettes give 34, cut as 34, 34 and 32. A tiny
    // stream can give too few, as 4 bytes give cuts of 2 and 2, and the loop below needs a volume
    // for every diskette.
    if (written.size() != demoDisketteCount) {
        error = "the archive did not cut into " + std::to_string(demoDisketteCount) + " volumes";
        return false;
    }
    std::vector<std::string> disks;
    for (int i = 1; i <= demoDisketteCount; ++i) {
        const std::string disk = demoDisketteFolder(i, names);
        const std::string volume = "KZ" + std::to_string(i) + ".PRG";
        fs::create_directory(out.staging() / disk, ec);
        // The volume is moved, not copied, since both folders lie in the staging folder. `ec`
        // still holds the result of creating the folder if that failed.
        if (!ec) fs::rename(volumes / volume, out.staging() / disk / volume, ec);
        if (ec) {
            // Names the place the volume was meant for, not the staging path.
            error = "cannot write " + kz::escapedText((dir / disk / volume).string()) + ": " +
                    ec.message();
            return false;
        }
        disks.push_back(disk);
    }
    const DemoFile setup = demoSetupProgram();
    if (!writeHostFile(out.staging() / disks.front() / setup.name, setup.bytes, error))
        return false;
    // Earlier diskettes there are replaced only once every new one is whole.
    return out.putInPlace(disks, error);
}

} // namespace kzdemo
