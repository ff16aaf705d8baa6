// The product's executables are outside input: whatever KZ.EXE and its siblings hold, loading
// and committing the settings never crashes, never grows or shrinks a file, and changes no byte
// outside the block fields of the items that were confirmed (the settings block of the product
// executable, the three directories of each sibling's path block). A save that reports a
// sibling it could not update has changed nothing at all.
//
// Input: a flags byte (bit 0 the network variant, bit 1 a workstation copy, bits 2-7 items 1 to
// 6 confirmed), a byte of read-only files, 48 bytes of edited values, then each file of the
// variant as a two-byte length and its bytes (the last one takes the rest).
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "driver/setup_context.h"
#include "settings/settings_blocks.h"
#include "settings/setup_settings.h"

namespace fs = std::filesystem;

namespace {

using SB = kz::SettingsBlock;
using PB = kz::PathBlock;

std::string readHost(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Scratch {
    fs::path base, kz;
    Scratch() {
        base = fs::temp_directory_path() / ("kzfuzz-settings-" + std::to_string(::getpid()));
        kz = base / "c" / "KZ";
    }
    ~Scratch() {
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(base, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(base, ec);
    }
    void reset() {
        std::error_code ec;
        if (fs::exists(kz))
            for (const auto& e : fs::directory_iterator(kz))
                fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(base);
        fs::create_directories(kz);
    }
};

struct Reader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    uint8_t byte() { return at < size ? data[at++] : 0; }
    uint16_t word() { return static_cast<uint16_t>(byte() | byte() << 8); }
    std::string text(size_t max) {
        const size_t n = std::min<size_t>(byte() % (max + 1), size - std::min(at, size));
        std::string s(reinterpret_cast<const char*>(data + std::min(at, size)), n);
        at += n;
        return s;
    }
};

// Offsets of the settings block that item `item` may write.
bool writableByItem(uint32_t off, int item) {
    switch (item) {
    case 1: return off >= SB::printerPort && off < SB::printerPort + 2;
    case 2: return off == SB::readyValue || off == SB::serialInit || off == SB::timeOut;
    case 3:
        return (off >= SB::colorPairs && off < SB::colorPairs + 12) ||
               (off >= SB::monochromePairs && off < SB::monochromePairs + 12);
    case 4: return off >= SB::mouseHorizontal && off <= SB::mouseTwoButtonTime;
    case 5:
        return (off >= SB::productDirectory && off < SB::privateDirectoryMode) ||
               (off >= SB::programDirectory && off < SB::printerModel);
    case 6: return off < SB::programDirectory;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Scratch s;
    Reader in{data, size};
    const uint8_t flags = in.byte(), readOnly = in.byte();
    const bool network = flags & 1, workstation = (flags & 2) && !network;
    const std::vector<std::string> names =
        network ? std::vector<std::string>{"KZ.EX$", "RUN_KZ.EX$", "WINLINK.EX$", "KZSYS.DRV",
                                           "KZNET.EXE"}
                : std::vector<std::string>{"KZ.EXE", "RUN_KZ.EXE", "WINLINK.EXE"};
    // The edited values take a fixed stretch, so that the files start at the same place.
    const size_t editsAt = in.at;
    in.at += 48;
    std::vector<std::string> files;
    for (size_t i = 0; i < names.size(); ++i) {
        const size_t left = size - std::min(in.at, size);
        size_t n = i + 1 < names.size() ? std::min<size_t>(in.word(), left) : left;
        n = std::min(n, size - std::min(in.at, size));
        files.emplace_back(reinterpret_cast<const char*>(data + std::min(in.at, size)), n);
        in.at += n;
    }

    s.reset();
    for (size_t i = 0; i < names.size(); ++i) {
        std::ofstream(s.kz / names[i], std::ios::binary) << files[i];
        if (readOnly & (1u << i))
            fs::permissions(s.kz / names[i],
                            fs::perms::owner_write | fs::perms::group_write |
                                fs::perms::others_write,
                            fs::perm_options::remove);
    }

    kz::DosServices dos;
    if (dos.mapDrive('C', s.base / "c") != kz::dosOk || dos.changeDirectory("C:\\KZ") != kz::dosOk)
        __builtin_trap();
    Reader edits{data, size, editsAt};
    const uint8_t ownDepth = edits.byte();
    std::string own = "F:";
    for (int i = 0; i < ownDepth % 12; ++i)
        own += "\\NETWORK" + std::to_string(i % 10);
    dos.setProgramPath(own + "\\KZSETUP.EXE");
    kz::PlatformServices platform(std::move(dos), kz::MachineProfile{});
    kz::SetupContext ctx(platform);
    kz::startUp(ctx);
    ctx.networkVariant = network;
    ctx.masterCopyPresent = workstation;

    kz::loadSettings(ctx);
    auto unchanged = [&] {
        for (size_t i = 0; i < names.size(); ++i)
            if (readHost(s.kz / names[i]) != files[i]) return false;
        return true;
    };
    if (ctx.state == kz::stateProductMissing) {
        if (!unchanged()) __builtin_trap();
        return 0;
    }
    if (ctx.state != kz::stateRunning) __builtin_trap();

    kz::SetupSettings& st = ctx.settings;
    for (int i = 0; i < 12; ++i)
        st.newColors[i] = edits.byte();
    st.printerPort = edits.byte() % 5;
    st.readyValue = edits.byte();
    st.timeOut = edits.byte();
    st.serialInit = edits.byte();
    st.mouseHorizontal = static_cast<int16_t>(edits.word());
    st.mouseVertical = static_cast<int16_t>(edits.word());
    st.mouseTwoButtonTime = edits.byte();
    st.newText[5] = edits.text(28);
    st.newText[6] = edits.text(28);
    for (int item = 1; item <= 6; ++item)
        st.itemChanged[item] = (flags >> (item + 1)) & 1;
    const uint32_t base = st.blockBase;

    ctx.state = kz::stateSaveRequested;
    kz::commitSettings(ctx);
    if (ctx.state == kz::stateFilesUnavailable) {
        if (!unchanged()) __builtin_trap();
        return 0;
    }
    if (ctx.state != kz::stateSaveRequested) __builtin_trap();

    for (size_t i = 0; i < names.size(); ++i) {
        const std::string now = readHost(s.kz / names[i]);
        const std::string& before = files[i];
        if (now.size() != before.size()) __builtin_trap();
        // A sibling's block lies after the first signature in it.
        const size_t sig = before.find(kz::settingsSignature);
        for (size_t at = 0; at < now.size(); ++at) {
            if (now[at] == before[at]) continue;
            if (i == 0) {
                if (at < base || at - base >= SB::size) __builtin_trap();
                const auto off = static_cast<uint32_t>(at - base);
                bool allowed = (network || workstation) && off >= SB::privateDirectoryMode &&
                               off < SB::privateDirectoryMode + 2;
                for (int item = 1; item <= 6; ++item)
                    allowed = allowed || (st.itemChanged[item] && writableByItem(off, item));
                if (!allowed) __builtin_trap();
            } else {
                if (sig == std::string::npos || at < sig + 4) __builtin_trap();
                const size_t off = at - sig - 4;
                const bool allowed =
                    (st.itemChanged[5] && (off < PB::typefaceDirectory ||
                                           (off >= PB::productDirectory && off < PB::size - 2))) ||
                    (st.itemChanged[6] && off >= PB::typefaceDirectory &&
                     off < PB::productDirectory);
                if (!allowed) __builtin_trap();
            }
        }
    }
    return 0;
}
