// Pictures of the text screen as PNG files, drawn as a VGA adapter shows it: 8x16 glyphs from a
// console font of the host, the 16 CGA colours, blinking characters shown steady, and the
// underline cursor when it is visible.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/text_screen.h"

namespace kz {

// A console font of 8-pixel-wide, 16-pixel-high glyphs, and the glyph that shows each
// character of code page 437.
struct ConsoleFont {
    static constexpr int width = 8;
    static constexpr int height = 16;
    std::vector<uint8_t> glyphs;     // 16 bytes per glyph, top row first, bit 7 leftmost
    std::array<int, 256> cp437Glyph; // glyph number per character byte; -1: the font has none
    std::filesystem::path source;
    int covered() const; // characters of code page 437 the font shows
};

// Reads a PSF1 or PSF2 font file, gzip-compressed or plain. False with a message when it is not
// an 8x16 console font.
bool loadConsoleFont(const std::filesystem::path& file, ConsoleFont& font, std::string& error);

// The folders where Debian keeps console fonts (console-setup-linux, kbd).
std::vector<std::filesystem::path> consoleFontFolders();
// The VGA 8x16 font in those folders that shows the most of code page 437. False with a message
// listing the folders looked in when there is none.
bool findConsoleFont(const std::vector<std::filesystem::path>& folders, ConsoleFont& font,
                     std::string& error);

// A picture of 640x400 pixels, each a colour number 0-15 of the CGA palette.
struct ScreenPixels {
    static constexpr int width = TextScreen::columns * ConsoleFont::width;
    static constexpr int height = TextScreen::rows * ConsoleFont::height;
    std::vector<uint8_t> pixels = std::vector<uint8_t>(width * height);
    uint8_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// Draws the screen with `font` (nullptr: each visible character as a plain block). `mono`
// draws the attributes as a monochrome adapter shows them: grey, bright, underlined, reverse.
ScreenPixels drawScreen(const TextScreen& screen, const ConsoleFont* font, bool mono = false);

// The 16 CGA colours as RGB.
extern const uint8_t cgaPalette[16][3];

// Writes the picture as an 8-bit palette PNG.
bool writePng(const std::filesystem::path& file, const ScreenPixels& picture, std::string& error);

// `--screenshots DIR`: DIR/screen-001.png, screen-002.png, ... at the moments the screen log
// records.
class ScreenPictures : public ScreenObserver {
  public:
    // Makes DIR when it is missing. `notice` tells when no console font was found and pictures
    // show blocks instead of characters.
    static std::unique_ptr<ScreenPictures> open(const std::filesystem::path& dir, bool mono,
                                                std::string& error, std::string& notice);
    // Writes the next picture; a failure ends the pictures, never the run.
    void record(const TextScreen& screen, const std::string& moment) override;
    // Why the pictures stopped ("screenshots stop: ..."), or empty; told after the run.
    std::string failure() const override { return failure_; }

  private:
    ScreenPictures() = default;
    std::filesystem::path dir_;
    bool mono_ = false;
    bool haveFont_ = false;
    std::string failure_;
    ConsoleFont font_;
    int count_ = 0;
};

} // namespace kz
