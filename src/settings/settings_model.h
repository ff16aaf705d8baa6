// The in-memory picture of the product's settings while the setup runs.
#pragma once

#include <cstdint>

#include "platform/short_string.h"

namespace kz {

// Where each settings-block field lies in the product executable (block position + offset).
struct FieldPositions {
    uint32_t typefaceDirectory = 0;
    uint32_t programDirectory = 0;
    uint32_t mouseHorizontal = 0;
    uint32_t mouseVertical = 0;
    uint32_t mouseTwoButtonTime = 0;
    uint32_t readyValue = 0;
    uint32_t serialInit = 0;
    uint32_t printerPort = 0;
    uint32_t timeOut = 0;
    uint32_t productDirectory = 0;
    uint32_t privateDirectoryMode = 0;
    uint32_t colorPairs = 0;
};

struct SetupSettings {
    // Per main menu item 1 to 6 (entries 0 and 7 exist but no item uses them).
    uint8_t itemChanged[8] = {};
    ShortString<28> currentText[8];
    ShortString<28> newText[8];

    uint16_t printerPort = 0; // 0 Lpt1, 1 Lpt2, 2 Lpt3, 3 Com1, 4 Com2
    uint16_t readyValue = 0;  // parallel status byte meaning "ready"
    uint8_t oldStatus = 0;    // readyValue as loaded
    uint16_t timeOut = 0;     // parallel time-out
    uint8_t serialInit = 0;   // serial port initialisation byte
    int16_t mouseHorizontal = 0;
    int16_t mouseVertical = 0;
    uint16_t mouseTwoButtonTime = 0;
    uint16_t currentColors[12] = {}; // 0-5 colour screens, 6-11 monochrome screens
    uint16_t newColors[12] = {};
    ShortString<28> currentProductDirectory;
    ShortString<28> currentTypefaceDirectory;
    uint16_t privateDirectoryMode = 0;
    uint8_t parallelChanged = 0;
    uint8_t serialChanged = 0;

    uint32_t blockBase = 0;
    FieldPositions fieldPositions;
    uint16_t settingsFile = 0; // DOS handle while loading or committing
};

} // namespace kz
