// The whole program in scripted mode on the demo product, the keys fuzzed: whatever is typed,
// the run ends (its keys are bounded, so it cannot wait forever) with exit code 0, or 3 when
// the keys ran out; nothing outside drive C: is touched; a run that did not save leaves every
// file as it was, a save changes no file's size, and a workstation copy never changes the
// network directory it copies from.
//
// Input: a flags byte (bit 0 monochrome, bit 1 a workstation copy from C:\NET, bit 2 the keys
// that leave every screen appended, bits 3-4 which ports exist, bits 5-6 how full drive C:
// is), then one key per byte (bit 7: typed ahead; FFh HH: the printer status HH from then on).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "demo_product.h"
#include "driver/setup_context.h"
#include "platform/scripting/key_names.h"
#include "platform/scripting/key_script.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t maxKeys = 300;

// The harness's way out of runSetup: the exit hook must not return.
struct ProgramEnded {
    int code;
};

using Tree = std::map<std::string, std::string>;

Tree snapshot(const fs::path& root) {
    Tree tree;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        std::string bytes = "<dir>";
        if (!e.is_directory()) {
            std::ifstream in(e.path(), std::ios::binary);
            bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        tree[fs::relative(e.path(), root).string()] = bytes;
    }
    return tree;
}

const kz::KeyCode alphabet[] = {
    kz::keyUp,  kz::keyDown,  kz::keyUp,    kz::keyDown,      kz::keyEnter, kz::keyEnter,
    kz::keyEsc, kz::keySpace, kz::keySpace, kz::keyBackspace, kz::keyLeft,  kz::keyRight,
    kz::keyF1,  kz::keyF2,    kz::keyTab,   0x4700,           0x4F00,       0x4900,
    0x5100,     0x5200,       0x5300,       0x3D00,           0x4400,       kz::keyF12,
    0x0000,     0xFFFF,       0x011B,       0x1C0A,
};
const char typed[] = "0123456789acdnyACDNY:\\. -/x";

kz::KeyCode keyOf(uint8_t b) {
    const size_t n = std::size(alphabet) + sizeof typed - 1;
    const size_t i = b % n;
    return i < std::size(alphabet) ? alphabet[i] : kz::keyForChar(typed[i - std::size(alphabet)]);
}

struct Scratch {
    fs::path base, c, outside;
    Scratch() {
        base = fs::temp_directory_path() / ("kzfuzz-kzsetup-" + std::to_string(::getpid()));
        c = base / "c";
        outside = base / "outside";
    }
    ~Scratch() { fs::remove_all(base); }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Scratch s;
    if (size < 1) return 0;
    const uint8_t flags = data[0];
    const bool workstation = flags & 2;

    fs::remove_all(s.base);
    fs::create_directories(s.c);
    fs::create_directories(s.outside);
    std::ofstream(s.outside / "KEEP") << "keep";
    kzdemo::DemoProductOptions product;
    product.masterNames = product.networkFiles = product.otherFiles = workstation;
    std::string error;
    const fs::path start = s.c / (workstation ? "NET" : "KZ");
    if (!kzdemo::writeDemoProduct(start, product, error)) __builtin_trap();
    const Tree before = snapshot(s.c);

    std::vector<kz::ScriptItem> items;
    for (size_t i = 1; i < size && items.size() < maxKeys; ++i) {
        if (data[i] == 0xFF && i + 1 < size) {
            kz::ScriptItem status;
            status.kind = kz::ScriptItem::Kind::printerStatus;
            status.status = data[++i];
            status.name = "@lpt1";
            items.push_back(status);
            continue;
        }
        const kz::KeyCode k = keyOf(data[i] & 0x7F);
        items.push_back(
            {(data[i] & 0x80) ? kz::ScriptItem::Kind::typeAhead : kz::ScriptItem::Kind::key, k,
             kz::keyName(k)});
    }
    if (flags & 4) {
        for (int i = 0; i < 8; ++i)
            items.push_back({kz::ScriptItem::Kind::key, kz::keyEsc, "Esc"});
        items.push_back({kz::ScriptItem::Kind::key, kz::keyForChar('C'), "C"});
    }

    kz::DosServices dos;
    if (dos.mapDrive('C', s.c) != kz::dosOk ||
        dos.changeDirectory(workstation ? "C:\\NET" : "C:\\KZ") != kz::dosOk)
        __builtin_trap();
    // Room for nothing, for a few files of a workstation copy, or for all but the batch file.
    static const uint64_t freeSpace[] = {0, 0, 20000, 30};
    if (flags & 0x60) dos.setFreeSpace('C', freeSpace[(flags >> 5) & 3]);
    dos.setProgramPath(dos.currentDirectory() + "\\KZSETUP.EXE");
    kz::MachineProfile profile;
    profile.mono = flags & 1;
    if (flags & 8) profile.lptPorts[0] = 0;
    if (flags & 16) profile.comPorts[1] = 0;
    kz::PlatformServices platform(std::move(dos), profile);
    platform.setKeySource(std::make_unique<kz::ScriptedKeys>(platform, std::move(items)));
    platform.setExitHook([](int code) { throw ProgramEnded{code}; });
    kz::SetupContext ctx(platform);
    int code = -1;
    try {
        kz::runSetup(ctx);
    } catch (const ProgramEnded& e) {
        code = e.code;
    }
    if (code != 0 && code != 3) __builtin_trap();

    // Drive C: only.
    for (const auto& e : fs::directory_iterator(s.base))
        if (e.path() != s.c && e.path() != s.outside) __builtin_trap();
    if (snapshot(s.outside) != Tree{{"KEEP", "keep"}}) __builtin_trap();

    const Tree now = snapshot(s.c);
    if (workstation) {
        for (const auto& [path, bytes] : before) {
            auto it = now.find(path);
            if (it == now.end() || it->second != bytes) __builtin_trap();
        }
        return 0;
    }
    if (code != 0 || ctx.state != kz::stateSaveRequested) {
        if (now != before) __builtin_trap();
        return 0;
    }
    for (const auto& [path, bytes] : before) {
        auto it = now.find(path);
        if (it == now.end() || it->second.size() != bytes.size()) __builtin_trap();
    }
    for (const auto& [path, bytes] : now)
        if (!before.count(path) && bytes != "<dir>" && path != "KZ.BAT") __builtin_trap();
    // The batch file is whole: its last line starts the product.
    if (auto bat = now.find("KZ.BAT"); bat != now.end()) {
        const std::string& text = bat->second;
        if (text.rfind("ECHO off\r\n", 0) != 0 || text.size() < 14 ||
            text.compare(text.size() - 4, 4, "KZ\r\n") != 0)
            __builtin_trap();
    }
    return 0;
}
