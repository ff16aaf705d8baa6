/*
 * Brings file names into DOS form and resolves them to a drive and a path from its root.
 * resolveDosName picks the drive, starts from that drive's current directory where the name is
 * relative, and adds the components one by one through dosComponent. dosComponent cuts long parts
 * to 8.3, whereas dosFormOf refuses a name that does not already fit.
 */
#include "platform/dos_name.h"

#include <cstring>

namespace kz {

namespace {

bool isSeparator(char c) {
    return c == '\\' || c == '/';
}

// Printable ASCII a program may use in a name (a medium's names keep to it).
bool mediumNameChar(char c) {
    auto u = static_cast<unsigned char>(c);
    // The dot is excluded here because dosNameChar lets it through.
    return u < 0x7F && c != '.' && dosNameChar(c);
}

// Appends the components of `path` to `parts`; false for a component DOS rejects.
bool pushComponents(std::string_view path, DosPath& parts) {
    size_t i = 0;
    // The bound includes the end so that the last component is handled like the others; an empty
    // path gives one empty part, which is skipped.
    while (i <= path.size()) {
        size_t j = i;
        while (j < path.size() && !isSeparator(path[j]))
            ++j;
        std::string_view part = path.substr(i, j - i);
        i = j + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (!parts.empty()) parts.pop_back(); // ".." at the root stays at the root
            continue;
        }
        std::string comp;
        if (!dosComponent(part, comp)) return false;
        parts.push_back(std::move(comp));
    }
    return true;
}

} // namespace

std::string upperAscii(std::string_view text) {
    std::string s(text);
    for (char& c : s)
        c = upperAscii(c);
    return s;
}

std::string joinedDosPath(const DosPath& parts) {
    std::string s;
    for (const auto& p : parts)
        s.append("\\").append(p);
    return s.empty() ? std::string(1, '\\') : s;
}

bool dosNameChar(char c) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x21) return false;
    // The test above has already turned away the zero byte, which strchr would otherwise find at
    // the end of the list. Bytes from 80h up are accepted.
    return std::strchr("\"*+,/:;<=>?[\\]|", c) == nullptr;
}

// Cuts instead of refusing: "longfilename.text" becomes "LONGFILE.TEX" and "name." becomes "NAME".
// An empty base, as in ".txt", or a second dot is refused.
bool dosComponent(std::string_view part, std::string& out) {
    size_t dot = part.find('.');
    std::string_view base = part.substr(0, dot);
    std::string_view ext =
        dot == std::string_view::npos ? std::string_view{} : part.substr(dot + 1);
    if (base.empty() || ext.find('.') != std::string_view::npos) return false;
    for (char c : part)
        if (c != '.' && !dosNameChar(c)) return false;
    out = upperAscii(base.substr(0, 8));
    if (!ext.empty()) out.append(".").append(upperAscii(ext.substr(0, 3)));
    return true;
}

bool resolveDosName(std::string_view name, char currentDrive, const CurrentDirectoryOf& cwdOf,
                    DosName& out) {
    // Cleared first, so a failed call leaves an empty result.
    out = DosName{};
    char letter = upperAscii(currentDrive);
    std::string_view rest = name;
    if (name.size() >= 2 && name[1] == ':') {
        letter = upperAscii(name[0]);
        rest = name.substr(2);
    }
    if (letter < 'A' || letter > 'Z') return false;
    const std::string* cwd = cwdOf(letter);
    if (!cwd) return false;
    DosPath parts;
    // Without a leading separator the path starts in the current directory of the named drive:
    // with \KZ\SUB current, "..\X.TXT" gives \KZ\X.TXT.
    if (rest.empty() || !isSeparator(rest.front())) pushComponents(*cwd, parts);
    if (!pushComponents(rest, parts)) return false;
    std::string dosPath = joinedDosPath(parts);
    if (dosPath.size() > kMaxDosPath) return false;
    out.drive = letter;
    out.parts = std::move(parts);
    out.dosPath = std::move(dosPath);
    return true;
}

// Gives an empty string for a name that is not plain 8.3: "readme.txt" becomes "README.TXT", but
// "longfilename" and "NAME." are refused.
std::string dosFormOf(std::string_view recorded) {
    size_t dot = recorded.find('.');
    std::string_view base = recorded.substr(0, dot);
    std::string_view ext =
        dot == std::string_view::npos ? std::string_view{} : recorded.substr(dot + 1);
    if (base.empty() || base.size() > 8 || ext.size() > 3) return {};
    if (dot != std::string_view::npos && ext.empty()) return {};
    for (char c : base)
        if (!mediumNameChar(c)) return {};
    // This also refuses a second dot, which the split at the first one leaves in the extension.
    for (char c : ext)
        if (!mediumNameChar(c)) return {};
    std::string out = upperAscii(base);
    if (!ext.empty()) out.append(".").append(upperAscii(ext));
    return out;
}

} // namespace kz
