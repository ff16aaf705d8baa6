// DOS names, both ways in: the names a program gives (resolved against the current drive and
// directories, cut to 8.3 as DOS cuts them) and the names a medium records (a host folder's
// entries, a disc's directory records, a container's members), which are DOS names only when
// they fit 8.3 as they are.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kz {

// Components from the root: {"KZ", "KZ.EXE"}; empty for the root itself.
using DosPath = std::vector<std::string>;

// "X:" plus the path from the root must fit the 80 characters DOS keeps for a full name.
inline constexpr size_t kMaxDosPath = 78;

// DOS upper-cases the ASCII letters only; every other byte stays as it is.
constexpr char upperAscii(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}
constexpr unsigned char upperAscii(unsigned char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 32) : c;
}
std::string upperAscii(std::string_view text);

// The index 0-25 of drive letter `letter` (either case); -1 when it is no drive letter.
constexpr int driveIndex(char letter) {
    letter = upperAscii(letter);
    return letter >= 'A' && letter <= 'Z' ? letter - 'A' : -1;
}

// "\KZ\KZ.EXE" from {"KZ", "KZ.EXE"}; "\" for the root.
std::string joinedDosPath(const DosPath& parts);

// ---- The program's side -----------------------------------------------------------------

// A character a program may put in a name: none below 21h, none of "*+,/:;<=>?[\]| and
// the quote; bytes above 7Fh pass, as DOS lets them.
bool dosNameChar(char c);

// One path component as a program writes it, in DOS form: upper-cased, the name cut to 8 and
// the extension to 3 characters as DOS cuts them ("verylongname.text" -> "VERYLONG.TEX",
// "FILE." -> "FILE"); false for a character DOS rejects, a second dot or an empty name.
bool dosComponent(std::string_view part, std::string& out);

// A name resolved onto its drive.
struct DosName {
    char drive = 0;      // 'A'..'Z'
    DosPath parts;       // {"KZ", "KZ.EXE"}
    std::string dosPath; // "\KZ\KZ.EXE"
};

// The current directory of a drive ("\KZ"), nullptr when no drive is there.
using CurrentDirectoryOf = std::function<const std::string*(char letter)>;

// Resolves `name` ("KZ.EXE", "C:..\KZ\KZ.EXE", "\KZ/kz.exe") against `currentDrive` and the
// drives' current directories: either separator, "." and ".." (".." at the root stays there,
// so no name leaves its drive), each component in DOS form. False when the name designates no
// path (DOS error 3): a bad drive letter, a drive not there, a component DOS rejects, a full
// name longer than DOS keeps.
bool resolveDosName(std::string_view name, char currentDrive, const CurrentDirectoryOf& cwdOf,
                    DosName& out);

// ---- The medium's side ------------------------------------------------------------------

// The DOS form of a name recorded on a medium ("readme.txt" -> "README.TXT"); empty when it is
// no DOS name as it is: the name 1 to 8 and the extension 1 to 3 characters, printable ASCII
// that DOS allows in names. A medium's other names are left out rather than cut, so that two
// of them never meet in one DOS name.
std::string dosFormOf(std::string_view recorded);

} // namespace kz
