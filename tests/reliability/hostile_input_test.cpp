// Hostile inputs, each with one clear outcome: archive members named to leave the target
// directory, settings blocks at the very end of the product executable, a product executable
// of 1 GiB, directory entries of 80 characters, key scripts with unknown tokens, and unknown or
// malformed options of kzsetup and kzarc.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "archive/archive_format.h"
#include "archive_writer.h"
#include "reliability/reliability_fixture.h"
#include "settings/settings_blocks.h"

namespace kztest {
namespace {

using kz::SettingsBlock;

// ---------------------------------------------------------------------------------------------
// Archive members whose names lead elsewhere.

// A one-volume archive of `members`; the name of member `renamed` is then replaced in its
// header by `name`, which the archive writer would refuse.
std::vector<uint8_t> archiveWithName(const std::vector<kz::ArchiveMember>& members, size_t renamed,
                                     const std::string& name) {
    std::vector<uint8_t> stream;
    std::string error;
    EXPECT_TRUE(kz::buildArchiveStream(members, {}, stream, error)) << error;
    // Members lie one after another behind the archive header, each a fixed-size header followed
    // directly by its packed data. To reach member 1 the walk therefore adds the archive header,
    // member 0's header and member 0's packed size. Each header is copied out rather than cast in
    // place, as the byte vector promises no alignment for it. `renamed` must be less than the
    // number of members.
    size_t at = kz::archiveHeaderSize;
    for (size_t i = 0; i < renamed; ++i) {
        kz::MemberHeader h;
        std::memcpy(&h, stream.data() + at, kz::memberHeaderSize);
        at += kz::memberHeaderSize + static_cast<size_t>(h.packedSizeValue());
    }
    // The name field opens the member header. It is cleared first so that a shorter name leaves no
    // rest of the old one: ".." over "EVIL.DAT" would otherwise read as "..IL.DAT". At most 12
    // characters are copied, which the longest of kLeavingNames, "SUB\EVIL.DAT", fills exactly.
    std::memset(stream.data() + at, 0, kz::memberNameField);
    std::memcpy(stream.data() + at, name.data(), std::min<size_t>(name.size(), 12));
    return stream;
}

// The order matters to the callers, which rename index 1: README.TXT before it shows that
// extraction had begun and that its result stays, and KZ.EXE after it shows that extraction stops
// there instead of skipping the bad member.
std::vector<kz::ArchiveMember> threeMembers() {
    auto bytes = [](const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); };
    return {{"README.TXT", bytes(std::string(3000, 'r'))},
            {"EVIL.DAT", bytes("evil bytes")},
            {"KZ.EXE", bytes(kzdemo::fillerBytes(5000, 3))}};
}

// The names cover the parent folder, the root, a drive with and without a root, a subfolder, the
// host's own separator, and the two special names without any file part. "SUB\EVIL.DAT" stays
// below the target but is refused as well, since a member name may hold no directory at all.
const char* const kLeavingNames[] = {
    "..\\EVIL.DAT", "\\EVIL.DAT", "C:EVIL.DAT", "A:\\EVIL.DAT", "SUB\\EVIL.DAT", "/EVIL.DAT",
    "C:..\\EVIL",   "..",         "."};

// Each name gets its own temporary folder, with DISK1 mapped as drive A: and an initially almost
// empty C:, so that files left by one name cannot be taken for the result of the next.
TEST(HostileArchive, AMemberNamedToLeaveTheTargetEndsTheInstallationWithError5) {
    for (const char* name : kLeavingNames) {
        SCOPED_TRACE(name);
        TempDir t;
        const fs::path disk = t / "DISK1", c = t / "C";
        fs::create_directories(c);
        // Gives the names that lead to SUB from the root of C: a real folder there, and gives the
        // final comparison an entry that must stay empty.
        fs::create_directories(c / "SUB");
        const std::vector<uint8_t> stream = archiveWithName(threeMembers(), 1, name);
        writeFile(disk / "KZ1.PRG", std::string(stream.begin(), stream.end()));
        writeFile(disk / "KZSETUP.EXE", "setup program");
        // Taken before the run because "A:\EVIL.DAT" leads back to the source diskette; the
        // comparison after the run shows whether something was written there.
        const Tree diskBefore = snapshot(disk);

        RunResult r = runKzsetup({"--drive", "A=" + disk.string(), "--drive", "C=" + c.string(),
                                  "--cd", "A:\\", "--keys", "Enter C"},
                                 t.path());
        // A failed installation still ends with exit code 0, as the error is reported on the
        // screen. The exit code therefore says nothing about the refusal, and the logged screens
        // have to be searched for it.
        ASSERT_EQ(r.exitCode, 0) << r.err;
        ASSERT_FALSE(r.screens.empty());
        // The screen just before the C that leaves it.
        const LoggedScreen& failure = r.screens[r.screens.size() - 2];
        EXPECT_NE(failure.rows[3].find(
                      "An error has been reported while expanding the program files (5)."),
                  std::string::npos)
            << rowsText(failure);
        // The member before it is in place, nothing else was written anywhere.
        EXPECT_TRUE(sameTree(snapshot(c), Tree{{"KZ", "<dir>"},
                                               {"KZ/KZSETUP.EXE", "setup program"},
                                               {"KZ/README.TXT", std::string(3000, 'r')},
                                               {"SUB", "<dir>"}}));
        EXPECT_TRUE(sameTree(snapshot(disk), diskBefore));
        // The two tree comparisons cover only C and DISK1, so this walk looks at the whole
        // temporary folder. It searches for "EVIL" within the file name because a backslash is an
        // ordinary character on the host: a name used unchecked could create one file literally
        // called "..\EVIL.DAT".
        for (const auto& e : fs::recursive_directory_iterator(t.path()))
            EXPECT_EQ(e.path().filename().string().find("EVIL"), std::string::npos) << e.path();
    }
}

struct ToolRun {
    // Stays -1 when the tool could not be started or did not exit by itself, for example when a
    // signal ended it, so neither can pass for one of the tool's own exit codes.
    int exitCode = -1;
    std::string output; // stdout and stderr
};

// Runs the archive tool through the shell. The single quotes keep backslashes and spaces in an
// argument as they are, and keep an empty argument as an argument of its own, which the empty
// --dict value below relies on. An argument must not contain a single quote itself.
ToolRun kzarc(const std::vector<std::string>& args) {
    std::string command = KZARC_EXE;
    for (const std::string& a : args)
        command += " '" + a + "'";
    // popen hands back standard output only, so the error messages the tests look for have to be
    // merged into it.
    command += " 2>&1";
    ToolRun run;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return run;
    char buffer[4096];
    size_t n;
    // Reads until the tool closes its end, before pclose waits for it; a tool with more output
    // than the pipe holds would otherwise stay blocked. The length given to append keeps zero
    // bytes in the output.
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0)
        run.output.append(buffer, n);
    const int status = ::pclose(p);
    // pclose returns a wait status, not the exit code: on Linux an exit with 1 arrives as 256,
    // from which WEXITSTATUS takes the 1.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// The same damaged archives as in the installation test, now given to the command-line tool, which
// reports the refusal through its exit code and its output.
TEST(HostileArchive, TheArchiveToolRefusesAMemberNamedToLeaveItsOutputFolder) {
    for (const char* name : kLeavingNames) {
        SCOPED_TRACE(name);
        TempDir t;
        const std::vector<uint8_t> stream = archiveWithName(threeMembers(), 1, name);
        writeFile(t / "arc" / "KZ1.PRG", std::string(stream.begin(), stream.end()));
        // SUB exists beforehand, so "SUB\EVIL.DAT" has a folder it could land in and its refusal
        // must come from the name, not from a missing directory.
        fs::create_directories(t / "out" / "SUB");
        const ToolRun r = kzarc({"extract", (t / "arc").string(), (t / "out").string()});
        EXPECT_EQ(r.exitCode, 1) << r.output;
        EXPECT_NE(r.output.find("status 5 (access denied, or a member name with a drive or "
                                "directory)"),
                  std::string::npos)
            << r.output;
        // README.TXT was unpacked before the bad name was met and is kept: a refusal ends the
        // extraction but does not undo it.
        EXPECT_TRUE(sameTree(snapshot(t / "out"),
                             Tree{{"README.TXT", std::string(3000, 'r')}, {"SUB", "<dir>"}}));
        EXPECT_TRUE(sameTree(snapshot(t / "arc"),
                             Tree{{"KZ1.PRG", std::string(stream.begin(), stream.end())}}));
    }
}

// ---------------------------------------------------------------------------------------------
// The settings block at the end of the product executable.

std::string productWithBlockAtEnd(size_t cut) {
    // The block is the last thing in the executable, with no filler behind it, so the bytes that
    // `cut` removes come off the block's tail. The fixed seed makes repeated calls give the same
    // bytes, so a caller can compare files made by separate calls.
    std::string exe = kzdemo::executableBytes(kzdemo::settingsBlockBytes({}), 5000, 0, /*seed=*/41);
    exe.resize(exe.size() - cut);
    return exe;
}

TEST(HostileProduct, ABlockThatEndsWithTheFileIsUsedAndTheSaveStaysInsideIt) {
    DemoDrive d;
    const std::string exe = productWithBlockAtEnd(0);
    writeFile(d.product.dir / "KZ.EXE", exe);
    // The signature follows 5000 bytes of filler and is 4 bytes long, so the block itself begins
    // at offset 5004. The SettingsBlock offsets count from there, not from the signature.
    const uint32_t base = 5000 + 4;
    RunResult r = d.run("Enter Space Enter F2");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(screenHas(r.last(), 11, "Your selections have been setup in KZ.EXE"))
        << rowsText(r.last());
    const std::string now = readFile(d.product.dir / "KZ.EXE");
    // With the block at the very end, a save that wrote even one byte too many would make the file
    // longer. The size is therefore compared before the bytes are.
    ASSERT_EQ(now.size(), exe.size());
    // The keys change a single setting, so exactly one byte may differ. This also catches a save
    // that rewrites other fields of the block in a slightly different form.
    EXPECT_EQ(changedOffsets(now, exe), (std::vector<size_t>{base + SettingsBlock::printerPort}));
    EXPECT_EQ(now[base + SettingsBlock::printerPort], 1) << "Lpt2";
}

// In all three cases the signature is still complete, so a search for it succeeds and the refusal
// has to come from checking how many bytes follow. The product is then treated as if KZ.EXE were
// not there, and nothing is written.
TEST(HostileProduct, ABlockCutShortByTheEndOfTheFileIsNoBlock) {
    struct Case {
        const char* what;
        size_t cut;
    } cases[] = {{"one byte short", 1}, {"half a block", 110}, {"only the signature", 220}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DemoDrive d;
        writeFile(d.product.dir / "KZ.EXE", productWithBlockAtEnd(c.cut));
        const Tree before = snapshot(d.c);
        RunResult r = d.run("Enter Space Enter F2");
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(screenHas(r.last(), 7, "The file KZ.EXE is not in the current directory."))
            << rowsText(r.last());
        EXPECT_EQ(r.screens.size(), 1u) << "no screen before the closing one";
        EXPECT_TRUE(sameTree(snapshot(d.c), before));
    }
}

// A sparse executable of 1 GiB whose signature lies near its end: found, loaded and saved in
// place, however far into the file the block is.
TEST(HostileProduct, AProductExecutableOf1GiBWithItsBlockNearTheEnd) {
    DemoDrive d;
    const uint64_t size = uint64_t{1} << 30;
    // The signature lies at 1,073,737,728 (3FFFF000h). An offset cut to 16 bits would become
    // F000h, or 61,440, which falls inside the first 64 KiB compared below.
    const uint64_t signatureAt = size - 4096;
    const fs::path exe = d.product.dir / "KZ.EXE";
    const std::string block = kzdemo::settingsBlockBytes({});
    {
        std::ofstream out(exe, std::ios::binary | std::ios::trunc);
        out << "MZ";
        // Seeking past the end and writing there leaves a gap that reads as zeros and, on file
        // systems with sparse files, takes up no space. The stream's scope ends before the resize
        // so that its buffered bytes are in the file by then.
        out.seekp(static_cast<std::streamoff>(signatureAt));
        out << kz::settingsSignature << block;
    }
    // Only lengthens the file: the block ends well within the last 4096 bytes, and the rest up to
    // 1 GiB is filled with zeros.
    fs::resize_file(exe, size);

    RunResult r = d.run("Enter Space Enter F2");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(screenHas(r.last(), 11, "Your selections have been setup in KZ.EXE"))
        << rowsText(r.last());
    EXPECT_EQ(fs::file_size(exe), size);
    std::ifstream in(exe, std::ios::binary);
    // Only the two ends are read back, which avoids loading 1 GiB: the start, where a truncated
    // offset would write, and the last 4096 bytes, which begin at the signature.
    std::string head(65536, '\0'), tail(4096, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    in.seekg(static_cast<std::streamoff>(signatureAt));
    in.read(tail.data(), static_cast<std::streamsize>(tail.size()));
    std::string expectedHead(65536, '\0');
    expectedHead.replace(0, 2, "MZ");
    EXPECT_TRUE(head == expectedHead) << "a write landed in the first 64 KiB";
    std::string expectedTail = std::string(kz::settingsSignature) + block;
    expectedTail.resize(4096, '\0');
    // The tail starts at the signature, so its 4 bytes come before the block's own offsets.
    // Comparing by changedOffsets makes a failure list the differing positions instead of printing
    // 4096 raw bytes.
    expectedTail[4 + SettingsBlock::printerPort] = 1;
    EXPECT_EQ(changedOffsets(tail, expectedTail), std::vector<size_t>{});
}

// ---------------------------------------------------------------------------------------------
// Directory entries of 80 characters.

// 80 characters: "c:\" and nine components of eight letters, the last one cut.
std::string path80() {
    // Each pass adds 9 characters, so the length goes 2, 11, 20 and so on to 74 and 83. The cut to
    // 80 then takes three letters off the ninth component, leaving "abcde".
    std::string p = "c:";
    while (p.size() < 80)
        p += "\\abcdefgh";
    return p.substr(0, 80);
}

std::string retyped(const std::string& text) {
    std::string keys;
    // A directory entry holds at most 28 characters, so 28 backspaces empty it whatever it held
    // before. The new text goes in quotes, which makes the key script type it character by
    // character instead of reading it as key names.
    for (int i = 0; i < 28; ++i)
        keys += "Backspace ";
    return keys + "\"" + text + "\" Enter";
}

std::string shortStringAt(const std::string& file, size_t at) {
    // The field is a count byte followed by its characters: a count of 28 at offset `at` yields
    // the bytes from at + 1 to at + 28. The cast matters from 128 upwards, where a signed char
    // would turn negative and become a huge length.
    return file.substr(at + 1, static_cast<unsigned char>(file[at]));
}

TEST(HostileDirectory, EightyTypedCharactersKeepTheFirst28AndTheSaveStaysInItsFields) {
    DemoDrive d;
    const std::string before = d.product.original("KZ.EXE");
    const uint32_t base = d.product.block("KZ.EXE");
    // Two entries are retyped, but three stored fields are checked below, and all three must hold
    // the same shortened text after the save.
    RunResult r = d.run("Down Down Down Down Enter " + retyped(path80()) + " Down Enter " +
                        retyped(path80()) + " F2");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(screenHas(r.last(), 11, "Your selections have been setup in KZ.EXE"))
        << rowsText(r.last());

    // Typed text is stored in capitals. The 28 characters are "C:" (2), two full components with
    // their backslashes (18), and a backslash with seven letters (8).
    const std::string stored = "C:\\ABCDEFGH\\ABCDEFGH\\ABCDEFG"; // 28 characters
    const std::string now = d.product.now("KZ.EXE");
    ASSERT_EQ(now.size(), before.size());
    EXPECT_EQ(shortStringAt(now, base + SettingsBlock::productDirectory), stored);
    EXPECT_EQ(shortStringAt(now, base + SettingsBlock::programDirectory), stored);
    EXPECT_EQ(shortStringAt(now, base + SettingsBlock::typefaceDirectory), stored);
    // Nothing changed but those three fields' count bytes and 28 characters.
    for (size_t at : changedOffsets(now, before)) {
        // For an offset before the block this subtraction wraps round to a huge number, which is
        // why the check also asks for at >= base. The three fields then cover 0 to 28, 42 to 70
        // and 96 to 124, each a count byte and 28 characters.
        const size_t off = at - base;
        const bool inField = at >= base && (off <= 28 || (off >= 42 && off <= 42 + 28) ||
                                            (off >= 96 && off <= 96 + 28));
        EXPECT_TRUE(inField) << "offset " << at << " changed";
    }
}

TEST(HostileDirectory, AStoredDirectoryOf80CharactersShowsIts28AndStaysAsItWas) {
    kzdemo::DemoProductOptions options;
    options.settings.productDirectory = "C:" + path80().substr(2) + "\\"; // 81 characters
    options.settings.productDirectory.resize(80);
    DemoDrive d(options);
    const Tree before = snapshot(d.c);
    // Esc leaves without saving. The comparison at the end thus shows that displaying a directory
    // in shortened form does not write the shortened form back.
    RunResult r = d.run("Esc");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ASSERT_GE(r.screens.size(), 2u);
    // The stored text appears in its own small letters, unlike typed text, which is turned into
    // capitals.
    EXPECT_NE(r.screens[0].rows[12].find("C:\\abcdefgh\\abcdefgh\\abcdefg"), std::string::npos)
        << rowsText(r.screens[0]);
    EXPECT_TRUE(screenHas(r.last(), 7, "Returning to DOS")) << rowsText(r.last());
    EXPECT_TRUE(sameTree(snapshot(d.c), before));
}

// ---------------------------------------------------------------------------------------------
// Key scripts with unknown tokens: exit code 2, a message naming the token, nothing run.

TEST(HostileKeyScript, AnUnknownTokenEndsTheRunWithCode2AndNamesIt) {
    const char* const tokens[] = {"Bogus",    "F13",       "0x",  "0x1FFFF", "Ctrl+X",
                                  "@lpt4=90", "@lpt1=XYZ", "@A=", "\"open",  "\"caf\xc3\xa9\"",
                                  "!Bogus",   "@X"};
    DemoDrive d;
    const Tree before = snapshot(d.c);
    for (const char* token : tokens) {
        SCOPED_TRACE(token);
        // The unknown token stands between two valid keys. That no screen is logged although
        // "Down" comes first shows that the whole script is checked before its first key is
        // played.
        const std::string script = std::string("Down ") + token + " Esc";
        RunResult r = d.run(script);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_NE(r.err.find(std::string("unknown token in key script")), std::string::npos)
            << r.err;
        // Five characters are enough to recognise the token and hold for all of the list. A quote
        // left open, as in "open, swallows the rest of the script, so the message may show more
        // than the token, but it still begins this way. Shorter tokens are compared whole.
        const std::string named = std::string(token).substr(0, 5);
        EXPECT_NE(r.err.find(named), std::string::npos) << r.err;
        EXPECT_TRUE(r.screens.empty()) << "the program ran";

        // The same script once more through a key file, where the bad token is on the second line,
        // after a comment that must be skipped and not reported itself.
        writeFile(d.t / "keys.txt", "# a key file\n" + script + "\n");
        RunResult f = runKzsetup({"--drive", "C=" + d.c.string(), "--cd", "C:\\KZ", "--keys-file",
                                  (d.t / "keys.txt").string()},
                                 d.t.path());
        EXPECT_EQ(f.exitCode, 2);
        EXPECT_NE(f.err.find(named), std::string::npos) << f.err;
    }
    EXPECT_TRUE(sameTree(snapshot(d.c), before));
}

// ---------------------------------------------------------------------------------------------
// Options.

TEST(HostileOptions, KzsetupRefusesUnknownAndMalformedOptionsWithAMessage) {
    DemoDrive d;
    TempDir away; // what a snapshot of the drive would not read through
    const fs::path fifo = away / "keys.fifo";
    // Nothing ever writes to this pipe, so a plain open for reading would wait forever and hang
    // the test. The case passes only if the file's type is checked first.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    // 1,048,577 bytes, one more than the 1 MiB allowed. They are all spaces, so the file holds no
    // unknown token and its size is the only reason to refuse it.
    writeFile(away / "huge.txt", std::string((1 << 20) + 1, ' '));
    const std::string c = "C=" + d.c.string();
    // Exit code 2 stands for a command line that is wrong in itself, 1 for one that is well formed
    // but names something that cannot be used. Several values sit just past a limit: 256 for a
    // timeout, 5 for the diskette drives. 18446744073709551615M fits 64 bits as a number but no
    // longer once multiplied by its unit. Messages that end in a colon and a space leave the
    // wording of the explanation open.
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string message;
    } cases[] = {
        {{"--bogus"}, 2, "unknown option --bogus"},
        {{"--mono=yes"}, 2, "option --mono takes no value"},
        {{"--help=me"}, 2, "option --help takes no value"},
        {{"--drive"}, 2, "option --drive needs a value"},
        {{"--drive", "C"}, 2, "--drive C: "},
        {{"--drive", "CD=/tmp"}, 2, "--drive CD=/tmp: "},
        {{"--drive", "1=/tmp"}, 2, "--drive 1=/tmp: "},
        {{"--drive", "C="}, 2, "--drive C=: "},
        {{"--drive", "C=/tmp,,/tmp"}, 2, "--drive "},
        {{"--free", "C=12X"}, 2, "--free C=12X: "},
        {{"--free", "C=-1"}, 2, "--free C=-1: "},
        {{"--free", "C=99999999999999999999"}, 2, "--free "},
        {{"--free", "C=18446744073709551615M"}, 2, "--free "},
        {{"--cd", "KZ"}, 2, "--cd KZ: "},
        {{"--cd", "C:KZ"}, 2, "--cd C:KZ: "},
        {{"--floppies", "0"}, 2, "--floppies 0: "},
        {{"--floppies", "5"}, 2, "--floppies 5: "},
        {{"--floppies", "two"}, 2, "--floppies two: "},
        {{"--ports", "LPT4"}, 2, "--ports LPT4: "},
        {{"--ports", "COM1=XYZ"}, 2, "--ports COM1=XYZ: "},
        {{"--ports", "LPT1=10000"}, 2, "--ports "},
        {{"--printer-status", "100"}, 2, "--printer-status 100: "},
        {{"--printer-status", "zz"}, 2, "--printer-status zz: "},
        {{"--lpt-timeouts", "1,2"}, 2, "--lpt-timeouts 1,2: "},
        {{"--lpt-timeouts", "1,2,256"}, 2, "--lpt-timeouts "},
        {{"--keys-file", (d.t / "none.txt").string()}, 2, "cannot read key file"},
        // Nothing but a regular file of sane size is read as a key file, and nothing waits.
        {{"--keys-file", d.c.string()},
         2,
         "cannot read key file " + d.c.string() + ": not a regular file"},
        {{"--keys-file", fifo.string()},
         2,
         "cannot read key file " + fifo.string() + ": not a regular file"},
        {{"--keys-file", "/dev/zero"}, 2, "cannot read key file /dev/zero: not a regular file"},
        {{"--keys-file", (away / "huge.txt").string()},
         2,
         "cannot read key file " + (away / "huge.txt").string() + ": larger than 1 MiB"},
        {{"--screen-log"}, 2, "option --screen-log needs a value"},
        // A second value would silently replace the first; what is meaningless alone is said.
        {{"--keys", "Esc", "--keys", "Enter"},
         2,
         "--keys after --keys: a run takes one key script (join the keys into one --keys)\n"},
        {{"--keys", "Esc", "--keys-file", "/dev/null"}, 2, "--keys-file after --keys: "},
        {{"--cd", "C:\\", "--cd", "C:\\KZ"},
         2,
         "--cd is given twice (C:\\KZ after the first); give it once\n"},
        {{"--screen-log", "x.log"}, 2, "--screen-log is given twice (x.log after the first)"},
        {{"--free", "C=1K", "--free", "C=2K"}, 2, "drive C: is given twice (--free)\n"},
        {{"--ports", "LPT1=378,LPT1=278"}, 2, "--ports LPT1=378,LPT1=278: LPT1 is given twice; "},
        {{"--ports", "LPT1,LPT2=378"},
         2,
         "--ports LPT1,LPT2=378: LPT1 and LPT2 are both at 378h; "},
        {{"--drive", "B=" + d.c.string(), "--floppies", "1"},
         2,
         "--floppies 1 leaves drive B:, which --drive maps, without a diskette drive; give "
         "--floppies 2 or leave it out\n"},
        {{"--cd", "D:\\"}, 2, "--cd D:\\: drive D: is not mapped; give it with --drive D=SOURCE\n"},
        // A missing diskette in a key script is a missing source, as in --drive.
        {{"--keys", "Enter @A=\"missing dir\" Esc"},
         1,
         "key script @A=\"missing dir\": folder or disk image not found: missing dir\n"},
        // Well-formed, but the machine cannot be built.
        {{"--drive", "D=" + (d.t / "nowhere").string()}, 1, "drive D:"},
        {{"--free", "E=1K"}, 1, "--free names drive E:, which is not mapped"},
        {{"--cd", "C:\\NOWHERE"}, 1, "start directory not found: C:\\NOWHERE"},
    };
    const Tree before = snapshot(d.t.path());
    for (const Case& k : cases) {
        std::string shown;
        for (const std::string& a : k.args)
            shown += " " + a;
        SCOPED_TRACE("kzsetup" + shown);
        // The start directory and the keys unless the case gives its own.
        auto gives = [&](const char* option) {
            // Compares whole arguments, so "--keys" does not match "--keys-file" and both have to
            // be asked for. Adding a default next to the case's own option would bring up the
            // "given twice" message and hide the one expected.
            return std::find(k.args.begin(), k.args.end(), option) != k.args.end();
        };
        std::vector<std::string> args = {"--drive", c};
        if (!gives("--cd")) args.insert(args.end(), {"--cd", "C:\\KZ"});
        if (!gives("--keys") && !gives("--keys-file")) args.insert(args.end(), {"--keys", "Esc"});
        // The case's arguments come last, so an option without its value really ends the line
        // instead of taking the next default as its value.
        args.insert(args.end(), k.args.begin(), k.args.end());
        RunResult r = runKzsetup(args, d.t.path());
        EXPECT_EQ(r.exitCode, k.exitCode);
        // The program's name must stand directly before the message, so the text cannot match
        // somewhere in the middle of another one.
        EXPECT_NE(r.err.find(std::string("kzsetup: ") + k.message), std::string::npos) << r.err;
        if (k.exitCode == 2) {
            EXPECT_NE(r.err.find("Try 'kzsetup --help'"), std::string::npos) << r.err;
        }
        EXPECT_TRUE(r.screens.empty()) << "the program ran";
    }
    // Without the screen log that runKzsetup always adds.
    RunResult r =
        runProgram({KZSETUP_EXE, "--drive", c, "--keys", "Esc", "--screen-log-attrs"}, d.t.path());
    EXPECT_EQ(r.exitCode, 2);
    // rfind with position 0 finds the text only at the very start, so this must be the first thing
    // the program prints to standard error.
    EXPECT_EQ(r.err.rfind("kzsetup: --screen-log-attrs adds attribute bytes to --screen-log FILE, "
                          "which is not given\n",
                          0),
              0u)
        << r.err;
    EXPECT_TRUE(sameTree(snapshot(d.t.path()), before));
}

// The options that lack a value stand at the very end of the line, where the tool must notice that
// no argument follows. An empty value is a different case with its own message, as the one for
// --dict shows.
TEST(HostileOptions, KzarcRefusesMalformedOptionsAtTheEndOfTheLine) {
    TempDir t;
    writeFile(t / "A.TXT", "a");
    // Only the path is made here, not the folder. The check after the loop can therefore tell
    // whether one of the refused create commands had already begun to write.
    const std::string out = (t / "out").string(), file = (t / "A.TXT").string();
    struct Case {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"create", out, file, "--dict"}, "--dict needs a value (accepted: 1024, 2048, 4096)"},
        {{"create", out, file, "--series"}, "--series needs a value (accepted: digit, letter)"},
        {{"create", out, file, "--volume-size"}, "--volume-size needs a value"},
        {{"create", "--volume-size", "99999999999999", out, file},
         "--volume-size: '99999999999999' is not a volume size"},
        {{"create", "--dict", "", out, file}, "--dict: '' is not a dictionary size"},
        {{"list", out, out}, "list needs exactly one DIR"},
        {{"test"}, "test needs exactly one DIR"},
        {{"extract", out}, "extract needs DIR and OUTDIR"},
        {{"--bogus"}, "unknown option '--bogus'"},
    };
    for (const Case& k : cases) {
        std::string shown;
        for (const std::string& a : k.args)
            shown += " " + a;
        SCOPED_TRACE("kzarc" + shown);
        const ToolRun r = kzarc(k.args);
        EXPECT_EQ(r.exitCode, 2) << r.output;
        EXPECT_NE(r.output.find(std::string("kzarc: ") + k.message), std::string::npos) << r.output;
    }
    EXPECT_FALSE(fs::exists(t / "out"));
}

} // namespace
} // namespace kztest
