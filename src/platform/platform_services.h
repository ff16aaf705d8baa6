// The platform the setup program runs on: the disk operating system's file, directory and
// process services, the PC BIOS (keyboard, equipment, printers, data area) and the text screen.
// Every other part of the program reaches the machine only through PlatformServices, so a test
// can build a fresh machine for each case.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/diskette_changer.h"
#include "platform/dos_services.h"
#include "platform/key_codes.h"
#include "platform/text_screen.h"

namespace kz {

// Exit codes. The setup program itself always ends with 0, as it always has; with --exit-status
// its outcome picks one of 0 and 4 to 8. 1 to 3 are the host side's.
enum class ExitCode : int {
    ok = 0,               // the run ended normally (with --exit-status: the selections saved)
    hostFailure = 1,      // the machine could not be set up, or the terminal went away
    badOption = 2,        // an unknown or malformed option or key-script token
    keysExhausted = 3,    // the key script ran out while the program waited for a key
    abandoned = 4,        // Esc in the main menu, or N at a diskette prompt
    productMissing = 5,   // "The file KZ.EXE is not in the current directory."
    filesUnavailable = 6, // "One or more files was not available for installation."
    installFailed = 7,    // an installation ended on its error screen
    diskFull = 8,         // an installation ended because the disk became full
};

// What the machine looks like to the BIOS.
struct MachineProfile {
    bool mono = false;                             // 80x25 monochrome adapter
    int floppies = 1;                              // diskette drives, 1 to 4
    uint16_t comPorts[4] = {0x3F8, 0x2F8, 0, 0};   // base addresses, 0 = absent
    uint16_t lptPorts[3] = {0x378, 0, 0};          // base addresses, 0 = absent
    uint8_t printerStatus[3] = {0x90, 0x90, 0x90}; // interrupt 17h service 02h status
    uint8_t printerTimeouts[3] = {20, 20, 20};     // data area 0078h-007Ah
};

// The BIOS services other than keyboard and screen.
class Bios {
  public:
    explicit Bios(const MachineProfile& profile = {});

    // Interrupt 11h: bits 4-5 video (11 = monochrome), bits 6-7 diskette drives minus one.
    uint16_t equipmentList() const;
    // Interrupt 17h service 02h: the status byte of printer 0-2 (other numbers read as 0).
    uint8_t printerStatus(int printer) const;
    void setPrinterStatus(int printer, uint8_t status);
    // Segment 0040h, read only.
    uint8_t dataAreaByte(uint16_t offset) const;
    uint16_t dataAreaWord(uint16_t offset) const;

    const MachineProfile& profile() const { return profile_; }

  private:
    MachineProfile profile_;
    uint8_t dataArea_[256] = {};
};

// A source of key presses: a script, or the terminal.
class KeySource {
  public:
    virtual ~KeySource() = default;
    // Interrupt 16h service 01h: whether a key is waiting (it stays in the buffer).
    virtual bool keyWaiting() = 0;
    // Interrupt 16h service 00h: waits for and removes one key. `name` receives a short name of the
    // key for the screen log.
    virtual KeyCode readKey(std::string& name) = 0;
    // Shows the screen to the user before a wait; the terminal draws, a script does nothing.
    virtual void present(const TextScreen&) {}
    // Called once when the program ends, before the process exits.
    virtual void shutdown(const TextScreen&) {}
    // What the terminal shows now stays on it when the program ends, whatever the program
    // draws afterwards (a failure screen the program clears before it ends).
    virtual void keepOnExit() {}
    // Why a file this source writes (--record) stopped being written, or empty.
    virtual std::string outputFailure() const { return {}; }
};

// Everything the program takes from the machine.
class PlatformServices {
  public:
    PlatformServices(DosServices dos, const MachineProfile& profile);
    ~PlatformServices();
    PlatformServices(const PlatformServices&) = delete;
    PlatformServices& operator=(const PlatformServices&) = delete;

    DosServices dos;
    DisketteChanger diskettes{dos};
    Bios bios;
    TextScreen screen;

    void setKeySource(std::unique_ptr<KeySource> source);
    KeySource* keySource() { return keys_.get(); }
    // Appends the screen before every key delivered and once at the end.
    void setScreenLog(std::unique_ptr<ScreenObserver> log);
    // A PNG picture of the screen at the same moments as the log.
    void setScreenPictures(std::unique_ptr<ScreenObserver> pictures);

    // The keyboard as the program sees it (logs and presents the screen around each wait).
    KeyCode readKey();
    bool keyWaiting();

    // Ends the process: the screen log's last entry, the terminal restored, one line on stderr
    // for each host-side failure the run met and for each output file (--record, --screen-log,
    // --screenshots) whose writing failed, then exit(code); such a file makes a code of 0 into
    // 1, since what the user asked to keep was not kept.
    [[noreturn]] void endProgram(int code);
    // The same end, then the process ends by `signal` (its default action) instead of exit().
    [[noreturn]] void endBySignal(int signal);
    // The file an operation is making and has not finished (the member being expanded). A
    // program that ends before it is finished (a key script that runs out at a diskette prompt,
    // a closed terminal, a signal) closes and erases it before the drives are made durable, so
    // an interrupted run leaves whole files only; stderr names it.
    void startUnfinishedFile(uint16_t handle, std::string dosName) {
        unfinished_ = {true, handle, std::move(dosName)};
    }
    void endUnfinishedFile() { unfinished_ = {}; }
    // The setup program's own end: code 0, or with `reportOutcome` the outcome's ExitCode.
    [[noreturn]] void endSetupRun(ExitCode outcome) {
        endProgram(static_cast<int>(reportOutcome_ ? outcome : ExitCode::ok));
    }
    void setReportOutcome(bool on) { reportOutcome_ = on; }
    // The program waited for a key that the script does not have: screen written, message, exit 3.
    [[noreturn]] void keysExhausted();
    // The screen the terminal shows now is the one it leaves after the run.
    void keepScreenOnExit() {
        if (keys_) keys_->keepOnExit();
    }
    // A line for stderr after the run, before the host failures' lines (the step an
    // installation's failure screen comes from).
    void tellAfterRun(std::string line) { afterRun_.push_back(std::move(line)); }
    // A harness that runs the program inside its own process (a fuzzer) ends each run here
    // instead of exiting; the hook must not return.
    void setExitHook(std::function<void(int)> hook) { exitHook_ = std::move(hook); }

  private:
    // The screen log and the pictures keep the screen at `moment`.
    void observe(const std::string& moment);

    std::unique_ptr<KeySource> keys_;
    std::unique_ptr<ScreenObserver> log_;
    std::unique_ptr<ScreenObserver> pictures_;
    std::function<void(int)> exitHook_;
    std::vector<std::string> afterRun_;
    bool reportOutcome_ = false;
    struct Unfinished {
        bool open = false;
        uint16_t handle = 0;
        std::string dosName;
    } unfinished_;
    int endSignal_ = 0; // the signal that ends the process, or 0 for exit()
};

// The lines that tell the user of host-side failures ("kzsetup: C:\KZ\ROMAN.KZF:
// /home/u/c/KZ/ROMAN.KZF: Permission denied (DOS error 5)"), each failure once, at most `limit`
// of them and then a line that counts the rest.
std::vector<std::string> hostFailureLines(const std::vector<HostFailure>& failures,
                                          size_t limit = 20);

} // namespace kz
