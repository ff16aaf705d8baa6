// DOS names are outside input (typed directories, archive members): whatever the name, the
// host file it reaches lies inside its drive's folder, and nothing outside changes.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/dos_services.h"

namespace fs = std::filesystem;

namespace {

struct World {
    fs::path base, drive, outside;
    kz::DosServices dos;
    World() {
        base = fs::temp_directory_path() / ("kzfuzz-names-" + std::to_string(::getpid()));
        drive = base / "c";
        outside = base / "outside";
        fs::create_directories(drive / "KZ");
        fs::create_directories(outside);
        std::ofstream(drive / "KZ" / "KZ.EXE") << "exe";
        std::ofstream(outside / "SECRET") << "secret";
        std::error_code ec;
        // What a hostile folder holds: links out (to a folder, to a file, dangling) and a FIFO
        // that would hold up whoever opened it.
        fs::create_directory_symlink(outside, drive / "LINK", ec);
        fs::create_symlink(outside / "SECRET", drive / "KZ" / "SECRET.TXT", ec);
        fs::create_symlink(outside / "NEW", drive / "KZ" / "NEW.TXT", ec);
        ::mkfifo((drive / "KZ" / "FIFO").c_str(), 0644);
        dos.mapDrive('C', drive);
        dos.changeDirectory("C:\\KZ");
    }
    ~World() { fs::remove_all(base); }
};

bool inside(const fs::path& p, const fs::path& root) {
    auto rel = p.lexically_normal().lexically_relative(root);
    return !rel.empty() && *rel.begin() != "..";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static World w;
    std::string name(reinterpret_cast<const char*>(data), size);
    kz::ResolvedName r;
    if (w.dos.resolve(name, r) == kz::dosOk && !inside(r.host, w.drive) && r.host != w.drive)
        __builtin_trap();
    uint16_t h = 0;
    uint32_t written = 0;
    if (w.dos.create(name, h) == kz::dosOk) {
        w.dos.write(h, "x", 1, written);
        w.dos.close(h);
        w.dos.erase(name);
    }
    if (w.dos.open(name, kz::OpenMode::readWrite, h) == kz::dosOk) {
        w.dos.write(h, "y", 1, written);
        w.dos.close(h);
    }
    if (w.dos.makeDirectory(name) == kz::dosOk) {
        w.dos.changeDirectory(name);
        kz::ResolvedName made;
        if (w.dos.resolve(name, made) == kz::dosOk) fs::remove_all(made.host);
    }
    w.dos.changeDirectory("C:\\KZ");
    std::ifstream secret(w.outside / "SECRET");
    std::string s;
    secret >> s;
    if (s != "secret") __builtin_trap();
    if (std::distance(fs::directory_iterator(w.outside), fs::directory_iterator()) != 1)
        __builtin_trap();
    return 0;
}
