/*
 * Turns text screens into numbered PNG files. Opening the recorder makes the folder and picks a
 * host font once; each record call then draws all cells into a buffer of colour numbers and writes
 * that buffer with the CGA palette. Font loading reduces either PSF format to one glyph array and
 * a table from character byte to glyph number, where -1 means no glyph, and drawing relies on
 * nothing else in the font. A missing font only degrades the pictures to blocks, while a failed
 * write ends them for the rest of the run.
 */
#include "platform/scripting/screen_picture.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <system_error>

#include "platform/byte_order.h"
#include "platform/cp437.h"
#include "platform/text_escape.h"

namespace kz {

namespace fs = std::filesystem;

namespace {

// Console fonts are a few kilobytes; anything far larger is no font.
constexpr size_t kMaxFontBytes = 4u << 20;

// The size is tested after each chunk, on the unpacked bytes, so a small file that expands
// enormously is given up at most 16 KiB past the limit.
bool readMaybeCompressed(const fs::path& file, std::vector<uint8_t>& bytes) {
    // gzread reads plain files unchanged, so one path serves .psf and .psf.gz.
    gzFile in = gzopen(file.c_str(), "rb");
    if (!in) return false;
    bytes.clear();
    uint8_t buf[16384];
    for (;;) {
        int n = gzread(in, buf, sizeof buf);
        if (n < 0) {
            gzclose(in);
            return false;
        }
        if (n == 0) break;
        bytes.insert(bytes.end(), buf, buf + n);
        if (bytes.size() > kMaxFontBytes) {
            gzclose(in);
            return false;
        }
    }
    gzclose(in);
    return true;
}

// Reads one UTF-8 character of a PSF2 table; false at a malformed byte.
bool nextUtf8(const std::vector<uint8_t>& b, size_t& i, char32_t& cp) {
    // The caller must make sure that i is inside b; only the continuation bytes are checked
    // against the end here.
    uint8_t c = b[i++];
    int extra = c < 0x80             ? 0
                : (c & 0xE0) == 0xC0 ? 1
                : (c & 0xF0) == 0xE0 ? 2
                : (c & 0xF8) == 0xF0 ? 3
                                     : -1;
    if (extra < 0) return false;
    // The shifted mask keeps the payload bits of the lead byte, and each further byte adds six. E2
    // 96 B6 gives 2, then 0x96, then 0x25B6, the right-pointing triangle.
    cp = extra == 0 ? c : c & (0x3F >> extra);
    for (int k = 0; k < extra; ++k) {
        if (i >= b.size() || (b[i] & 0xC0) != 0x80) return false;
        cp = (cp << 6) | (b[i++] & 0x3F);
    }
    return true;
}

// Other characters that fonts use for the same picture as a code page 437 glyph.
char32_t alternativeCodePoint(uint8_t ch) {
    switch (ch) {
    case 0x10: return U'\u25B6'; // black right-pointing triangle
    case 0x11: return U'\u25C0'; // black left-pointing triangle
    case 0xE1: return U'\u03B2'; // beta for sharp s
    case 0xE6: return U'\u03BC'; // mu for micro sign
    case 0xEA: return U'\u2126'; // ohm sign for omega
    case 0xEE: return U'\u2208'; // element of for epsilon
    case 0xF9: return U'\u00B7';
    case 0xFA: return U'\u2219';
    default: return 0;
    }
}

void mapCp437(const std::map<char32_t, int>& unicode, ConsoleFont& font) {
    for (int ch = 0; ch < 256; ++ch) {
        // The exact code point wins, and the alternative is tried only when the font's table lacks
        // it.
        auto it = unicode.find(cp437CodePoint(static_cast<uint8_t>(ch)));
        if (it == unicode.end()) it = unicode.find(alternativeCodePoint(static_cast<uint8_t>(ch)));
        font.cp437Glyph[static_cast<size_t>(ch)] = it == unicode.end() ? -1 : it->second;
    }
}

// Takes the glyphs `font` lacks from `other`, a font of the same VGA design.
void fillFrom(ConsoleFont& font, const ConsoleFont& other) {
    for (size_t ch = 0; ch < 256; ++ch) {
        int g = other.cp437Glyph[ch];
        if (font.cp437Glyph[ch] >= 0 || g < 0) continue;
        auto from = other.glyphs.begin() + static_cast<std::ptrdiff_t>(g) * ConsoleFont::height;
        // The glyph is appended, so its number is the glyph count before the insert: 4096 bytes
        // hold glyphs 0 to 255, and the new one becomes 256. Numbers already in the table stay
        // valid.
        font.cp437Glyph[ch] = static_cast<int>(font.glyphs.size() / ConsoleFont::height);
        font.glyphs.insert(font.glyphs.end(), from, from + ConsoleFont::height);
    }
}

} // namespace

// Indexed by the colour half of an attribute byte. The rows are red, green, blue without padding
// because writePng hands the table to libpng as it stands. Entry 6 is brown, with its green
// halved, not dark yellow.
const uint8_t cgaPalette[16][3] = {
    {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF},
};

int ConsoleFont::covered() const {
    return static_cast<int>(
        std::count_if(cp437Glyph.begin(), cp437Glyph.end(), [](int g) { return g >= 0; }));
}

// Parses the header, cuts out the glyph bitmaps, then builds a map from Unicode to glyph number
// that mapCp437 turns into the per-byte table. After a false return `font` may be half filled and
// must not be drawn with.
bool loadConsoleFont(const fs::path& file, ConsoleFont& font, std::string& error) {
    std::vector<uint8_t> b;
    if (!readMaybeCompressed(file, b)) {
        error = file.string() + ": cannot be read";
        return false;
    }
    font = ConsoleFont{};
    font.source = file;
    size_t count = 0, glyphBytes = 0, glyphStart = 0;
    bool psf2 = false, hasTable = false;
    if (b.size() >= 4 && b[0] == 0x36 && b[1] == 0x04) {
        // PSF1 has a four-byte header: magic, mode, glyph height. Mode bit 0 selects 512 glyphs,
        // and either of bits 1 and 2 announces a Unicode table.
        count = (b[2] & 0x01) ? 512 : 256;
        hasTable = (b[2] & 0x06) != 0;
        glyphBytes = b[3];
        glyphStart = 4;
        if (glyphBytes != ConsoleFont::height) {
            error = file.string() + ": glyphs are " + std::to_string(glyphBytes) +
                    " pixels high, not 16";
            return false;
        }
    } else if (b.size() >= 32 && le32(b.data()) == 0x864AB572) {
        psf2 = true;
        // PSF2 states its own header size, so the glyphs are found through that field and not at a
        // fixed offset.
        glyphStart = le32(b.data() + 8);
        hasTable = (le32(b.data() + 12) & 1) != 0;
        count = le32(b.data() + 16);
        glyphBytes = le32(b.data() + 20);
        uint32_t height = le32(b.data() + 24), width = le32(b.data() + 28);
        // Limiting the count keeps count * glyphBytes at or below 1 MiB, so the product below
        // cannot overflow.
        if (width != ConsoleFont::width || height != ConsoleFont::height ||
            glyphBytes != ConsoleFont::height || count == 0 || count > 65536) {
            error = file.string() + ": not an 8x16 font";
            return false;
        }
    } else {
        error = file.string() + ": not a PSF console font";
        return false;
    }
    size_t tableStart = glyphStart + count * glyphBytes;
    // glyphStart is tested by itself because the sum could wrap where size_t has 32 bits. A PSF1
    // font of 256 glyphs has its table at 4 + 256 * 16 = 4100.
    if (glyphStart > b.size() || tableStart > b.size()) {
        error = file.string() + ": the font file is cut short";
        return false;
    }
    font.glyphs.assign(b.begin() + static_cast<std::ptrdiff_t>(glyphStart),
                       b.begin() + static_cast<std::ptrdiff_t>(tableStart));

    // Without a Unicode table the glyphs stand in the order of the PC's own character set.
    std::map<char32_t, int> unicode;
    if (!hasTable) {
        for (int ch = 0; ch < 256 && static_cast<size_t>(ch) < count; ++ch)
            unicode.emplace(cp437CodePoint(static_cast<uint8_t>(ch)), ch);
    } else if (!psf2) {
        size_t i = tableStart;
        // Each glyph owns a list of 16-bit values closed by FFFF. A table that ends early is
        // accepted, and the remaining glyphs simply get no characters.
        for (size_t g = 0; g < count && i + 1 < b.size(); ++g) {
            bool sequence = false;
            for (; i + 1 < b.size(); i += 2) {
                uint16_t u = le16(b.data() + i);
                if (u == 0xFFFF) {
                    // The break skips the loop's own step, so the terminator has to be passed
                    // here.
                    i += 2;
                    break;
                }
                if (u == 0xFFFE) sequence = true; // combining sequences are of no use here
                // emplace keeps the first glyph when several claim the same character.
                if (!sequence) unicode.emplace(u, static_cast<int>(g));
            }
        }
    } else {
        size_t i = tableStart;
        for (size_t g = 0; g < count && i < b.size(); ++g) {
            bool sequence = false;
            while (i < b.size()) {
                // FF and FE never occur in UTF-8, so they can serve as end-of-glyph and
                // start-of-sequence marks between the characters.
                if (b[i] == 0xFF) {
                    ++i;
                    break;
                }
                if (b[i] == 0xFE) {
                    sequence = true;
                    ++i;
                    continue;
                }
                char32_t cp = 0;
                // Characters of a sequence are decoded too, although they are not mapped, since
                // that is what moves i past them.
                if (!nextUtf8(b, i, cp)) {
                    error = file.string() + ": a damaged Unicode table";
                    return false;
                }
                if (!sequence) unicode.emplace(cp, static_cast<int>(g));
            }
        }
    }
    mapCp437(unicode, font);
    return true;
}

std::vector<fs::path> consoleFontFolders() {
    return {"/usr/share/consolefonts", "/usr/share/kbd/consolefonts", "/usr/lib/kbd/consolefonts",
            "/lib/kbd/consolefonts"};
}

bool findConsoleFont(const std::vector<fs::path>& folders, ConsoleFont& font, std::string& error) {
    // The plain VGA fonts first; of those, the one that shows most of code page 437.
    std::vector<fs::path> candidates;
    for (const fs::path& dir : folders) {
        std::error_code ec;
        std::vector<fs::path> here;
        // A missing or unreadable folder sets ec and counts as empty, so the search goes on with
        // the next one.
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
            std::string name = it->path().filename().string();
            bool vga = name.find("VGA16.psf") != std::string::npos ||
                       name.find("default8x16.psf") != std::string::npos;
            if (vga && name.find("Terminus") == std::string::npos) here.push_back(it->path());
        }
        // Directory order is unspecified. Sorting within each folder makes the choice repeatable,
        // while the order of the folders still ranks first.
        std::sort(here.begin(), here.end());
        candidates.insert(candidates.end(), here.begin(), here.end());
    }
    std::vector<ConsoleFont> fonts;
    for (const fs::path& p : candidates) {
        ConsoleFont f;
        std::string why;
        // A candidate that does not load is passed over and its reason dropped; only having no
        // font at all is an error.
        if (loadConsoleFont(p, f, why)) fonts.push_back(std::move(f));
    }
    // No single national font shows all of code page 437: the best one lends its design, and
    // the others fill in what it lacks.
    std::stable_sort(fonts.begin(), fonts.end(), [](const ConsoleFont& a, const ConsoleFont& b) {
        return a.covered() > b.covered();
    });
    // Fonts are tried in order of coverage until all 256 characters have a glyph. With an empty
    // list the size test fails first, so fonts[0] is not touched.
    for (size_t i = 1; i < fonts.size() && fonts[0].covered() < 256; ++i)
        fillFrom(fonts[0], fonts[i]);
    if (fonts.empty()) {
        error = "no 8x16 VGA console font found in";
        for (const fs::path& dir : folders)
            error += " " + dir.string();
        error += " (Debian package console-setup-linux)";
        return false;
    }
    font = std::move(fonts[0]);
    return true;
}

// Paints each cell in full, background included, and then lays the cursor over the result. Screen
// positions count from 1, pixels from 0.
ScreenPixels drawScreen(const TextScreen& screen, const ConsoleFont* font, bool mono) {
    ScreenPixels out;
    constexpr int w = ConsoleFont::width, h = ConsoleFont::height;
    // A block for characters without a glyph: visible, but plainly no letter.
    static const uint8_t block[h] = {0,    0,    0x7E, 0x7E, 0x7E, 0x7E, 0x7E, 0x7E,
                                     0x7E, 0x7E, 0x7E, 0x7E, 0x7E, 0,    0,    0};
    for (int row = 1; row <= TextScreen::rows; ++row) {
        for (int col = 1; col <= TextScreen::columns; ++col) {
            uint8_t ch = screen.charAt(col, row), attr = screen.attrAt(col, row);
            // Bit 7 blinks on the adapter; a still picture shows the character steady.
            uint8_t fg = attr & 0x0F, bg = (attr >> 4) & 0x07;
            bool underline = false;
            if (mono) {
                // A monochrome adapter knows grey, bright, underlined, reverse and invisible.
                bool bright = (attr & 0x08) != 0;
                // The mask 77 leaves out blink and brightness, so 70, 78 and F0 all count as
                // reverse, and 00, 08 and 80 as invisible.
                if ((attr & 0x77) == 0x70) {
                    fg = 0;
                    bg = 7;
                } else if ((attr & 0x77) == 0) {
                    fg = bg = 0;
                } else {
                    // Both 01 and 09 are underlined, the second one bright.
                    underline = (attr & 0x77) == 0x01;
                    fg = bright ? 15 : 7;
                    bg = 0;
                }
            }
            const uint8_t* glyph = nullptr;
            // These three bytes are blank in the PC character set. Skipping the lookup keeps them
            // empty even when the font has no glyph for them, instead of showing a block.
            if (ch != 0x00 && ch != 0x20 && ch != 0xFF) {
                int g = font ? font->cp437Glyph[ch] : -1;
                glyph = g >= 0 ? font->glyphs.data() + static_cast<size_t>(g) * h : block;
            }
            int x0 = (col - 1) * w, y0 = (row - 1) * h;
            for (int y = 0; y < h; ++y) {
                uint8_t bits = glyph ? glyph[y] : 0;
                if (underline && y == h - 2) bits = 0xFF;
                // Row 2, column 2 starts at pixel 16 * 640 + 8 = 10248.
                uint8_t* p = &out.pixels[static_cast<size_t>(y0 + y) * ScreenPixels::width + x0];
                for (int x = 0; x < w; ++x)
                    p[x] = (bits & (0x80 >> x)) ? fg : bg;
            }
        }
    }
    int cc = screen.cursorColumn(), cr = screen.cursorRow();
    // A cursor outside the screen is not drawn, since its cell would index beyond the pixel
    // buffer.
    if (screen.cursorVisible() && cc >= 1 && cc <= TextScreen::columns && cr >= 1 &&
        cr <= TextScreen::rows) {
        // The cursor is the two lowest scan lines but one, in the colour of the cell's text.
        uint8_t attr = screen.attrAt(cc, cr);
        // In mono the cursor is black on a reverse cell and bright on any other, so it also shows
        // on invisible text, whose own colour equals the background.
        uint8_t color = mono ? ((attr & 0x77) == 0x70 ? 0 : 15) : attr & 0x0F;
        for (int y = h - 3; y < h - 1; ++y)
            for (int x = 0; x < w; ++x)
                out.pixels[static_cast<size_t>((cr - 1) * h + y) * ScreenPixels::width +
                           (cc - 1) * w + x] = color;
    }
    return out;
}

bool writePng(const fs::path& file, const ScreenPixels& picture, std::string& error) {
    // libpng's simplified interface needs the structure zeroed and the version set before any
    // call.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = ScreenPixels::width;
    image.height = ScreenPixels::height;
    // With this format the pixels are one-byte palette indexes and the palette holds three bytes
    // per entry, which is how ScreenPixels and cgaPalette are laid out.
    image.format = PNG_FORMAT_RGB_COLORMAP;
    image.colormap_entries = 16;
    if (!png_image_write_to_file(&image, file.c_str(), 0, picture.pixels.data(),
                                 ScreenPixels::width, cgaPalette)) {
        error = file.string() + ": " + image.message;
        png_image_free(&image);
        return false;
    }
    return true;
}

std::unique_ptr<ScreenPictures> ScreenPictures::open(const fs::path& dir, bool mono,
                                                     std::string& error, std::string& notice) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    // Whether the folder exists afterwards decides, not the result of creating it, so a folder
    // that was already there is fine.
    if (!fs::is_directory(dir, ec)) {
        error = "cannot make the screenshot folder " + dir.string();
        return nullptr;
    }
    // The constructor is private, which std::make_unique could not reach.
    std::unique_ptr<ScreenPictures> p(new ScreenPictures());
    p->dir_ = dir;
    p->mono_ = mono;
    std::string why;
    p->haveFont_ = findConsoleFont(consoleFontFolders(), p->font_, why);
    // A missing font is reported through `notice` and does not fail the call; record then passes a
    // null font to drawScreen.
    if (!p->haveFont_) notice = why + "; the screenshots show blocks for characters";
    return p;
}

void ScreenPictures::record(const TextScreen& screen, const std::string& /*moment*/) {
    ++count_;
    if (!failure_.empty()) return;
    char name[32];
    // Three digits are a minimum, so picture 1000 becomes screen-1000.png. Numbering restarts at 1
    // with each object, and files of the same name in the folder are overwritten.
    std::snprintf(name, sizeof name, "screen-%03d.png", count_);
    std::string error;
    if (!writePng(dir_ / name, drawScreen(screen, haveFont_ ? &font_ : nullptr, mono_), error)) {
        // A non-empty failure_ makes later calls return before drawing, so the message of the
        // first error is the one kept.
        failure_ = "screenshots stop: " + error;
    }
}

} // namespace kz
