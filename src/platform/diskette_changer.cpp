/*
 * Keeps the opened diskettes of each drive letter together with the index of the one that is in.
 * Changing a diskette moves that index and maps the already opened drive to the letter through the
 * DOS services, so nothing is opened again. A letter has to be given a set first; without one, the
 * changing calls leave the drive as it is.
 */
#include "platform/diskette_changer.h"

#include "platform/dos_name.h"
#include "platform/drives/medium_chain.h"

namespace kz {

namespace fs = std::filesystem;

DisketteChanger::Set* DisketteChanger::setOf(char letter) {
    const int i = driveIndex(letter);
    return i < 0 ? nullptr : &sets_[i];
}

const DisketteChanger::Set* DisketteChanger::setOf(char letter) const {
    return const_cast<DisketteChanger*>(this)->setOf(letter);
}

uint16_t DisketteChanger::setSet(char letter, const std::vector<fs::path>& sources) {
    if (!setOf(letter) || sources.empty()) return dosInvalidDrive;
    std::vector<Medium> diskettes;
    std::string why;
    // All sources must open before anything changes, so a failure here leaves the earlier set in
    // place.
    if (!openDiskettes({sources.begin(), sources.end()}, upperAscii(letter), diskettes, why))
        return dosPathNotFound;
    return setSet(letter, std::move(diskettes));
}

uint16_t DisketteChanger::setSet(char letter, std::vector<Medium> diskettes) {
    Set* set = setOf(letter);
    if (!set || diskettes.empty()) return dosInvalidDrive;
    // Mapping comes before the old set is cleared: when the letter is refused, set and index stay
    // as they were.
    if (uint16_t err = dos_.mapDrive(letter, diskettes.front().drive)) return err;
    *set = Set{};
    // Both lists grow together, so one index names a diskette in either.
    for (Medium& m : diskettes) {
        set->sources.push_back(std::move(m.source));
        set->held.push_back(std::move(m.drive));
    }
    return dosOk;
}

bool DisketteChanger::hasSet(char letter) const {
    const Set* set = setOf(letter);
    return set && !set->sources.empty();
}

void DisketteChanger::insertNext(char letter) {
    Set* set = setOf(letter);
    if (!set || set->sources.empty()) return;
    // Wraps round: with four diskettes index 3 goes back to 0, and a set of one inserts the same
    // diskette again.
    set->in = (set->in + 1) % set->sources.size();
    dos_.mapDrive(letter, set->held[set->in]);
}

uint16_t DisketteChanger::insertHolding(char letter, std::string_view fileName) {
    Set* set = setOf(letter);
    std::string comp;
    // The name is brought to its upper-case 8.3 form first, as the lookup in the root takes one
    // such component.
    if (!set || set->sources.empty() || !dosComponent(fileName, comp)) return dosFileNotFound;
    for (size_t i = 0; i < set->sources.size(); ++i) {
        const std::shared_ptr<Drive>& drive = set->held[i];
        DriveNode node;
        // A diskette whose lookup fails is passed over like one without the file, and a directory
        // of that name does not count.
        if (drive->lookup({comp}, node) || !node.exists || node.directory) continue;
        set->in = i;
        return dos_.mapDrive(letter, drive);
    }
    return dosFileNotFound;
}

bool DisketteChanger::changeOnKey(KeyCode key) {
    const char letter = key == keyF12 ? 'A' : key == keyShiftF12 ? 'B' : 0;
    if (letter == 0 || !hasSet(letter)) return false;
    insertNext(letter);
    return true;
}

void DisketteChanger::insertForPrompt(std::string_view volumeName, bool secondDrive) {
    if (!autoInsert_) return;
    // B: is tried only after A: yields nothing, so a volume found in both sets goes into A:.
    if (insertHolding('A', volumeName) != dosOk && secondDrive) insertHolding('B', volumeName);
}

std::string DisketteChanger::status() const {
    std::string s;
    for (int i = 0; i < 26; ++i) {
        const Set& set = sets_[i];
        if (set.sources.empty()) continue;
        const char letter = static_cast<char>('A' + i);
        if (!s.empty()) s += "   ";
        s += letter;
        s += ": ";
        std::shared_ptr<Drive> now = dos_.drive(letter);
        // The label comes from the drive mapped now; without one, the last part of the source path
        // stands in.
        std::string name = now ? now->label() : std::string{};
        if (name.empty()) name = fs::path(set.sources[set.in]).filename().string();
        s += name;
        // The index counts from 0, the display from 1: index 1 of four shows as (2/4).
        s += " (" + std::to_string(set.in + 1) + "/" + std::to_string(set.sources.size()) + ")";
    }
    return s;
}

std::string DisketteChanger::statusLine() const {
    std::string s = status();
    if (s.empty()) return s;
    // Only the keys that change a diskette on this machine.
    std::string hint;
    // A set on another letter is listed in the status but adds no key hint, since changeOnKey
    // handles only A: and B:.
    if (hasSet('A')) hint = "F12: next in A:";
    if (hasSet('B')) hint += (hint.empty() ? "" : ", ") + std::string("Shift+F12: next in B:");
    return "Diskettes  " + s + (hint.empty() ? "" : "   (" + hint + ")");
}

} // namespace kz
