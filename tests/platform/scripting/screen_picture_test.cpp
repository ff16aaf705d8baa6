/*
 * Follows a screen from font file to picture. Font bytes are built in memory, loaded into a
 * ConsoleFont and looked up by code page 437 character; drawScreen turns a TextScreen into palette
 * pixels, with a font or with plain blocks, and writePng stores them. Pixel checks mostly go
 * through cellColors, which gathers the colours found in one cell. The last test runs the whole
 * program and looks for its picture files. Two tests take the host's own console font and fail
 * where none is found.
 */
#include "platform/scripting/screen_picture.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <set>

#include "platform/cp437.h"
#include "support/test_machine.h"

using namespace kz;
using namespace kztest;

namespace {

// A PSF1 font of `glyphs` 8x`height` glyphs where glyph g has every row g, and an optional
// Unicode table naming one character per glyph.
std::string psf1(int height, const std::vector<char16_t>& table, int glyphs = 256) {
    // The PSF1 header is the two magic bytes, a mode byte and the height. In the mode, 1 stands
    // for 512 glyphs and 2 for a Unicode table, so 512 glyphs with a table give 3.
    std::string f = {0x36, 0x04,
                     static_cast<char>((table.empty() ? 0 : 2) | (glyphs == 512 ? 1 : 0)),
                     static_cast<char>(height)};
    for (int g = 0; g < glyphs; ++g)
        f += std::string(static_cast<size_t>(height), static_cast<char>(g));
    for (size_t g = 0; g < table.size(); ++g) {
        // Each table entry is a 16-bit character, low byte first, and FFFFh closes the glyph's
        // list.
        f += static_cast<char>(table[g] & 0xFF);
        f += static_cast<char>(table[g] >> 8);
        f += "\xFF\xFF";
    }
    return f;
}

// gzclose writes out what zlib still holds, so the file is complete only after it and must be
// closed before a loader opens it.
void writeGzip(const fs::path& p, const std::string& bytes) {
    gzFile out = gzopen(p.c_str(), "wb");
    gzwrite(out, bytes.data(), static_cast<unsigned>(bytes.size()));
    gzclose(out);
}

TEST(ConsoleFonts, ReadsPsfFilesAndRefusesOthers) {
    TempDir tmp;
    // Glyph 5 shows A, glyph 6 shows the box corner that code page 437 has at DAh.
    std::vector<char16_t> table(256, u'\uFFFD');
    table[5] = u'A';
    table[6] = u'\u250C';
    std::string psf2 = "\x72\xb5\x4a\x86";
    auto u32 = [](uint32_t v) {
        std::string s;
        for (int i = 0; i < 4; ++i)
            s += static_cast<char>(v >> (8 * i));
        return s;
    };
    // After the magic come seven 32-bit fields, low byte first: version 0, header size 32, flags 1
    // for a Unicode table, 2 glyphs, 16 bytes per glyph, height 16, width 8.
    psf2 += u32(0) + u32(32) + u32(1) + u32(2) + u32(16) + u32(16) + u32(8);
    psf2 += std::string(16, '\x11') + std::string(16, '\x22');
    // In PSF2 the table is UTF-8: FFh ends a glyph and FEh starts a sequence of characters. E2 94
    // 8C is U+250C, the corner. The literal is broken before the second B because B is a hex digit
    // and would otherwise be read as part of \xFE.
    psf2 += "A\xFF\xE2\x94\x8C\xFE"
            "B\xFF"; // glyph 1: the corner, then a sequence to skip
    struct Case {
        const char* what;
        std::string bytes;
        bool gzip;
        const char* error; // a piece of the message, or null when the font loads
        uint8_t glyphRowOfA, glyphRowOfCorner;
    };
    // Without a table the glyph number is the character itself, hence rows of 'A' and 0xDA. The
    // short font keeps 1000 of its 4 + 256 * 16 = 4100 bytes. The bad UTF-8 case swaps the last
    // six bytes, the whole entry of glyph 1, for a C3h whose next byte, '(', cannot continue it.
    const Case cases[] = {
        {"psf1 with table, gzip", psf1(16, table, 512), true, nullptr, 5, 6},
        {"psf1 without table", psf1(16, {}), false, nullptr, 'A', 0xDA},
        {"psf2 with table", psf2, true, nullptr, 0x11, 0x22},
        {"8 pixels high", psf1(8, {}), false, "not 16", 0, 0},
        {"cut short", psf1(16, {}).substr(0, 1000), true, "cut short", 0, 0},
        {"no font", std::string(600, 'x'), false, "not a PSF", 0, 0},
        {"bad utf-8", psf2.substr(0, psf2.size() - 6) + "\xC3(\xFF", false, "Unicode table", 0, 0},
    };
    for (const auto& t : cases) {
        fs::path p = tmp / "font.psf";
        t.gzip ? writeGzip(p, t.bytes) : writeFile(p, t.bytes);
        ConsoleFont font;
        std::string error;
        bool ok = loadConsoleFont(p, font, error);
        EXPECT_EQ(ok, t.error == nullptr) << t.what << ": " << error;
        if (!ok) {
            EXPECT_NE(error.find(t.error ? t.error : ""), std::string::npos)
                << t.what << ": " << error;
            continue;
        }
        // A negative number means that the font has no glyph for the character, so both are
        // checked before they are used as an index.
        int a = font.cp437Glyph['A'], corner = font.cp437Glyph[0xDA];
        ASSERT_GE(a, 0) << t.what;
        ASSERT_GE(corner, 0) << t.what;
        // Glyphs lie one after another, 16 bytes each, so number times 16 is the top row; one row
        // is enough because the test fonts repeat it.
        EXPECT_EQ(font.glyphs[static_cast<size_t>(a) * 16], t.glyphRowOfA) << t.what;
        EXPECT_EQ(font.glyphs[static_cast<size_t>(corner) * 16], t.glyphRowOfCorner) << t.what;
    }
    EXPECT_FALSE(loadConsoleFont(tmp / "none.psf.gz", *std::make_unique<ConsoleFont>(),
                                 *std::make_unique<std::string>()));
}

TEST(ConsoleFonts, TheHostsVgaFontShowsCodePage437) {
    ConsoleFont font;
    std::string error;
    ASSERT_TRUE(findConsoleFont(consoleFontFolders(), font, error))
        << error << " (is console-setup-linux installed?)";
    // The gaps are collected as text first, so a failure shows every missing character at once.
    std::string missing;
    for (int ch = 1; ch < 256; ++ch)
        if (font.cp437Glyph[static_cast<size_t>(ch)] < 0)
            missing += cp437Utf8(static_cast<uint8_t>(ch));
    // Box lines, shades and the Enter key's triangle are what the screens draw with.
    for (uint8_t ch : {0x11, 0xB0, 0xB3, 0xC4, 0xD9, 0xDA, 0xDB, 0xC3, 0xB4})
        EXPECT_GE(font.cp437Glyph[ch], 0) << cp437Utf8(ch) << " in " << font.source;
    EXPECT_EQ(missing, "") << font.source << " and the other fonts lack these";

    TempDir empty;
    EXPECT_FALSE(findConsoleFont({empty.path()}, font, error));
    EXPECT_NE(error.find(empty.path().string()), std::string::npos) << error;
}

// The colours a cell's pixels use.
std::set<uint8_t> cellColors(const ScreenPixels& p, int col, int row, int firstLine = 0,
                             int lastLine = 15) {
    // Columns and rows count from 1 as in gotoXY, pixels from 0: cell (40, 13) starts at x = 39 *
    // 8 = 312 and y = 12 * 16 = 192. Both line limits are included.
    std::set<uint8_t> colors;
    for (int y = firstLine; y <= lastLine; ++y)
        for (int x = 0; x < 8; ++x)
            colors.insert(p.at((col - 1) * 8 + x, (row - 1) * 16 + y));
    return colors;
}

TEST(ScreenPixelsTest, ColoursBlinkAndCursor) {
    ConsoleFont font;
    std::string error;
    ASSERT_TRUE(findConsoleFont(consoleFontFolders(), font, error)) << error;
    TextScreen screen;
    // The low four bits are the foreground, the next three the background: 1Eh is 14 on 1. 9Eh has
    // the top bit set as well and must give the same two colours.
    screen.setAttribute(0x1E);
    screen.gotoXY(1, 1);
    screen.write("AA");
    screen.setAttribute(0x9E); // blinking: shown steady, background without the blink bit
    screen.write("A");
    // A blank has no foreground pixels, so 4Fh shows only its background, 4.
    screen.setAttribute(0x4F);
    screen.write(" ");
    screen.setCursorShape(0x0607);
    screen.gotoXY(1, 1);

    ScreenPixels p = drawScreen(screen, &font);
    EXPECT_EQ(cellColors(p, 2, 1), (std::set<uint8_t>{1, 14}));
    EXPECT_EQ(cellColors(p, 3, 1), (std::set<uint8_t>{1, 14}));
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(p.at(16 + x, y), p.at(8 + x, y))
                << "blinking cell differs at " << x << "," << y;
    EXPECT_EQ(cellColors(p, 4, 1), (std::set<uint8_t>{4}));
    EXPECT_EQ(cellColors(p, 1, 1, 13, 14), (std::set<uint8_t>{14})); // the cursor's lines
    EXPECT_EQ(cellColors(p, 2, 1, 13, 14), (std::set<uint8_t>{1}));
    EXPECT_EQ(cellColors(p, 10, 10), (std::set<uint8_t>{7 >> 3})); // cleared: grey on black

    // This shape hides the cursor, so the lines that were solid 14 fall back to the background.
    screen.setCursorShape(0x2000);
    EXPECT_EQ(cellColors(drawScreen(screen, &font), 1, 1, 13, 14), (std::set<uint8_t>{1}));

    // Without a font every visible character is a block; blanks stay empty.
    ScreenPixels blocks = drawScreen(screen, nullptr);
    EXPECT_EQ(cellColors(blocks, 1, 1, 5, 5), (std::set<uint8_t>{1, 14}));
    EXPECT_EQ(cellColors(blocks, 4, 1), (std::set<uint8_t>{4}));
}

TEST(ScreenPixelsTest, MonochromeAttributes) {
    TextScreen screen;
    screen.setCursorShape(0x2000);
    struct Case {
        uint8_t attr;
        std::set<uint8_t> colors;    // of the whole cell, drawn as a block
        std::set<uint8_t> underline; // of line 14
    };
    const Case cases[] = {
        {0x07, {0, 7}, {0}}, {0x0F, {0, 15}, {0}}, {0x70, {0, 7}, {7}},
        {0x01, {0, 7}, {7}}, {0x00, {0}, {0}},     {0x1E, {0, 15}, {0}},
    };
    for (const auto& t : cases) {
        screen.setAttribute(t.attr);
        screen.gotoXY(1, 1);
        screen.write("X");
        ScreenPixels p = drawScreen(screen, nullptr, true);
        EXPECT_EQ(cellColors(p, 1, 1), t.colors) << "attribute " << int(t.attr);
        EXPECT_EQ(cellColors(p, 1, 1, 14, 14), t.underline) << "attribute " << int(t.attr);
    }
}

TEST(ScreenPng, WritesAPaletteImageThatReadsBack) {
    TempDir tmp;
    TextScreen screen;
    screen.setAttribute(0x2C);
    screen.gotoXY(40, 13);
    screen.write("\xDB");
    ScreenPixels p = drawScreen(screen, nullptr);
    std::string error;
    ASSERT_TRUE(writePng(tmp / "s.png", p, error)) << error;

    png_image image{};
    // libpng wants the version set before the read begins; the rest of the structure starts at
    // zero.
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, (tmp / "s.png").c_str()));
    EXPECT_EQ(image.width, 640u);
    EXPECT_EQ(image.height, 400u);
    // Asking for RGB makes libpng turn palette numbers into colours, so the test sees the palette
    // as well as the pixels.
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr));
    auto pixel = [&](int x, int y) {
        const uint8_t* q = &rgb[(static_cast<size_t>(y) * 640 + x) * 3];
        return std::vector<uint8_t>{q[0], q[1], q[2]};
    };
    EXPECT_EQ(pixel(39 * 8 + 3, 12 * 16 + 6), (std::vector<uint8_t>{0xFF, 0x55, 0x55}));
    EXPECT_EQ(pixel(39 * 8 + 3, 12 * 16), (std::vector<uint8_t>{0x00, 0xAA, 0x00}));

    // Missing folders are not created for the picture, and the message names the file.
    EXPECT_FALSE(writePng(tmp / "no" / "such" / "s.png", p, error));
    EXPECT_NE(error.find("s.png"), std::string::npos) << error;
}

TEST(ScreenPicturesRun, OnePicturePerLoggedScreen) {
    TempDir dir, out;
    RunResult r =
        runKzsetup({"--keys", "!Enter !Esc", "--screenshots", (out / "pics").string()}, dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ASSERT_EQ(r.screens.size(), 3u);
    for (const char* name : {"screen-001.png", "screen-002.png", "screen-003.png"})
        EXPECT_TRUE(fs::is_regular_file(out / "pics" / name)) << name;
    EXPECT_FALSE(fs::exists(out / "pics" / "screen-004.png"));

    // A plain file stands where a folder is needed, so the picture folder cannot be made and the
    // run ends with 1.
    writeFile(out / "file", "x");
    r = runKzsetup({"--keys", "", "--screenshots", (out / "file" / "pics").string()}, dir.path());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("screenshot folder"), std::string::npos) << r.err;
}

} // namespace
