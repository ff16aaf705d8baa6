// The kit every screen is drawn and driven with: positioned and centred text, the screen-wide
// box and its dividers, the two colours of the setup screens, the cursor, the keyboard, a
// one-line entry field, and small text and file helpers. Columns and rows count from 1.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "driver/setup_context.h"
#include "platform/short_string.h"

namespace kz {

void writeAt(SetupContext& ctx, int column, int row, std::string_view text);
void writeCentered(SetupContext& ctx, int row, std::string_view text);
// A screen's table of centred lines, written in order; a text built in the call (one holding
// enterSymbol, say) lives until the call returns.
struct CenteredLine {
    int row;
    std::string_view text;
};
void writeCenteredLines(SetupContext& ctx, std::initializer_list<CenteredLine> lines);
// The current colours become the decoded colour value and stay so.
void writeItemInColor(SetupContext& ctx, int column, int row, std::string_view label,
                      uint16_t color);
void useNormalColors(SetupContext& ctx);
void useSelectColors(SetupContext& ctx);
// The attribute a screen colour value stands for: foreground value mod 16, background
// (value div 32) mod 8, never blinking.
uint8_t decodeColor(uint16_t color);

void drawFrame(SetupContext& ctx, int topRow);
void drawDivider(SetupContext& ctx, int row);
void hideCursor(SetupContext& ctx);
void showCursor(SetupContext& ctx);
uint16_t videoSegment(SetupContext& ctx);

// Waits for a key and stores it in lastKey.
void readKey(SetupContext& ctx);
bool keyWaiting(SetupContext& ctx);
// One-line entry at (column, row) of `width` characters; ends on Esc, Enter or F1.
void editField(SetupContext& ctx, int column, int row, int width, ShortString<80>& text,
               KeyCode& key);

// Screen services the screens use directly.
void clearScreen(SetupContext& ctx); // the window, in the current colours
void gotoXY(SetupContext& ctx, int column, int row);
void clearToEndOfLine(SetupContext& ctx);
void setWindow(SetupContext& ctx, int left, int top, int right, int bottom);

ShortString<255> upperCased(std::string_view text);
ShortString<255> normalizedDirectory(std::string_view text, int maxLength);
ShortString<80> intText(int16_t value);
ShortString<30> hexByteText(uint8_t value);
bool fileExists(SetupContext& ctx, std::string_view name);
// The DOS error of opening `name` for reading and writing (0: it is there and opens).
uint16_t probeFile(SetupContext& ctx, std::string_view name);
// An error that says a file could not be reached (too many open files, a read fault of a
// damaged medium), rather than that it is missing or read-only.
bool unreachableFile(uint16_t dosError);
// Reads the whole entry as a number (leading blanks, optional sign, decimal digits or "$" and
// hexadecimal digits, nothing after it) and stores it when low <= number <= high.
bool parseIntInRange(int16_t& value, std::string_view text, int16_t low, int16_t high);

} // namespace kz
