/*
 * Places text, frames and colours on the text screen, reads keys for the setup screens, and
 * converts the text, paths and numbers they take in. Drawing goes through writeAt, which moves the
 * cursor and writes in the attribute in force, so useNormalColors or useSelectColors has to come
 * before the output it is meant for. readKey leaves the key in ctx.lastKey, where the editors'
 * loops and the help system look for it. Positions are relative to the output window, and
 * drawFrame needs that window to be the whole screen.
 */
#include "screens/console_kit.h"

namespace kz {

namespace {

constexpr uint16_t kMonoSegment = 0xB000;
constexpr uint16_t kColorSegment = 0xB800;

std::string_view cut(std::string_view text, size_t n) {
    return text.substr(0, std::min(text.size(), n));
}

} // namespace

void writeAt(SetupContext& ctx, int column, int row, std::string_view text) {
    ctx.sys.screen.gotoXY(column, row);
    ctx.sys.screen.write(cut(text, 80));
}

void writeCentered(SetupContext& ctx, int row, std::string_view text) {
    text = cut(text, 80);
    // A 20-character text starts at column 30. An odd length is rounded down, so 21 characters
    // start there too.
    writeAt(ctx, 40 - static_cast<int>(text.size() / 2), row, text);
}

void writeCenteredLines(SetupContext& ctx, std::initializer_list<CenteredLine> lines) {
    for (const CenteredLine& line : lines)
        writeCentered(ctx, line.row, line.text);
}

uint8_t decodeColor(uint16_t color) {
    // Bit 4 of the value has no effect, as the background starts at bit 5: 46 (32 + 14) gives
    // attribute 1Eh, background 1 and foreground 14.
    return static_cast<uint8_t>((color % 16) | (((color / 32) % 8) << 4));
}

void writeItemInColor(SetupContext& ctx, int column, int row, std::string_view label,
                      uint16_t color) {
    ctx.sys.screen.setAttribute(decodeColor(color));
    writeAt(ctx, column, row, cut(label, 30));
}

void useNormalColors(SetupContext& ctx) {
    ctx.sys.screen.setAttribute(decodeColor(ctx.normalColor));
}

void useSelectColors(SetupContext& ctx) {
    ctx.sys.screen.setAttribute(decodeColor(ctx.selectColor));
}

void drawFrame(SetupContext& ctx, int topRow) {
    std::string line(78, '\xC4');
    writeAt(ctx, 1, topRow, "\xDA" + line + "\xBF");
    for (int r = topRow + 1; r <= 24; ++r) {
        writeAt(ctx, 1, r, "\xB3");
        writeAt(ctx, 80, r, "\xB3");
    }
    // These 79 characters end at column 79, so the row does not wrap. Offset 3998 is 2 * (80 * 24
    // + 79), the character byte of the corner cell; its attribute byte keeps the value it had.
    writeAt(ctx, 1, 25, "\xC0" + line);
    // Writing the last cell through the console would scroll the screen.
    ctx.sys.screen.buffer()[3998] = 0xD9;
}

void drawDivider(SetupContext& ctx, int row) {
    writeAt(ctx, 1, row, "\xC3" + std::string(78, '\xC4') + "\xB4");
}

void hideCursor(SetupContext& ctx) {
    ctx.sys.screen.setCursorShape(0x2000);
}

void showCursor(SetupContext& ctx) {
    ctx.sys.screen.setCursorShape(ctx.screenSegment == kMonoSegment ? 0x0B0C : 0x0607);
}

uint16_t videoSegment(SetupContext& ctx) {
    // Bits 4 and 5 of the BIOS equipment word give the initial video mode, and both set means a
    // monochrome adapter.
    return (ctx.sys.bios.equipmentList() & 0x30) == 0x30 ? kMonoSegment : kColorSegment;
}

void readKey(SetupContext& ctx) {
    ctx.lastKey = ctx.sys.readKey();
}

bool keyWaiting(SetupContext& ctx) {
    return ctx.sys.keyWaiting();
}

void editField(SetupContext& ctx, int column, int row, int width, ShortString<80>& text,
               KeyCode& key) {
    writeAt(ctx, column, row, text);
    // Editing happens at the end of the text only: input is the column just after its last
    // character, and Left deletes just as Backspace does. The proposal passed in stays in text and
    // can be shortened or extended.
    int input = column + static_cast<int>(text.size());
    do {
        ctx.sys.screen.gotoXY(input, row);
        readKey(ctx);
        key = ctx.lastKey;
        if (key == keyEsc || key == keyEnter) {
        } else if (key == keyLeft || key == keyBackspace) {
            if (input > column && !text.empty()) {
                text.length = static_cast<uint8_t>(text.length - 1);
                --input;
                writeAt(ctx, input, row, " ");
            }
        } else {
            auto ch = static_cast<uint8_t>(key & 0xFF);
            // With column 27 and width 28, typing is accepted in columns 27 to 54. A proposal that
            // already fills the field takes no more characters until some are deleted. Keys whose
            // low byte is below 20h are ignored.
            if (input < column + width && ch >= 0x20 && text.size() < ShortString<80>::capacity) {
                text.chars[text.length++] = static_cast<char>(ch);
                writeAt(ctx, input, row, std::string_view(&text.chars[text.length - 1], 1));
                ++input;
            }
        }
    } while (key != keyEsc && key != keyEnter && key != keyF1);
}

void clearScreen(SetupContext& ctx) {
    ctx.sys.screen.clearWindow();
}

void gotoXY(SetupContext& ctx, int column, int row) {
    ctx.sys.screen.gotoXY(column, row);
}

void clearToEndOfLine(SetupContext& ctx) {
    ctx.sys.screen.clearToEndOfLine();
}

void setWindow(SetupContext& ctx, int left, int top, int right, int bottom) {
    ctx.sys.screen.window(left, top, right, bottom);
}

ShortString<255> upperCased(std::string_view text) {
    ShortString<255> out = text;
    for (size_t i = 0; i < out.size(); ++i)
        if (out.chars[i] >= 'a' && out.chars[i] <= 'z')
            out.chars[i] = static_cast<char>(out.chars[i] - 32);
    return out;
}

ShortString<255> normalizedDirectory(std::string_view text, int maxLength) {
    std::string s(cut(text, 255));
    // Only the first colon counts. "c:utility" becomes "C:\UTILITY\", "b:" becomes "B:\", and an
    // empty text becomes a single backslash. The cut to maxLength comes last, after the closing
    // backslash is added.
    size_t colon = s.find(':');
    if (colon != std::string::npos && (colon + 1 == s.size() || s[colon + 1] != '\\'))
        s.insert(colon + 1, "\\");
    s = upperCased(s).str();
    if (s.empty() || s.back() != '\\') s += '\\';
    return std::string_view(s).substr(0, static_cast<size_t>(std::max(0, maxLength)));
}

ShortString<80> intText(int16_t value) {
    return std::to_string(value);
}

ShortString<30> hexByteText(uint8_t value) {
    static const char digits[] = "0123456789abcdef";
    char text[3] = {digits[value / 16], digits[value % 16], 'h'};
    return std::string_view(text, 3);
}

bool fileExists(SetupContext& ctx, std::string_view name) {
    // True only if the file opens for writing as well as reading; a file that is there but refuses
    // this counts as absent. Callers that need the reason use probeFile.
    return probeFile(ctx, name) == dosOk;
}

uint16_t probeFile(SetupContext& ctx, std::string_view name) {
    uint16_t handle = 0;
    if (uint16_t err = ctx.sys.dos.open(name, OpenMode::readWrite, handle)) return err;
    ctx.sys.dos.close(handle);
    return dosOk;
}

bool unreachableFile(uint16_t dosError) {
    return dosError != dosOk && dosError != dosFileNotFound && dosError != dosPathNotFound &&
           dosError != dosAccessDenied;
}

bool parseIntInRange(int16_t& value, std::string_view text, int16_t low, int16_t high) {
    size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int base = 10;
    if (i < text.size() && text[i] == '$') {
        base = 16;
        ++i;
    }
    long number = 0;
    size_t digits = 0;
    for (; i < text.size(); ++i, ++digits) {
        char c = text[i];
        int d = (c >= '0' && c <= '9')                 ? c - '0'
                : (base == 16 && c >= 'a' && c <= 'f') ? c - 'a' + 10
                : (base == 16 && c >= 'A' && c <= 'F') ? c - 'A' + 10
                                                       : -1;
        if (d < 0) break;
        // Once the number reaches 1000000, further digits are checked but no longer added. The
        // largest possible value, 999999 * 16 + 15, fits a 32-bit long and is still far outside
        // int16_t.
        if (number < 1000000) number = number * base + d; // beyond any range; stays out of range
    }
    // An empty or malformed entry counts as 0: "12x" is refused for the range 1 to 99 but stores 0
    // for the range 0 to 99. On refusal value keeps its old content.
    if (digits == 0 || i != text.size()) number = 0;
    if (negative) number = -number;
    if (number < low || number > high) return false;
    value = static_cast<int16_t>(number);
    return true;
}

} // namespace kz
