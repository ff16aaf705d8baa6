// Names and labels from a medium reach stderr and the terminal only escaped: a raw 9Bh (CSI on
// a terminal without UTF-8) or U+009B in a member name or volume label drives nothing.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "platform/cp437.h"
#include "platform/drives/fat_image_test.h"
#include "platform/drives/media_fixture.h"
#include "platform/terminal/term_renderer.h"
#include "platform/terminal/terminal.h"
#include "support/test_machine.h"

namespace kztest {
namespace {

// A tar of one file as old tar programs wrote it: the name's bytes as they are, in no
// character set (libarchive's writer insists on one).
std::string plainTar(const std::string& name, const std::string& bytes) {
    std::string h(512, '\0');
    h.replace(0, name.size(), name);
    auto octal = [&](size_t at, size_t width, uint64_t v) {
        std::string digits(width - 1, '0');
        for (size_t i = digits.size(); i-- > 0; v >>= 3)
            digits[i] = static_cast<char>('0' + (v & 7));
        h.replace(at, digits.size(), digits);
    };
    octal(100, 8, 0644);
    octal(108, 8, 0);
    octal(116, 8, 0);
    octal(124, 12, bytes.size());
    octal(136, 12, 1700000000);
    h[156] = '0';
    h.replace(257, 6, std::string("ustar\0", 6));
    h.replace(263, 2, "00");
    h.replace(148, 8, std::string(8, ' '));
    unsigned sum = 0;
    for (char c : h)
        sum += static_cast<unsigned char>(c);
    octal(148, 7, sum);
    std::string padded = bytes + std::string((512 - bytes.size() % 512) % 512, '\0');
    return h + padded + std::string(1024, '\0');
}

TEST(TerminalText, AMemberNamedWithRawCsiBytesIsEscapedOnTheStartUpErrorLine) {
    TempDir tmp;
    // A diskette-sized member that is no FAT image: its name ends up in the refusal.
    const std::string name = "\x9b"
                             "2K\x9b"
                             "1G\x9b"
                             "32mkzsetup: drive A: checked.img";
    writeFile(tmp / "set.tar", plainTar(name, std::string(163840, '\0')));
    RunResult r = runKzsetup({"--drive", "A=set.tar", "--cd", "A:\\", "--keys", "Esc"}, tmp.path());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("\\x9b2K\\x9b1G\\x9b32mkzsetup: drive A: checked.img: a disk that holds "
                         "no volume"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find('\x9b'), std::string::npos) << r.err;
}

TEST(TerminalText, AVolumeLabelHoldingCsiReachesTheStatusLineEscaped) {
    struct Case {
        std::string label; // blank-padded to 11 bytes
        std::string shown; // on the status line
    };
    const Case cases[] = {
        {"\x9b"
         "2J\x9b"
         "31mLAB",
         "\\x9b2J\\x9b31mLAB"},
        {"\xc2\x9b"
         "2JLABEL",
         "\\xc2\\x9b2JLABEL"},
        {"\x1b]0;X\x07LAB", "\\x1b]0;X\\x07LAB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.label));
        TempDir tmp;
        const fs::path img = tmp / "disk.img";
        ASSERT_TRUE(makeImage(img, 360, {{"KZ1.PRG", "x"}}, {"-n", "KZLABEL0001"}));
        // The label stands in the boot sector and in the root folder: both are the medium's.
        std::string bytes = readFile(img);
        for (size_t at = bytes.find("KZLABEL0001"); at != std::string::npos;
             at = bytes.find("KZLABEL0001", at + 1))
            patchBytes(img, at, (c.label + std::string(11, ' ')).substr(0, 11));

        TestMachine m;
        ASSERT_EQ(m.platform().diskettes.setSet('A', {img}), kz::dosOk);
        const std::string status = m.platform().diskettes.status();
        ASSERT_NE(status.find("(1/1)"), std::string::npos) << status;

        kz::TermRenderer renderer(kz::TermCaps{}, {}, kz::cp437Utf8);
        renderer.setSize(80, 26);
        renderer.setStatusLine(status);
        std::array<uint8_t, 4000> cells{};
        std::string out;
        renderer.render(kz::ScreenView{cells.data(), 1, 1, false}, out);
        const size_t line = out.find("\x1b[26;1H\x1b[m");
        ASSERT_NE(line, std::string::npos);
        const std::string shown = out.substr(line + 10, out.find("\x1b[K", line) - line - 10);
        EXPECT_EQ(shown, "A: " + c.shown + " (1/1)");
    }
}

} // namespace
} // namespace kztest
