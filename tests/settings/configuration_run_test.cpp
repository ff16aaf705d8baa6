// Whole runs of the program in scripted mode on a demo product: the screens it shows and the
// bytes it leaves in the product's files.
#include <gtest/gtest.h>

#include "screens/main_menu.h"
#include "settings/product_fixture.h"
#include "settings/setup_settings.h"

using namespace kztest;

namespace {

// The constructor does the whole run: it writes the product, damages it if asked, takes the
// snapshot and then starts the program with drive C mapped into the temporary directory. A test
// only reads the results.
struct ProductRun {
    ProductRun(const std::string& keys, const kzdemo::DemoProductOptions& options = {},
               const std::vector<std::string>& params = {},
               void (*damage)(const Product&) = nullptr) {
        product = writeProduct(root / "c" / "KZ", options);
        // The damage comes before the snapshot, so the later comparison is with the damaged files
        // and not with the product as first written.
        if (damage) damage(product);
        for (const auto& entry : fs::directory_iterator(product.dir))
            before[entry.path().filename().string()] = readFile(entry.path());
        std::vector<std::string> args = {
            "--drive", "C=" + (root / "c").string(), "--cd", "C:\\KZ", "--keys", keys};
        args.insert(args.end(), params.begin(), params.end());
        result = runKzsetup(args, root.path());
    }
    TempDir root;
    Product product;
    std::map<std::string, std::string> before; // every file as the run found it
    RunResult result;
};

// Every file as the run found it.
void expectUnchanged(const ProductRun& r, const std::string& except = "") {
    // Walks the snapshot and not the product's own list, so a file removed by the damage step is
    // simply not compared.
    for (const auto& [name, bytes] : r.before)
        if (name != except) {
            EXPECT_TRUE(sameBytes(r.product.now(name), bytes)) << name;
        }
}

TEST(ConfigurationRun, MainMenuOfTheDemoProduct) {
    ProductRun r("Esc");
    ASSERT_EQ(r.result.exitCode, 0) << r.result.err;
    ASSERT_GE(r.result.screens.size(), 2u);
    // The first screen is logged before the first key takes effect, which makes it the untouched
    // main menu.
    const LoggedScreen& menu = r.result.screens[0];
    EXPECT_EQ(menu.header, "--- screen 1 before Esc");
    // These characters take several bytes each in UTF-8, so a line of them is built by appending
    // strings; the fill constructor of std::string repeats a single char.
    const std::string h = "─", v = "│", cross = "├", down = "┬";
    auto line = [&](int n) {
        std::string s;
        for (int i = 0; i < n; ++i)
            s += h;
        return s;
    };
    // The widths add up to a full screen row: 19 + 29 + 28 columns of content and four border
    // characters make 80.
    const std::string divider = "├" + line(19) + v + line(29) + v + line(28) + "┤";
    // Row numbers count from 1, as on the screen, and are turned into indexes below. Text that
    // does not reach the right edge, as in row 1, is expected without trailing blanks.
    const std::pair<int, std::string> rows[] = {
        {1, std::string(29, ' ') + "Scrivello 3.00 Setup"},
        {2, "┌" + line(19) + down + line(29) + down + line(28) + "┐"},
        {3, v + " ITEM" + std::string(14, ' ') + v + " CURRENT SETTINGS" + std::string(12, ' ') +
                v + " NEW SETTINGS" + std::string(15, ' ') + v},
        {4, divider},
        {5, v + " Printer Port" + std::string(6, ' ') + v + " Lpt1" + std::string(24, ' ') + v +
                " Same" + std::string(23, ' ') + v},
        {7, v + " Interface" + std::string(9, ' ') + v + " (see menu)" + std::string(18, ' ') + v +
                " Same" + std::string(23, ' ') + v},
        {12, divider},
        {13, v + " KZ Directory" + std::string(6, ' ') + v + " C:\\KZ\\" + std::string(22, ' ') +
                 v + " Same" + std::string(23, ' ') + v},
        {14, v + " Typeface Directory" + v + " C:\\KZ\\" + std::string(22, ' ') + v + " Same" +
                 std::string(23, ' ') + v},
        {15, cross + line(19) + "┴" + line(29) + "┴" + line(28) + "┤"},
        {17, v + std::string(12, ' ') + "Select ITEM to setup with ↓ or ↑ and confirm with ◄─┘" +
                 std::string(13, ' ') + v},
        {19, v + std::string(29, ' ') + "Press F1 for HELP." + std::string(31, ' ') + v},
        {25, "└" + line(78) + "┘"},
    };
    for (const auto& [row, text] : rows)
        EXPECT_EQ(menu.rows[row - 1], text) << "row " << row;
}

TEST(ConfigurationRun, EscChangesNothing) {
    // Enters the second item and leaves it again with the first Esc; the second Esc ends the
    // program without saving.
    ProductRun r("Down Enter Esc Esc");
    ASSERT_EQ(r.result.exitCode, 0) << r.result.err;
    const LoggedScreen& end = r.result.last();
    EXPECT_EQ(end.rows[6], std::string(31, ' ') + "Returning to DOS");
    EXPECT_EQ(end.rows[8], std::string(24, ' ') + "No changes were made to KZ.EXE");
    EXPECT_EQ(end.rows[10], std::string(28, ' ') + "☺  Have a nice day!  ☻");
    expectUnchanged(r);
}

TEST(ConfigurationRun, SavingAPortChangesItsTwoBytesOnly) {
    // Enter opens the port item, Space steps from port 0 to port 1, the second Enter accepts it
    // and F2 saves.
    ProductRun r("Enter Space Enter F2");
    ASSERT_EQ(r.result.exitCode, 0) << r.result.err;
    EXPECT_EQ(r.result.last().rows[10],
              std::string(19, ' ') + "Your selections have been setup in KZ.EXE");
    EXPECT_EQ(r.result.last().rows[21],
              std::string(22, ' ') + "☺  Enjoy The Power Of Software!  ☻");
    const uint32_t base = r.product.block("KZ.EXE");
    const std::string now = r.product.now("KZ.EXE");
    // Either port byte may differ, but the high byte was already 0, so the value is checked
    // separately below.
    for (size_t at : changedOffsets(r.product.original("KZ.EXE"), now))
        EXPECT_TRUE(at == base + 93 || at == base + 94) << "offset " << at;
    // The length is given because the text contains a zero byte, at which a plain literal would
    // end.
    EXPECT_EQ(now.substr(base + 93, 2), std::string("\x01\x00", 2));
    expectUnchanged(r, "KZ.EXE"); // both path blocks written back with their former contents
}

// The network variant reaches its configuration right after a first installation has named
// the executables for the master copy; here the configuration steps run on such a directory.
TEST(ConfigurationRun, NetworkVariantWritesTheMasterCopyAndItsSiblings) {
    kzdemo::DemoProductOptions o;
    o.masterNames = o.networkFiles = true;
    // Backspace steps the other way from Space: from port 0 it wraps around to the last one, 4.
    ProductMachine p(o, "Enter Backspace Enter F2");
    kz::SetupContext& ctx = p.ctx();
    ctx.networkVariant = 1;
    // The order matters: loading fills in the values the menu shows, the menu records the edits
    // and requests the save, and the commit writes them. The state is checked after each stage so
    // that a failure is seen where it happens.
    kz::loadSettings(ctx);
    ASSERT_EQ(ctx.state, kz::stateRunning);
    kz::drawMainMenu(ctx);
    ctx.menuItem = 1;
    kz::runMainMenu(ctx);
    ASSERT_EQ(ctx.state, kz::stateSaveRequested);
    kz::commitSettings(ctx);
    ASSERT_EQ(ctx.state, kz::stateSaveRequested);
    const uint32_t base = p.product.block("KZ.EX$");
    const std::string now = p.product.now("KZ.EX$");
    EXPECT_EQ(now.substr(base + 93, 2), std::string("\x04\x00", 2));
    EXPECT_EQ(now.substr(base + 178, 2), std::string("\x01\x00", 2));
    // One byte for the port, 0 to 4 at 93, and one for the mode, 0 to 1 at 178. Both high bytes
    // were 0 and stay so.
    EXPECT_EQ(changedOffsets(p.product.original("KZ.EX$"), now).size(), 2u);
    // No directory was edited, so the path blocks keep their contents even though the mode has
    // changed.
    for (const char* name : {"RUN_KZ.EX$", "WINLINK.EX$", "KZSYS.DRV", "KZNET.EXE"})
        EXPECT_TRUE(sameBytes(p.product.now(name), p.product.original(name))) << name;
}

TEST(ConfigurationRun, UnusableFilesEndOnTheirClosingScreens) {
    struct Case {
        const char* what;
        void (*damage)(const Product&);
        // Counted from 1, like the rows of the main menu test.
        int row;
        std::string text;
    };
    // A missing sibling matters when saving, after the edit has been made. A settings block that
    // is cut short already counts as a missing product, so the message says that KZ.EXE is not
    // there although a file of that name exists.
    const Case cases[] = {
        {"a sibling missing", [](const Product& p) { fs::remove(p.dir / "WINLINK.EXE"); }, 7,
         std::string(13, ' ') + "One or more files was not available for installation."},
        {"the settings block cut short",
         [](const Product& p) {
             // Keeps 200 of the block's 220 bytes.
             writeFile(p.dir / "KZ.EXE", p.original("KZ.EXE").substr(0, p.block("KZ.EXE") + 200));
         },
         7, std::string(15, ' ') + "The file KZ.EXE is not in the current directory."},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.what);
        ProductRun r("Enter Space Enter F2", {}, {}, t.damage);
        // Both endings are handled by the program with a closing screen, so the exit code is still
        // 0.
        ASSERT_EQ(r.result.exitCode, 0) << r.result.err;
        EXPECT_EQ(r.result.last().rows[t.row - 1], t.text);
        expectUnchanged(r);
    }
}

} // namespace
