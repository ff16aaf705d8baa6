// The diskettes of the drives that hold a set: which one is in, the next one for F12 (drive A:)
// and Shift+F12 (drive B:), the one a diskette prompt asks for (--auto-insert), and the line that
// names them. The terminal, the key scripts and the diskette prompt all change diskettes here.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_services.h"
#include "platform/drives/medium_chain.h"
#include "platform/key_codes.h"

namespace kz {

class DisketteChanger {
  public:
    explicit DisketteChanger(DosServices& dos) : dos_(dos) {}

    // A set of diskettes for a drive (folders, images, containers of several); the first is
    // inserted now. Each is opened once, now: a folder or image replaced by a link while the
    // program waits is never opened by its name again. Error 3 when one does not open.
    uint16_t setSet(char letter, const std::vector<std::filesystem::path>& sources);
    // The same for diskettes already opened (each source read once, at start).
    uint16_t setSet(char letter, std::vector<Medium> diskettes);
    bool hasSet(char letter) const;
    // The next diskette of the set, after the last the first again.
    void insertNext(char letter);
    // The first diskette of the set whose root holds `fileName`; 2 when none does (the diskette
    // in the drive stays).
    uint16_t insertHolding(char letter, std::string_view fileName);

    // The one rule for F12 and Shift+F12, at the terminal and in a script alike: where drive
    // A: (B:) holds a set, the key inserts its next diskette and the program does not see it
    // (true); elsewhere it is a key for the program (false).
    bool changeOnKey(KeyCode key);

    // --auto-insert: a diskette prompt puts the diskette that holds its volume into A:, else
    // into B: when the machine has a second diskette drive.
    void setAutoInsert(bool on) { autoInsert_ = on; }
    bool autoInsert() const { return autoInsert_; }
    void insertForPrompt(std::string_view volumeName, bool secondDrive);

    // "A: KZDISK2 (2/4)": what is in each drive that has a set, by volume label where the
    // diskette has one, else by its folder or file name.
    std::string status() const;
    // The terminal's status line: "Diskettes  A: KZDISK2 (2/4)   (F12: next in A:)", empty
    // without sets.
    std::string statusLine() const;

  private:
    struct Set {
        std::vector<std::string> sources;
        std::vector<std::shared_ptr<Drive>> held;
        size_t in = 0;
    };
    Set* setOf(char letter);
    const Set* setOf(char letter) const;

    DosServices& dos_;
    Set sets_[26];
    bool autoInsert_ = false;
};

} // namespace kz
