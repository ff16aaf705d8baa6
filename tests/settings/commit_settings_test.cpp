/*
 * Checks which bytes commitSettings writes into a product's files and which it leaves alone.
 * Loaded sets up a demo product, loads its settings and puts the context into the save-requested
 * state; a test then sets an itemChanged flag together with the new value, commits, and compares
 * the files on disk with their originals. Success leaves the state as it was, while a failure
 * replaces it. Loading has to come before the edits, because it fills in the settings and the
 * field positions that the writing works from.
 */
#include <gtest/gtest.h>

#include "settings/product_fixture.h"
#include "settings/settings_store.h"
#include "settings/setup_settings.h"

using namespace kz;
using kztest::changedOffsets;
using kztest::ProductMachine;
using kztest::sameBytes;

namespace fs = std::filesystem;

namespace {

using Offsets = std::vector<size_t>;

// Offsets inside the settings block that changed in KZ.EXE (or KZ.EX$).
Offsets blockChanges(const ProductMachine& p, const std::string& name = "KZ.EXE") {
    // Differences arrive as file offsets and are made relative to the block. A change in front of
    // the block would wrap around to a huge value, so an exact comparison still fails on it.
    Offsets out;
    const uint32_t base = p.product.block(name);
    for (size_t at : changedOffsets(p.product.original(name), p.product.now(name)))
        out.push_back(at - base);
    return out;
}

std::string textAt(const std::string& bytes, size_t at) {
    return bytes.substr(at + 1, static_cast<uint8_t>(bytes[at]));
}

struct Loaded : ProductMachine {
    explicit Loaded(const kzdemo::DemoProductOptions& o = {}, uint8_t network = 0,
                    uint8_t master = 0)
        : ProductMachine(o) {
        // Both flags must be set before loadSettings runs, since loading already depends on them:
        // the network flag selects KZ.EX$ instead of KZ.EXE, and the master copy flag changes the
        // label of item 5.
        ctx().networkVariant = network;
        ctx().masterCopyPresent = master;
        loadSettings(ctx());
        // A fatal gtest assertion cannot be used in a constructor, so a demo product that fails to
        // load ends the test program here.
        if (ctx().state != stateRunning) std::abort();
        ctx().state = stateSaveRequested;
    }
    SetupSettings& s() { return ctx().settings; }
};

TEST(CommitSettings, EachItemWritesItsFieldsOnly) {
    struct Case {
        const char* what;
        void (*edit)(SetupSettings&);
        // Offsets must match this list exactly, while the pairs in bytes may also name a value
        // that was there before, such as the 0 at offset 94.
        Offsets changed;
        std::vector<std::pair<size_t, uint8_t>> bytes;
    };
    const Case cases[] = {
        {"nothing changed", [](SetupSettings&) {}, {}, {}},
        {"printer port: the high byte was 0 already",
         [](SetupSettings& s) { s.itemChanged[1] = 1, s.printerPort = 1; },
         {93},
         {{93, 1}, {94, 0}}},
        {"interface: all three bytes, whichever was edited",
         [](SetupSettings& s) {
             // Two of these values are wider than their fields: only the low bytes are stored, so
             // 0x1D0 becomes 0xD0 at 91 and 0x107 becomes 0x07 at 95.
             s.itemChanged[2] = 1, s.serialInit = 0x5F, s.readyValue = 0x1D0, s.timeOut = 0x107;
         },
         {91, 92, 95},
         {{91, 0xD0}, {92, 0x5F}, {95, 0x07}}},
        {"colours: bit 7 of the colour view graphic, pairs 6 to 9 untouched",
         [](SetupSettings& s) {
             s.itemChanged[3] = 1;
             // The entries not edited below start out equal to the current colours, so writing
             // them back alters no byte.
             for (int i = 0; i < 12; ++i)
                 s.newColors[i] = s.currentColors[i];
             // The low half of an entry goes into the first byte of its pair and the high half
             // into the second. Entries 0 to 5 lie from offset 180 on and entries 6 to 11 from 200
             // on, so entry 11 lands at 200 + 2 * 5 = 210.
             s.newColors[0] = 0xC3;  // (3, 12)
             // Loading clears bit 7 of this entry, so saving has to put it back: 0x1F is the pair
             // (15, 1), and 1 + 8 gives the 9 that is stored. Entry 11 in the monochrome set gets
             // no such bit on saving.
             s.newColors[5] = 0x1F;  // stored as (15, 9)
             s.newColors[11] = 0x0F; // stored as (15, 0)
         },
         {180, 181},
         {{180, 3}, {181, 12}, {190, 15}, {191, 9}, {210, 15}, {211, 0}}},
        {"mouse: two 16-bit distances and a byte",
         [](SetupSettings& s) {
             // 300 is 0x012C and is stored low byte first, as 2C 01. The old distances were 50, so
             // for 7 only the low byte at 88 differs and the high byte at 89 remains 0.
             s.itemChanged[4] = 1, s.mouseHorizontal = 300, s.mouseVertical = 7;
             s.mouseTwoButtonTime = 5;
         },
         {86, 87, 88, 90},
         {{86, 0x2C}, {87, 0x01}, {88, 7}, {89, 0}, {90, 5}}},
        {"typeface directory",
         [](SetupSettings& s) { s.itemChanged[6] = 1, s.newText[6] = "C:\\FONTS\\"; },
         {0, 4, 5, 6, 7, 8, 9},
         {{0, 9}, {7, 'T'}, {9, '\\'}}},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.what);
        // A fresh product for each case keeps one edit from showing up in the differences of the
        // next.
        Loaded p;
        t.edit(p.s());
        commitSettings(p.ctx());
        ASSERT_EQ(p.ctx().state, stateSaveRequested);
        EXPECT_EQ(blockChanges(p), t.changed);
        const std::string now = p.product.now("KZ.EXE");
        for (auto [offset, value] : t.bytes)
            EXPECT_EQ(static_cast<uint8_t>(now[p.product.block("KZ.EXE") + offset]), value)
                << "offset " << offset;
        // Only the typeface directory reaches the path blocks; else they are written back as
        // they were.
        if (p.s().itemChanged[6]) continue;
        for (const char* sibling : {"RUN_KZ.EXE", "WINLINK.EXE"})
            EXPECT_TRUE(sameBytes(p.product.now(sibling), p.product.original(sibling))) << sibling;
    }
}

// The stored port is the bytes 03 01, of which loading keeps just the 3. Saving port 1 writes 01
// 00, so both bytes differ, and a leftover high byte would show up as a missing offset 94.
TEST(CommitSettings, PortWritesAZeroHighByte) {
    kzdemo::DemoProductOptions o;
    o.settings.printerPort = 0x0103;
    Loaded p(o);
    p.s().itemChanged[1] = 1;
    p.s().printerPort = 1;
    commitSettings(p.ctx());
    EXPECT_EQ(blockChanges(p), (Offsets{93, 94}));
}

// Where the new directory goes depends on the variant and the stored mode. An ordinary single-user
// copy takes it for both fields. In private-directory mode, or in a workstation copy, it becomes
// the product directory and the program directory is the one the setup program was started from. A
// network master saved for the first time takes it as program directory and keeps the old product
// directory.
TEST(CommitSettings, ProductDirectoryByVariant) {
    struct Case {
        const char* what;
        uint8_t network, master;
        uint16_t modeBefore;
        const char* program; // expected programDirectory, in both kinds of block
        const char* product; // expected productDirectory
    };
    const Case cases[] = {
        {"single user", 0, 0, 0, "D:\\NEW\\", "D:\\NEW\\"},
        {"single user in private-directory mode", 0, 0, 3, "F:\\NET\\KZ\\", "D:\\NEW\\"},
        {"network master, first time", 1, 0, 0, "D:\\NEW\\", "C:\\KZ\\"},
        {"network master, again", 1, 0, 1, "F:\\NET\\KZ\\", "D:\\NEW\\"},
        {"workstation copy", 0, 1, 0, "F:\\NET\\KZ\\", "D:\\NEW\\"},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.what);
        kzdemo::DemoProductOptions o;
        o.masterNames = o.networkFiles = t.network;
        o.settings.privateDirectoryMode = t.modeBefore;
        Loaded p(o, t.network, t.master);
        p.m.dos().setProgramPath("F:\\NET\\KZ\\KZSETUP.EXE");
        p.s().itemChanged[5] = 1;
        p.s().newText[5] = "D:\\NEW\\";
        commitSettings(p.ctx());
        ASSERT_EQ(p.ctx().state, stateSaveRequested);
        const std::string exe = t.network ? "KZ.EX$" : "KZ.EXE";
        const std::string kz = p.product.now(exe);
        const uint32_t base = p.product.block(exe);
        EXPECT_EQ(textAt(kz, base + 42), t.program);
        EXPECT_EQ(textAt(kz, base + 96), t.product);
        // The mode is a 16-bit value stored low byte first.
        const uint16_t mode = static_cast<uint8_t>(kz[base + 178]) | kz[base + 179] << 8;
        // A network master or a workstation copy ends with mode 1. Otherwise the stored value
        // survives as it was, even a 3, and is not reduced to 1.
        EXPECT_EQ(mode, t.network || t.master ? 1 : t.modeBefore);
        std::vector<std::string> siblings = {"RUN_KZ.EXE", "WINLINK.EXE"};
        // The network variant has four files with path blocks, two of them under master names.
        if (t.network) siblings = {"RUN_KZ.EX$", "WINLINK.EX$", "KZSYS.DRV", "KZNET.EXE"};
        for (const std::string& name : siblings) {
            const std::string now = p.product.now(name);
            const uint32_t at = p.product.block(name);
            // A path block holds three counted texts in fields of 82 bytes: program directory at
            // 0, typeface directory at 82 and product directory at 164. Two more bytes follow at
            // 246. Item 6 is not edited here, so the typeface text has to come through unchanged.
            EXPECT_EQ(textAt(now, at + 0), t.program) << name;
            EXPECT_EQ(textAt(now, at + 164), t.product) << name;
            EXPECT_EQ(textAt(now, at + 82), "C:\\KZ\\") << name;
            EXPECT_EQ(now.substr(at + 246, 2), p.product.original(name).substr(at + 246, 2))
                << name << ": the two last bytes stay";
        }
    }
}

// No itemChanged flag is set, yet the mode at 178 goes from 0 to 1. The decoy RUN_KZ.EXE has no
// signature and would make the save fail if the network variant checked it in place of RUN_KZ.EX$.
TEST(CommitSettings, NetworkVariantMarksPrivateDirectoryModeEvenWithoutChanges) {
    kzdemo::DemoProductOptions o;
    o.masterNames = o.networkFiles = true;
    kztest::ProductMachine p(o);
    kztest::writeFile(p.product.dir / "RUN_KZ.EXE", "not to be looked at");
    p.ctx().networkVariant = 1;
    loadSettings(p.ctx());
    p.ctx().state = stateSaveRequested;
    commitSettings(p.ctx());
    ASSERT_EQ(p.ctx().state, stateSaveRequested);
    EXPECT_EQ(blockChanges(p, "KZ.EX$"), (Offsets{178}));
    EXPECT_EQ(p.product.now("RUN_KZ.EXE"), "not to be looked at");
}

TEST(CommitSettings, ShorterTextsLeaveTheOldTailAndNothingBehind) {
    kzdemo::DemoProductOptions o;
    // 3 + 60 + 1 = 64 characters, well within the field, so the old text reaches far past the end
    // of the new one.
    o.settings.productDirectory = "C:\\" + std::string(60, 'X') + "\\";
    Loaded p(o);
    p.s().itemChanged[5] = 1;
    p.s().newText[5] = "C:\\KZ\\";
    commitSettings(p.ctx());
    const std::string before = p.product.original("KZ.EXE"), now = p.product.now("KZ.EXE");
    const uint32_t base = p.product.block("KZ.EXE");
    // C:\KZ\ into productDirectory: 7 bytes; offsets 103 to 177 untouched.
    for (size_t at : blockChanges(p))
        EXPECT_TRUE((at >= 96 && at < 103) || (at >= 42 && at < 84)) << "offset " << at;
    // Compares the rest of the field, 103 to 177, with the old X characters still in it. Padding
    // or clearing the field on writing would fail here.
    EXPECT_TRUE(sameBytes(now.substr(base + 103, 75), before.substr(base + 103, 75)));
    EXPECT_EQ(textAt(now, base + 96), "C:\\KZ\\");
    // The path block text is rewritten the same way: the old tail stays behind the count.
    const std::string run = p.product.now("RUN_KZ.EXE");
    EXPECT_EQ(textAt(run, p.product.block("RUN_KZ.EXE") + 164), "C:\\KZ\\");
}

// The directory has 3 + 90 + 1 = 94 characters, more than either program field can take. The
// settings block has 42 bytes for it, a count and 41 characters; a path block has 82, a count and
// 81 characters. Each text is cut to its own field, since a longer one would run into the field
// behind it.
TEST(CommitSettings, LongOwnDirectoryIsCutToEachField) {
    const std::string own = "F:\\" + std::string(90, 'N') + "\\";
    kzdemo::DemoProductOptions o;
    // With the master copy flag set, the program directory is taken from the program path and not
    // from the edited text.
    Loaded p(o, 0, 1);
    p.m.dos().setProgramPath(own + "KZSETUP.EXE");
    p.s().itemChanged[5] = 1;
    p.s().newText[5] = "C:\\KZ\\";
    commitSettings(p.ctx());
    ASSERT_EQ(p.ctx().state, stateSaveRequested);
    const std::string kz = p.product.now("KZ.EXE");
    const uint32_t base = p.product.block("KZ.EXE");
    EXPECT_EQ(textAt(kz, base + 42), own.substr(0, 41));
    // Changes may fall in the two directory fields below 84, in the product directory from 96 to
    // 177, and in the low byte of the mode at 178. The bytes from 84 to 95, among them mouse,
    // interface and port, must not be reached.
    for (size_t at : blockChanges(p))
        EXPECT_TRUE(at < 84 || (at >= 96 && at < 178) || at == 178) << "offset " << at;
    const std::string run = p.product.now("RUN_KZ.EXE");
    const uint32_t at = p.product.block("RUN_KZ.EXE");
    EXPECT_EQ(textAt(run, at), own.substr(0, 81));
    EXPECT_TRUE(sameBytes(run.substr(at + 82), p.product.original("RUN_KZ.EXE").substr(at + 82)))
        << "the typeface directory behind it stays";
}

TEST(CommitSettings, OwnDirectoryOfTheProgramPath) {
    const std::pair<const char*, const char*> cases[] = {
        {"C:\\KZ\\KZSETUP.EXE", "C:\\KZ\\"},
        {"A:\\KZSETUP.EXE", "A:\\"},
        {"F:\\NET\\KZ\\KZSETUP.EXE", "F:\\NET\\KZ\\"},
    };
    for (auto [path, dir] : cases) {
        kztest::TestMachine m;
        m.dos().setProgramPath(path);
        EXPECT_EQ(ownDirectory(m.ctx()), dir) << path;
    }
}

// Every sibling is checked before the first is written: one unusable file leaves all as they were.
TEST(CommitSettings, AnUnusableSiblingLeavesEveryFileAsItWas) {
    struct Case {
        const char* what;
        bool network;
        const char* file;
        int damage; // 0 remove, 1 read-only, 2 no signature, 3 block cut short
    };
    const Case cases[] = {
        {"single user, WINLINK.EXE missing", false, "WINLINK.EXE", 0},
        {"single user, RUN_KZ.EXE read-only", false, "RUN_KZ.EXE", 1},
        {"single user, WINLINK.EXE without signature", false, "WINLINK.EXE", 2},
        {"single user, RUN_KZ.EXE cut inside its block", false, "RUN_KZ.EXE", 3},
        {"network, KZNET.EXE missing", true, "KZNET.EXE", 0},
        {"network, KZSYS.DRV read-only", true, "KZSYS.DRV", 1},
        {"network, WINLINK.EX$ missing", true, "WINLINK.EX$", 0},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.what);
        kzdemo::DemoProductOptions o;
        o.masterNames = o.networkFiles = t.network;
        Loaded p(o, t.network);
        fs::path file = p.product.dir / t.file;
        const std::string original = p.product.original(t.file);
        switch (t.damage) {
        case 0: fs::remove(file); break;
        case 1: fs::permissions(file, fs::perms::owner_write, fs::perm_options::remove); break;
        // Filler of the same length leaves the missing signature as the reason for the refusal,
        // not a changed size.
        case 2: kztest::writeFile(file, kzdemo::fillerBytes(original.size(), 9)); break;
        // A path block has 248 bytes, so keeping 247 leaves it one byte short.
        case 3: kztest::writeFile(file, original.substr(0, p.product.block(t.file) + 247)); break;
        }
        // Taken after the damage, because the unusable file too must stay exactly as the save
        // found it.
        const std::string damaged = kztest::readFile(file);
        // One edit concerns the settings block and the other also the path blocks, so a write made
        // before all the checks would show in some file.
        p.s().itemChanged[1] = 1, p.s().printerPort = 2;
        p.s().itemChanged[5] = 1, p.s().newText[5] = "D:\\NEW\\";
        commitSettings(p.ctx());
        EXPECT_EQ(p.ctx().state, stateFilesUnavailable);
        for (const auto& [name, f] : p.product.files)
            if (name != t.file) {
                EXPECT_TRUE(sameBytes(p.product.now(name), f.bytes)) << name;
            }
        EXPECT_TRUE(sameBytes(kztest::readFile(file), damaged));
    }
}

// A product file that vanished ends in its own state, unlike an unusable sibling, which gives
// stateFilesUnavailable.
TEST(CommitSettings, ProductGoneAtSaveTimeIsAMissingProduct) {
    Loaded p;
    p.s().itemChanged[5] = 1, p.s().newText[5] = "D:\\NEW\\";
    fs::remove(p.product.dir / "KZ.EXE");
    commitSettings(p.ctx());
    EXPECT_EQ(p.ctx().state, stateProductMissing);
    // Found out before any sibling was written.
    for (const char* sibling : {"RUN_KZ.EXE", "WINLINK.EXE"})
        EXPECT_TRUE(sameBytes(p.product.now(sibling), p.product.original(sibling))) << sibling;
}

TEST(CommitSettings, ProductCutShortSinceLoadingIsNotWritten) {
    Loaded p;
    p.s().itemChanged[1] = 1, p.s().printerPort = 2;
    // The port at 93 and 94 still lies within the 100 bytes that are left, so writing it would
    // succeed. The save must refuse because the block as a whole is no longer there.
    const std::string cut = p.product.original("KZ.EXE").substr(0, p.product.block("KZ.EXE") + 100);
    kztest::writeFile(p.product.dir / "KZ.EXE", cut);
    commitSettings(p.ctx());
    EXPECT_EQ(p.ctx().state, stateFilesUnavailable);
    EXPECT_TRUE(sameBytes(p.product.now("KZ.EXE"), cut)) << "nothing written behind the end";
}

// Calls the writing functions directly with a read-only handle in settingsFile, since
// commitSettings opens its own file. Each error has to come back as a return value.
TEST(CommitSettings, AFailedWriteIsReported) {
    Loaded p;
    SetupContext& ctx = p.ctx();
    p.s().itemChanged[1] = 1, p.s().printerPort = 2;
    uint16_t handle = 0;
    ASSERT_EQ(p.m.dos().open("KZ.EXE", OpenMode::read, handle), dosOk);
    ctx.settings.settingsFile = handle; // a handle that cannot write
    EXPECT_NE(writeBlockText(ctx, p.s().fieldPositions.printerPort, "\x02"), dosOk);
    EXPECT_NE(writeChangedItems(ctx), dosOk);
    // With the flag cleared the same bad handle does no harm: no item is written, so no write can
    // fail.
    p.s().itemChanged[1] = 0;
    EXPECT_EQ(writeChangedItems(ctx), dosOk) << "nothing to write, nothing failed";
    p.m.dos().close(handle);
    EXPECT_TRUE(sameBytes(p.product.now("KZ.EXE"), p.product.original("KZ.EXE")));
}

// Positions beyond 65535 must not wrap to 16 bits. The signature has four bytes, so each block
// starts 4 after the position passed here: 65604, 65538 and 131076.
TEST(CommitSettings, BlocksFarIntoTheirFiles) {
    kztest::TestMachine m;
    fs::path dir = m.host("C:\\KZ");
    m.dos().changeDirectory("C:\\KZ");
    const std::string settings = kzdemo::settingsBlockBytes({});
    const std::string paths = kzdemo::pathBlockBytes({});
    kztest::writeFile(dir / "KZ.EXE", kzdemo::executableBytes(settings, 65600, 100, 1));
    // This signature straddles the 64 KB boundary: two bytes lie before 65536 and two behind it.
    kztest::writeFile(dir / "RUN_KZ.EXE", kzdemo::executableBytes(paths, 65534, 10, 2));
    // Nothing follows this block, so it ends exactly with the file and still has to count as
    // whole.
    kztest::writeFile(dir / "WINLINK.EXE", kzdemo::executableBytes(paths, 131072, 0, 3));
    loadSettings(m.ctx());
    ASSERT_EQ(m.ctx().state, stateRunning);
    m.ctx().settings.itemChanged[1] = 1, m.ctx().settings.printerPort = 4;
    m.ctx().settings.itemChanged[6] = 1, m.ctx().settings.newText[6] = "E:\\T\\";
    m.ctx().state = stateSaveRequested;
    commitSettings(m.ctx());
    ASSERT_EQ(m.ctx().state, stateSaveRequested);
    EXPECT_EQ(kztest::readFile(dir / "KZ.EXE")[65604 + 93], 4);
    EXPECT_EQ(textAt(kztest::readFile(dir / "RUN_KZ.EXE"), 65538 + 82), "E:\\T\\");
    EXPECT_EQ(textAt(kztest::readFile(dir / "WINLINK.EXE"), 131076 + 82), "E:\\T\\");
}

TEST(PathBlock, UpdateReadsAndWritesTheWholeBlock) {
    Loaded p;
    p.s().itemChanged[6] = 1, p.s().newText[6] = "C:\\T\\";
    EXPECT_TRUE(updatePathBlock(p.ctx(), "RUN_KZ.EXE", true));
    EXPECT_FALSE(updatePathBlock(p.ctx(), "NONE.EXE", true));
    const Offsets changed =
        changedOffsets(p.product.original("RUN_KZ.EXE"), p.product.now("RUN_KZ.EXE"));
    const size_t at = p.product.block("RUN_KZ.EXE") + 82;
    EXPECT_EQ(changed, (Offsets{at, at + 4, at + 5})) << "count 6 -> 5, KZ -> T\\";
}

} // namespace
