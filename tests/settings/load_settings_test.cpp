/*
 * Checks how loadSettings turns the stored settings block into the values, texts and colours of
 * the context. Each test writes a product file with chosen contents, sets the network or master
 * copy flag where it matters, loads, and then reads the context. A usable block leads to
 * stateRunning; anything else gives stateProductMissing and leaves the fields as they were.
 */
#include <gtest/gtest.h>

#include "settings/product_fixture.h"
#include "settings/settings_store.h"
#include "settings/setup_settings.h"

using namespace kz;
using kztest::ProductMachine;

namespace fs = std::filesystem;

namespace {

TEST(LoadSettings, ShippedValues) {
    ProductMachine p;
    SetupContext& ctx = p.ctx();
    loadSettings(ctx);
    const SetupSettings& s = ctx.settings;
    ASSERT_EQ(ctx.state, stateRunning);
    EXPECT_EQ(s.blockBase, p.product.block("KZ.EXE"));
    // The typeface directory is the first field of the block, so its position equals the block
    // base. The positions are absolute file offsets, ready for writing later.
    EXPECT_EQ(s.fieldPositions.typefaceDirectory, s.blockBase);
    EXPECT_EQ(s.fieldPositions.printerPort, s.blockBase + 93);
    EXPECT_EQ(s.fieldPositions.colorPairs, s.blockBase + 180);
    EXPECT_EQ(s.printerPort, 0);
    EXPECT_EQ(s.readyValue, 0x90);
    EXPECT_EQ(s.oldStatus, 0x90);
    EXPECT_EQ(s.timeOut, 1);
    EXPECT_EQ(s.serialInit, 0xE3);
    EXPECT_EQ(s.mouseHorizontal, 50);
    EXPECT_EQ(s.mouseVertical, 50);
    EXPECT_EQ(s.mouseTwoButtonTime, 2);
    EXPECT_EQ(s.privateDirectoryMode, 0);
    // Items are numbered from 1, so entry 0 is a filler that is not compared.
    const char* texts[7] = {"",           "Lpt1",     "(see menu)", "(see menu)",
                            "(see menu)", "C:\\KZ\\", "C:\\KZ\\"};
    for (int i = 1; i <= 6; ++i)
        EXPECT_EQ(s.currentText[i].str(), texts[i]) << "item " << i;
    EXPECT_EQ(s.currentProductDirectory.str(), "C:\\KZ\\");
    EXPECT_EQ(s.currentTypefaceDirectory.str(), "C:\\KZ\\");
    EXPECT_EQ(ctx.menuItems[5].label.str(), "KZ Directory");
    // Colour set: (15,1) (0,7) (14,4) (0,3) (15,2) (15,9 -> bit 7 cleared); monochrome set.
    const uint16_t colours[12] = {0x1F, 0x70, 0x4E, 0x30, 0x2F, 0x1F,
                                  0x07, 0x70, 0x0F, 0x07, 0x0F, 0x0F};
    // An entry is the second number of its pair times 16 plus the first: (14, 4) gives 4 * 16 + 14
    // = 0x4E. Entries 0 to 5 come from the colour set and 6 to 11 from the monochrome set.
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(s.currentColors[i], colours[i]) << "entry " << i;
    EXPECT_EQ(s.settingsFile, 0) << "the file is closed again";
}

// Each case changes the demo settings before the file is built and checks the context after
// loading. Sums that overflow are cut to a byte: the colour pair (0xFF, 0x10) gives 0x10 * 16 +
// 0xFF = 0x1FF, which is kept as 0xFF.
TEST(LoadSettings, FieldRules) {
    struct Case {
        const char* what;
        void (*setup)(kzdemo::DemoSettings&);
        void (*check)(const SetupContext&);
    };
    const Case cases[] = {
        {"the high byte of the port is ignored",
         [](kzdemo::DemoSettings& d) { d.printerPort = 0x0103; },
         [](const SetupContext& c) {
             // The stored bytes are 03 01 and only the first counts. Ports 0 to 2 are the Lpt
             // names, 3 and 4 are Com1 and Com2.
             EXPECT_EQ(c.settings.printerPort, 3);
             EXPECT_EQ(c.settings.currentText[1].str(), "Com1");
         }},
        {"a port number above 4 shows as its byte",
         [](kzdemo::DemoSettings& d) { d.printerPort = 0x00C8; },
         [](const SetupContext& c) {
             // A number without a name is shown as two hex digits, so that an odd value in the
             // file stays visible.
             EXPECT_EQ(c.settings.printerPort, 0xC8);
             EXPECT_EQ(c.settings.currentText[1].str(), "c8h");
         }},
        {"port 5 is no port", [](kzdemo::DemoSettings& d) { d.printerPort = 5; },
         [](const SetupContext& c) { EXPECT_EQ(c.settings.currentText[1].str(), "05h"); }},
        {"bit 7 is cleared in view graphic only",
         [](kzdemo::DemoSettings& d) {
             // The same pair goes into two entries to show the difference: as normal text it stays
             // 0x9F, as view graphic it loses bit 7 and becomes 0x1F. Pair n starts at index 2 *
             // n, so index 10 belongs to entry 5.
             d.colorPairs[0] = 15, d.colorPairs[1] = 9;   // normal text (15, 9)
             d.colorPairs[10] = 15, d.colorPairs[11] = 9; // view graphic (15, 9)
             d.monochromePairs[0] = 7, d.monochromePairs[1] = 8;
             d.monochromePairs[10] = 7, d.monochromePairs[11] = 15;
         },
         [](const SetupContext& c) {
             EXPECT_EQ(c.settings.currentColors[0], 0x9F);
             EXPECT_EQ(c.settings.currentColors[5], 0x1F);
             EXPECT_EQ(c.settings.currentColors[6], 0x87);
             // The pair (7, 15) would be 0xF7; without bit 7 it is 0x77. The rule therefore holds
             // for the monochrome set too.
             EXPECT_EQ(c.settings.currentColors[11], 0x77);
         }},
        {"a colour pair is taken modulo 256",
         [](kzdemo::DemoSettings& d) { d.colorPairs[2] = 0xFF, d.colorPairs[3] = 0x10; },
         [](const SetupContext& c) { EXPECT_EQ(c.settings.currentColors[1], 0xFF); }},
        {"directories keep their first 28 characters",
         [](kzdemo::DemoSettings& d) {
             // 3 + 36 + 1 = 40 characters, of which the drive prefix and 25 letters remain.
             d.productDirectory = "C:\\" + std::string(36, 'P') + "\\";
             // With 29 characters this is just one over the limit, so only the closing backslash
             // is lost.
             d.typefaceDirectory = "D:\\" + std::string(25, 'T') + "\\";
         },
         [](const SetupContext& c) {
             EXPECT_EQ(c.settings.currentProductDirectory.str(), "C:\\" + std::string(25, 'P'));
             EXPECT_EQ(c.settings.currentText[5].str(), "C:\\" + std::string(25, 'P'));
             EXPECT_EQ(c.settings.currentTypefaceDirectory.str(), "D:\\" + std::string(25, 'T'));
         }},
        {"an empty directory", [](kzdemo::DemoSettings& d) { d.productDirectory = ""; },
         [](const SetupContext& c) { EXPECT_TRUE(c.settings.currentProductDirectory.empty()); }},
        {"any nonzero mode is private-directory mode",
         [](kzdemo::DemoSettings& d) { d.privateDirectoryMode = 2; },
         [](const SetupContext& c) {
             // The stored number is kept as it is and not reduced to 1; only the label depends on
             // its being nonzero.
             EXPECT_EQ(c.settings.privateDirectoryMode, 2);
             EXPECT_EQ(c.menuItems[5].label.str(), "Private Directory");
         }},
        {"16-bit mouse distances",
         [](kzdemo::DemoSettings& d) { d.mouseHorizontal = 500, d.mouseVertical = 1; },
         [](const SetupContext& c) {
             // 500 is 0x01F4, so both bytes of the field are needed to read it.
             EXPECT_EQ(c.settings.mouseHorizontal, 500);
             EXPECT_EQ(c.settings.mouseVertical, 1);
         }},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.what);
        kzdemo::DemoProductOptions o;
        // The settings have to be changed before ProductMachine is built, since it takes its
        // product from these options.
        t.setup(o.settings);
        ProductMachine p(o);
        loadSettings(p.ctx());
        ASSERT_EQ(p.ctx().state, stateRunning);
        t.check(p.ctx());
    }
}

// The stored mode is 0 here, so the label comes from the master copy flag alone.
TEST(LoadSettings, WorkstationCopyShowsPrivateDirectory) {
    ProductMachine p;
    p.ctx().masterCopyPresent = 1;
    loadSettings(p.ctx());
    EXPECT_EQ(p.ctx().menuItems[5].label.str(), "Private Directory");
}

// Port 4 is stored only in the master copy, so the text Com2 proves which file was read. The other
// file has no signature and would end in stateProductMissing.
TEST(LoadSettings, NetworkVariantReadsTheMasterCopyOnly) {
    kzdemo::DemoProductOptions o;
    o.masterNames = true;
    o.settings.printerPort = 4;
    ProductMachine p(o);
    // A KZ.EXE beside it must not be looked at.
    kztest::writeFile(p.product.dir / "KZ.EXE", "no block here");
    p.ctx().networkVariant = 1;
    loadSettings(p.ctx());
    ASSERT_EQ(p.ctx().state, stateRunning);
    EXPECT_EQ(p.ctx().settings.currentText[1].str(), "Com2");
}

TEST(LoadSettings, BlockFarIntoTheFile) {
    kztest::TestMachine m;
    std::string block = kzdemo::settingsBlockBytes({});
    // Offset 93 is the low byte of the port, and 2 is read back as Lpt3.
    block[93] = 2;
    // The block lies beyond 16-bit positions; nothing may wrap.
    kztest::writeFile(m.drive('C') / "KZ.EXE", kzdemo::executableBytes(block, 70000, 10, 1));
    loadSettings(m.ctx());
    ASSERT_EQ(m.ctx().state, stateRunning);
    // 70000 plus the four signature bytes. Cut to 16 bits it would be 4468.
    EXPECT_EQ(m.ctx().settings.blockBase, 70004u);
    EXPECT_EQ(m.ctx().settings.currentText[1].str(), "Lpt3");
}

// These cases end in the same state, whether the file is absent, has no complete block or cannot
// be written. A read-only product is refused on loading, before the user has made any changes that
// could not be saved.
TEST(LoadSettings, NoUsableBlockIsAMissingProduct) {
    const std::string block = kzdemo::settingsBlockBytes({});
    struct Case {
        const char* what;
        std::string bytes; // empty: no file
        bool readOnly;
    };
    const Case cases[] = {
        {"no file", "", false},
        {"no signature", kzdemo::fillerBytes(3000, 1), false},
        {"read-only", kzdemo::executableBytes(block, 100, 10, 1), true},
        {"block cut short by one byte", kzdemo::executableBytes(block.substr(0, 219), 100, 0, 1),
         false},
        {"signature at the very end", kzdemo::executableBytes("", 100, 0, 1), false},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.what);
        kztest::TestMachine m;
        fs::path file = m.drive('C') / "KZ.EXE";
        // Empty contents stand for an absent file, so nothing is created in that case.
        if (!t.bytes.empty()) kztest::writeFile(file, t.bytes);
        if (t.readOnly) fs::permissions(file, fs::perms::owner_write, fs::perm_options::remove);
        loadSettings(m.ctx());
        EXPECT_EQ(m.ctx().state, stateProductMissing);
        // The block is judged before any field is taken over, so text, block base and label still
        // have their starting values.
        EXPECT_TRUE(m.ctx().settings.currentText[1].empty()) << "no field changes";
        EXPECT_EQ(m.ctx().settings.blockBase, 0u);
        EXPECT_EQ(m.ctx().menuItems[5].label.str(), "KZ Directory");
    }
    // A block that ends exactly at the end of the file is whole.
    kztest::TestMachine m;
    // The counterpart to the block that is one byte short: with all 220 bytes and nothing behind
    // them, loading must succeed.
    kztest::writeFile(m.drive('C') / "KZ.EXE", kzdemo::executableBytes(block, 100, 0, 1));
    loadSettings(m.ctx());
    EXPECT_EQ(m.ctx().state, stateRunning);
}

} // namespace
