// The one program-wide record of a setup run, and the entry operation.
#pragma once

#include <cstdint>

#include "platform/platform_services.h"
#include "platform/short_string.h"
#include "settings/settings_model.h"

namespace kz {

enum SetupState : uint8_t {
    stateRunning = 0,
    stateAbandoned = 1,
    stateSaveRequested = 2,
    stateProductMissing = 6,
    stateFilesUnavailable = 7,
};

struct MenuItem {
    uint16_t column;
    uint16_t row;
    ShortString<20> label;
};

struct SetupContext {
    explicit SetupContext(PlatformServices& platform) : sys(platform) {}
    SetupContext(const SetupContext&) = delete;
    SetupContext& operator=(const SetupContext&) = delete;

    PlatformServices& sys;

    // Program driver.
    SetupState state = stateRunning;
    uint8_t networkVariant = 0;
    uint8_t masterCopyPresent = 0;
    uint8_t setupCopied = 0;
    uint16_t installStatus = 0;
    // What the installation was doing when installStatus was last set, for the line after the
    // run that says which step a failure screen's number comes from.
    std::string installStep;
    bool installExpanding = false;
    ShortString<80> productExecutable;
    ShortString<80> masterExecutable;
    ShortString<80> targetDirectory;

    // Settings model.
    SetupSettings settings;

    // Console kit.
    uint16_t normalColor = 0;
    uint16_t selectColor = 0;
    uint16_t screenSegment = 0;
    KeyCode lastKey = 0;
    ShortString<6> enterSymbol;
    ShortString<80> blanks;
    ShortString<80> entryText;

    // Selection state of the screens.
    uint8_t menuItem = 0;
    int16_t mouseField = 0;
    uint16_t interfaceChoice = 0;
    uint8_t serialField = 0;

    // Main menu items 1 to 6 (entry 0 unused); the loader may relabel item 5.
    MenuItem menuItems[7] = {
        {0, 0, ""},
        {3, 5, "Printer Port"},
        {3, 7, "Interface"},
        {3, 9, "Screen Colors"},
        {3, 11, "Mouse Support"},
        {3, 13, "KZ Directory"},
        {3, 14, "Typeface Directory"},
    };
};

// The program: command line, start-up, path choice, installation, configuration, closing
// screen. Ends the process with exit code 0.
[[noreturn]] void runSetup(SetupContext& ctx);
// The start-up steps alone: command line, starting values, text mode, keyboard flush, the
// network master copy test.
void startUp(SetupContext& ctx);

// The directory to propose: `current` when `useCurrent` is 1 and it is not empty, else
// `fallback` when not empty, else "X:\STEM\" on the hard disk (C:\KZ\ when none can be found).
ShortString<255> defaultDirectory(SetupContext& ctx, uint8_t useCurrent, std::string_view current,
                                  std::string_view fallback, std::string_view stem);
// One upper-case letter of a writable hard disk, or empty.
ShortString<1> hardDiskLetter(SetupContext& ctx);
int currentDriveNumber(SetupContext& ctx);

// Closing screen by SetupState, then the end of the program.
void showClosingScreen(SetupContext& ctx);
// Cursor to column 1 of row 24, cursor shown, exit code 0.
[[noreturn]] void endOfProgram(SetupContext& ctx);

} // namespace kz
