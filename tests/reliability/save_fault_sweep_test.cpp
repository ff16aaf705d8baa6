// A save whose files changed while the main menu waited for a key: the product executable or
// each sibling in turn missing, read-only, without its signature or cut short inside its block,
// and the product executable replaced by other bytes or by a file whose block lies elsewhere,
// in the single-user copy and in the network variant. The save must stop before writing
// anything: SetupState 7 and the failure line on the closing screen (a product executable that
// is gone: 6 and the missing-file screen), and every file of the drive as it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reliability/reliability_fixture.h"
#include "settings/product_fixture.h"
#include "settings/settings_blocks.h"
#include "settings/setup_settings.h"

namespace kztest {
namespace {

enum class Fault { missing, readOnly, noSignature, shortBlock, replaced, shifted };

const char* faultName(Fault f) {
    switch (f) {
    case Fault::missing: return "missing";
    case Fault::readOnly: return "read-only";
    case Fault::noSignature: return "without its signature";
    case Fault::shortBlock: return "shorter than its block";
    case Fault::replaced: return "replaced by other bytes";
    case Fault::shifted: return "replaced by one with its block 16 bytes later";
    }
    return "?";
}

// A file given another one's name, as an update or an attacker would put it there.
void replaceWith(const fs::path& file, const std::string& bytes) {
    const fs::path next = file.string() + ".new";
    writeFile(next, bytes);
    fs::rename(next, file);
}

void inflict(Fault fault, const fs::path& file, uint32_t blockPosition, uint32_t blockSize) {
    switch (fault) {
    case Fault::missing: fs::remove(file); break;
    case Fault::readOnly:
        fs::permissions(file,
                        fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove);
        break;
    case Fault::noSignature: {
        std::string bytes = readFile(file);
        bytes.replace(blockPosition - 4, 4, 4, '\0');
        writeFile(file, bytes);
        break;
    }
    case Fault::shortBlock: fs::resize_file(file, blockPosition + blockSize - 1); break;
    case Fault::replaced: replaceWith(file, kzdemo::fillerBytes(fs::file_size(file), 77)); break;
    case Fault::shifted: replaceWith(file, std::string(16, 'x') + readFile(file)); break;
    }
}

// Every item confirmed with a value other than the loaded one, so that a save would write every
// field it knows.
void changeEverything(kz::SetupContext& ctx) {
    kz::SetupSettings& s = ctx.settings;
    for (int i = 0; i < 12; ++i)
        s.newColors[i] = static_cast<uint16_t>(s.currentColors[i] ^ 0x11);
    for (int item = 1; item <= 6; ++item)
        s.itemChanged[item] = 1;
    s.printerPort = 3;
    s.readyValue = 0x80;
    s.timeOut = 7;
    s.serialInit = 0xA3;
    s.parallelChanged = s.serialChanged = 1;
    s.mouseHorizontal = 120;
    s.mouseVertical = 130;
    s.mouseTwoButtonTime = 4;
    s.newText[5] = "D:\\NEW\\";
    s.newText[6] = "D:\\NEW\\FONTS\\";
}

struct Variant {
    const char* name;
    bool network;
    std::string product;
    std::vector<std::string> siblings;
};

TEST(SaveFaultSweep, AFileChangedSinceLoadingStopsTheSaveBeforeAnyWrite) {
    const Variant variants[] = {
        {"single-user copy", false, "KZ.EXE", {"RUN_KZ.EXE", "WINLINK.EXE"}},
        {"network variant",
         true,
         "KZ.EX$",
         {"RUN_KZ.EX$", "WINLINK.EX$", "KZSYS.DRV", "KZNET.EXE"}},
    };
    struct FaultCase {
        Fault fault;
        bool siblingsToo; // a sibling's block is searched for at save time: it may move
    };
    const FaultCase faults[] = {
        {Fault::missing, true},    {Fault::readOnly, true},  {Fault::noSignature, true},
        {Fault::shortBlock, true}, {Fault::replaced, false}, {Fault::shifted, false},
    };
    for (const Variant& v : variants) {
        kzdemo::DemoProductOptions options;
        options.masterNames = v.network;
        options.networkFiles = v.network;
        std::vector<std::string> files = {v.product};
        files.insert(files.end(), v.siblings.begin(), v.siblings.end());
        for (const std::string& file : files) {
            const bool product = file == v.product;
            for (const FaultCase& f : faults) {
                if (!product && !f.siblingsToo) continue;
                SCOPED_TRACE(std::string(v.name) + ", " + file + " " + faultName(f.fault));
                ProductMachine pm(options);
                kz::SetupContext& ctx = pm.ctx();
                ctx.networkVariant = v.network;
                kz::loadSettings(ctx);
                ASSERT_EQ(ctx.state, kz::stateRunning);
                inflict(f.fault, pm.product.dir / file, pm.product.block(file),
                        product ? kz::SettingsBlock::size : kz::PathBlock::size);
                const Tree before = snapshot(pm.m.drive('C'));

                changeEverything(ctx);
                ctx.state = kz::stateSaveRequested;
                kz::commitSettings(ctx);
                const bool gone = product && f.fault == Fault::missing;
                EXPECT_EQ(ctx.state, gone ? kz::stateProductMissing : kz::stateFilesUnavailable);
                kz::showClosingScreen(ctx);
                const std::string line =
                    gone ? "The file KZ.EXE is not in the current directory."
                         : "One or more files was not available for installation.";
                EXPECT_NE(pm.m.row(7).find(line), std::string::npos) << pm.m.row(7);
                EXPECT_TRUE(sameTree(snapshot(pm.m.drive('C')), before));
            }
        }
    }
}

// The same save without a fault writes: the sweep above would see a write if one happened.
TEST(SaveFaultSweep, WithoutAFaultTheSameSaveWritesEveryFile) {
    for (bool network : {false, true}) {
        SCOPED_TRACE(network ? "network variant" : "single-user copy");
        kzdemo::DemoProductOptions options;
        options.masterNames = network;
        options.networkFiles = network;
        ProductMachine pm(options);
        kz::SetupContext& ctx = pm.ctx();
        ctx.networkVariant = network;
        kz::loadSettings(ctx);
        changeEverything(ctx);
        ctx.state = kz::stateSaveRequested;
        kz::commitSettings(ctx);
        EXPECT_EQ(ctx.state, kz::stateSaveRequested);
        for (const auto& [name, file] : pm.product.files)
            EXPECT_NE(pm.product.now(name), file.bytes) << name << " was not written";
    }
}

} // namespace
} // namespace kztest
