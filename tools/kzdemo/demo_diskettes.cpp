#include "demo_diskettes.h"

#include <fstream>
#include <system_error>

#include "archive_writer.h"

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

DemoProductOptions fullProduct() {
    DemoProductOptions o;
    o.networkFiles = true;
    o.otherFiles = true;
    return o;
}

bool writeHostFile(const fs::path& path, const std::string& bytes, std::string& error) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
        error = "cannot write " + path.string();
        return false;
    }
    return true;
}

} // namespace

std::string demoDisketteFolder(int number, DisketteNames names) {
    if (names == DisketteNames::numbered) return "DISK" + std::to_string(number);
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
    std::error_code ec;
    const fs::path staging = dir / "volumes";
    fs::remove_all(staging, ec);
    fs::create_directories(staging, ec);
    std::vector<fs::path> written;
    if (ec) {
        error = "cannot create " + staging.string() + ": " + ec.message();
        return false;
    }
    if (!kz::writeVolumes(staging, stream, '1', {}, volumeSize, written, error)) return false;
    if (written.size() != demoDisketteCount) {
        error = "the archive did not cut into " + std::to_string(demoDisketteCount) + " volumes";
        return false;
    }
    for (int i = 1; i <= demoDisketteCount; ++i) {
        const fs::path disk = dir / demoDisketteFolder(i, names);
        fs::remove_all(disk, ec);
        fs::create_directories(disk, ec);
        const std::string volume = "KZ" + std::to_string(i) + ".PRG";
        if (!ec) fs::rename(staging / volume, disk / volume, ec);
        if (ec) {
            error = "cannot write " + (disk / volume).string() + ": " + ec.message();
            return false;
        }
    }
    fs::remove_all(staging, ec);
    const DemoFile setup = demoSetupProgram();
    return writeHostFile(dir / demoDisketteFolder(1, names) / setup.name, setup.bytes, error);
}

} // namespace kzdemo
