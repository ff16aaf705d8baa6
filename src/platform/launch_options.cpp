/*
 * Turns the host command line into a LaunchOptions in one pass over argv, then checks the options
 * against each other once all are known, because --cd may stand before the --drive it needs. Small
 * parsers check single values, and a table tells which options take a value and words the message
 * when one is bad. A bad option ends the parse at once with false, leaving the options filled so
 * far as they are, so they are not to be used then. Key files are read whole during the pass, so
 * their keys pass the same final check as keys typed after --keys.
 */
#include "platform/launch_options.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "platform/scripting/key_script.h"
#include "platform/text_escape.h"

namespace kz {

namespace fs = std::filesystem;

namespace {

// The whole text has to be digits of the base: from_chars takes no leading space, plus sign or 0x,
// and text such as "12x" fails because ptr stops before the end. A number too large for 64 bits
// fails through ec. `value` may be overwritten even on failure ("300" with a maximum of 255 leaves
// 300 there), so use it only after true.
bool parseNumber(const std::string& text, int base, uint64_t max, uint64_t& value) {
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value, base);
    return !text.empty() && ec == std::errc() && ptr == end && value <= max;
}

// A key file is a regular file of reasonable size: a directory, FIFO or device is refused
// without waiting on it, and an endless file is not read without end.
bool readKeyFile(const std::string& path, std::string& text, std::string& error) {
    // A file of exactly 1048576 bytes is still taken; one byte more is refused.
    constexpr size_t kMaxKeyFile = 1 << 20;
    // O_NONBLOCK lets the open of a FIFO without a writer return at once, and O_NOCTTY keeps a
    // terminal device from becoming the controlling terminal. The file type is tested only
    // afterwards.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot read key file " + path + ": " + std::strerror(errno);
        return false;
    }
    // Asked of the open descriptor, not the path, so the file tested is the one read even if the
    // name is replaced meanwhile.
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0;
    if (ok && !S_ISREG(st.st_mode)) {
        error = "cannot read key file " + path + ": not a regular file";
        ok = false;
    } else if (ok && static_cast<uint64_t>(st.st_size) > kMaxKeyFile) {
        error = "cannot read key file " + path + ": larger than 1 MiB";
        ok = false;
    }
    text.clear();
    char buffer[65536];
    // Counts the bytes again although the size was tested: a file can grow while it is read, and
    // some regular files, such as those in /proc, report size 0. The limit is tested before the
    // append, so `text` never exceeds it. A read interrupted by a signal is repeated.
    while (ok) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = "cannot read key file " + path + ": " + std::strerror(errno);
            ok = false;
        } else if (n == 0) {
            break;
        } else if (text.size() + static_cast<size_t>(n) > kMaxKeyFile) {
            error = "cannot read key file " + path + ": larger than 1 MiB";
            ok = false;
        } else {
            text.append(buffer, static_cast<size_t>(n));
        }
    }
    ::close(fd);
    return ok;
}

// Takes exactly one letter, so "c" gives 'C' and "C:" is refused. Upper case makes c and C the
// same key in the option maps. The casts are needed because isalpha and toupper are undefined for
// negative char values.
bool driveLetter(const std::string& text, char& letter) {
    if (text.size() != 1 || !std::isalpha(static_cast<unsigned char>(text[0]))) return false;
    letter = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    return true;
}

// Empty text gives an empty list, and "a,,b" keeps the empty item in the middle, but a separator
// at the very end adds no item: "a," gives just "a". Callers test for empty lists and items
// themselves.
std::vector<std::string> splitList(const std::string& text, char sep) {
    std::vector<std::string> out;
    std::stringstream ss(text);
    std::string item;
    while (std::getline(ss, item, sep))
        out.push_back(item);
    return out;
}

// Empty when `text` is a port list, else what is wrong with it.
std::string parsePorts(const std::string& text, MachineProfile& p) {
    // Address 0 means the port is absent. Clearing all seven first makes the list complete in
    // itself: a port not named is gone, whatever the profile held before, and "none" needs no more
    // work.
    for (auto& c : p.comPorts)
        c = 0;
    for (auto& l : p.lptPorts)
        l = 0;
    if (text == "none") return {};
    static const uint16_t lptDefault[3] = {0x378, 0x278, 0x3BC};
    static const uint16_t comDefault[4] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
    if (text.empty()) return "the list is empty";
    std::set<std::string> named;
    for (const auto& item : splitList(text, ',')) {
        std::string name = item.substr(0, item.find('='));
        for (auto& ch : name)
            ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        // Turns the digit into an index: "COM2" gives 1. A name of any other length, an empty item
        // included, gives -1 and fails both tests below. "LPT4" gives 3, which is out of range for
        // LPT but is valid for "COM4".
        int n = name.size() == 4 ? name[3] - '1' : -1;
        bool lpt = name.compare(0, 3, "LPT") == 0 && n >= 0 && n < 3;
        bool com = name.compare(0, 3, "COM") == 0 && n >= 0 && n < 4;
        if (!lpt && !com) return "'" + item + "' is no port";
        // A second address would silently replace the first.
        if (!named.insert(name).second) return name + " is given twice";
        // The usual address stands unless the item has an =. "COM2" stays at 2F8, "COM2=3E8" is
        // read as hexadecimal, and "COM2=" is refused because parseNumber takes no empty text.
        uint64_t addr = lpt ? lptDefault[n] : comDefault[n];
        if (item.find('=') != std::string::npos &&
            !parseNumber(item.substr(item.find('=') + 1), 16, 0xFFFF, addr))
            return "'" + item + "' has no hexadecimal address (0 to FFFF) after =";
        (lpt ? p.lptPorts[n] : p.comPorts[n]) = static_cast<uint16_t>(addr);
    }
    // Two ports at one address would be one port answering twice.
    std::map<uint16_t, std::string> at;
    // Walks both arrays as one: k 0 to 2 are LPT1 to LPT3, k 3 to 6 are COM1 to COM4, so k = 3
    // reads comPorts[0] and is named COM1. Absent ports are skipped, or their shared 0 would count
    // as a clash.
    for (int k = 0; k < 7; ++k) {
        const uint16_t addr = k < 3 ? p.lptPorts[k] : p.comPorts[k - 3];
        std::string name = (k < 3 ? "LPT" : "COM") + std::to_string(k < 3 ? k + 1 : k - 2);
        if (addr == 0) continue;
        // emplace leaves an existing entry alone, so `it` still names the earlier port. With
        // "LPT1=3F8,COM1" the message is "LPT1 and COM1 are both at 3F8h".
        if (auto [it, fresh] = at.emplace(addr, name); !fresh) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "%X", addr);
            return it->second + " and " + name + " are both at " + hex + "h";
        }
    }
    return {};
}

// Takes its text by value so that the suffix can be cut off: "360K" becomes 360 * 1024 = 368640. A
// suffix alone leaves no digits and is refused.
bool parseSize(std::string text, uint64_t& bytes) {
    uint64_t mult = 1;
    if (!text.empty()) {
        char last = static_cast<char>(std::toupper(static_cast<unsigned char>(text.back())));
        if (last == 'K') mult = 1024;
        if (last == 'M') mult = 1024 * 1024;
        if (mult != 1) text.pop_back();
    }
    // The limit is the one for M whatever the suffix, so the multiplication below cannot overflow.
    if (!parseNumber(text, 10, UINT64_MAX / (1024 * 1024), bytes)) return false;
    bytes *= mult;
    return true;
}

// What each option with a value accepts, for the message when the value is not that.
struct ValueOption {
    // An option listed here takes a value; any other is treated as a flag. A new option with a
    // value needs both a row here and a branch in parseLaunchOptions: without the row its value is
    // never fetched, and without the branch it ends as unknown.
    const char* name;
    const char* accepted;
};
constexpr ValueOption kValueOptions[] = {
    {"--drive", "X=DIR or X=DIR1,DIR2,... (a drive letter, then host folders or disk images)"},
    {"--free", "X=BYTES (a drive letter, then a number with an optional K or M suffix)"},
    {"--cd", "a DOS directory that begins with a drive, such as C:\\KZ"},
    {"--floppies", "a number of diskette drives from 1 to 4"},
    {"--ports", "LPT1-LPT3 and COM1-COM4, each with an optional =HEX address, separated by "
                "commas, or none"},
    {"--printer-status", "a hexadecimal byte from 00 to FF"},
    {"--lpt-timeouts", "three counts from 0 to 255 separated by commas, such as 20,20,20"},
    {"--keys", "a key script"},
    {"--keys-file", "a file that holds a key script"},
    {"--screen-log", "a file name"},
    {"--screenshots", "a folder name"},
    {"--record", "a file name"},
};

// Matches the full name only, with no abbreviations. nullptr means a flag or an unknown name; the
// caller sorts those out later.
const ValueOption* valueOption(const std::string& name) {
    for (const ValueOption& v : kValueOptions)
        if (name == v.name) return &v;
    return nullptr;
}

} // namespace

// Restates limits and defaults that are set elsewhere, so a change to kValueOptions, the port
// parser or the --floppies default needs a matching change here.
const char* launchUsage() {
    return "usage: kzsetup [options] [PARAMETER...]\n"
           "Runs the setup program in this terminal; PARAMETER goes to the program (/n: network).\n"
           "  --drive X=SRC[,SRC2...]  drive X: is a host folder, a FAT image (raw or .IMD;\n"
           "                           IMAGE:rw or IMAGE:ro), a container of diskettes (.7z,\n"
           "                           .zip, .tar.gz; SET.7z:DISK2.IMG names one) or a CD image\n"
           "                           (.iso); more than one diskette make a set\n"
           "  --cd X:\\PATH             start directory (default: the host directory, as a DOS "
           "path)\n"
           "  --free X=BYTES           free space of drive X: (K and M suffixes)\n"
           "  --mono                   monochrome adapter\n"
           "  --floppies N             diskette drives (default 2 with B: mapped, else 1)\n"
           "  --ports LIST             ports present, e.g. LPT1,COM1,COM2=2F8 or none\n"
           "  --printer-status HEX     printer status of every LPT (default 90)\n"
           "  --lpt-timeouts A,B,C     BIOS printer time-out counts (default 20,20,20)\n"
           "  --auto-insert            a diskette prompt finds its diskette in the set inserted\n"
           "  --exit-status            exit code by outcome (see the manual page) instead of 0\n"
           "  --keys SCRIPT            scripted run: keys instead of the terminal\n"
           "  --keys-file FILE         the same, read from FILE\n"
           "  --record FILE            write the keys of this run to FILE, for --keys-file\n"
           "  --screen-log FILE        append the screen before each key and at the end\n"
           "  --screen-log-attrs       with --screen-log: attribute bytes too\n"
           "  --screenshots DIR        a PNG picture of each logged screen: DIR/screen-NNN.png\n"
           "  -h, --help               this text\n"
           "  -V, --version            the version\n";
}

// Expects a fresh `o`: flags are only ever switched on, parameters are appended, and a repeated
// --drive or --free is found by looking for its letter in the maps of `o` itself.
bool parseLaunchOptions(int argc, char** argv, LaunchOptions& o, std::string& error) {
    bool optionsDone = false;
    std::set<std::string> given; // options with one value: a second would replace the first
    std::string keyScriptOption; // --keys or --keys-file, whichever came first
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Tested before the single-dash refusal below, which would otherwise reject both. Parsing
        // goes on afterwards, so a later bad option still fails the call.
        if (!optionsDone && (arg == "-h" || arg == "-V")) {
            (arg == "-h" ? o.help : o.version) = true;
            continue;
        }
        // DOS parameters begin with a slash; a dash is far more likely a mistyped option.
        if (!optionsDone && arg.size() > 1 && arg[0] == '-' && arg[1] != '-') {
            error = "unknown option " + arg +
                    " (a parameter for the program that begins with - "
                    "goes after --)";
            return false;
        }
        // Parameters may stand between options. A lone "-" also lands here, as does everything
        // after "--", even a second "--" or a word like "--mono".
        if (optionsDone || arg.rfind("--", 0) != 0) {
            o.parameters.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsDone = true;
            continue;
        }
        std::string name = arg, value;
        bool hasValue = false;
        // Splits at the first = only, so "--drive=C=/dos" gives the name --drive and the value
        // "C=/dos".
        if (size_t eq = arg.find('='); eq != std::string::npos) {
            // --option=value as well as --option value
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            hasValue = true;
        }
        const ValueOption* takesValue = valueOption(name);
        auto flag = [&](const char* n) { return name == n; };
        if (!takesValue && hasValue) {
            error = "option " + name + " takes no value (given " + arg + ")";
            return false;
        }
        if (takesValue && !hasValue) {
            if (i + 1 >= argc) {
                error = "option " + name + " needs a value: " + takesValue->accepted;
                return false;
            }
            // Takes the next word whatever it looks like, even one that begins with dashes, and
            // steps `i` past it so that it is not parsed again.
            value = argv[++i];
        }
        // --drive and --free may be repeated, once for each drive, and check their letters below.
        // The two key options share one slot because both fill o.keys.
        if (takesValue && name != "--drive" && name != "--free") {
            if (name == "--keys" || name == "--keys-file") {
                if (!keyScriptOption.empty()) {
                    error = name + " after " + keyScriptOption +
                            ": a run takes one key script (join the keys into one --keys)";
                    return false;
                }
                keyScriptOption = name;
            } else if (!given.insert(name).second) {
                error = name + " is given twice (" + value + " after the first); give it once";
                return false;
            }
        }
        // Uses takesValue, which is null for flags, so only branches of options with a value may
        // call it. "--floppies 9" gives "--floppies 9: give a number of diskette drives from 1 to
        // 4".
        auto bad = [&](const std::string& why = {}) {
            error = name + " " + value + ": " + (why.empty() ? "" : why + "; ") + "give " +
                    takesValue->accepted;
            return false;
        };
        if (flag("--help")) {
            o.help = true;
        } else if (flag("--version")) {
            o.version = true;
        } else if (flag("--mono")) {
            o.profile.mono = true;
        } else if (flag("--screen-log-attrs")) {
            o.screenLogAttributes = true;
        } else if (flag("--exit-status")) {
            o.exitStatus = true;
        } else if (flag("--auto-insert")) {
            o.autoInsert = true;
        } else if (name == "--drive" || name == "--free") {
            // The first = ends the drive letter, so a folder name may itself contain one. A comma
            // always separates names.
            size_t eq = value.find('=');
            char letter = 0;
            if (eq == std::string::npos || !driveLetter(value.substr(0, eq), letter)) return bad();
            std::string rest = value.substr(eq + 1);
            if (name == "--drive") {
                auto dirs = splitList(rest, ',');
                if (dirs.empty()) return bad("no folder or image");
                for (const auto& d : dirs)
                    if (d.empty()) return bad("an empty name in the list");
                // A second one would silently replace the first: say so instead.
                if (o.drives.count(letter)) {
                    error = std::string("drive ") + letter + ": is given twice (--drive)";
                    return false;
                }
                o.drives[letter] = dirs;
            } else {
                uint64_t bytes;
                if (!parseSize(rest, bytes)) return bad();
                if (o.freeSpace.count(letter)) {
                    error = std::string("drive ") + letter + ": is given twice (--free)";
                    return false;
                }
                o.freeSpace[letter] = bytes;
            }
        } else if (name == "--cd") {
            // The shortest form taken is "C:\"; "C:KZ" is refused because it is relative to the
            // drive's current directory. Whether the drive is mapped can be told only after the
            // loop.
            if (value.size() < 3 || value[1] != ':' || (value[2] != '\\' && value[2] != '/') ||
                !std::isalpha(static_cast<unsigned char>(value[0])))
                return bad();
            o.startDirectory = value;
        } else if (name == "--floppies") {
            uint64_t n;
            // parseNumber holds the upper limit and the second test refuses 0; `n` is read only
            // when the parse succeeded.
            if (!parseNumber(value, 10, 4, n) || n < 1) return bad();
            o.profile.floppies = static_cast<int>(n);
            o.floppiesGiven = true;
        } else if (name == "--ports") {
            if (std::string why = parsePorts(value, o.profile); !why.empty()) return bad(why);
        } else if (name == "--printer-status") {
            uint64_t v;
            if (!parseNumber(value, 16, 0xFF, v)) return bad();
            for (auto& s : o.profile.printerStatus)
                s = static_cast<uint8_t>(v);
        } else if (name == "--lpt-timeouts") {
            auto parts = splitList(value, ',');
            if (parts.size() != 3) return bad();
            for (int k = 0; k < 3; ++k) {
                uint64_t v;
                if (!parseNumber(parts[static_cast<size_t>(k)], 10, 255, v)) return bad();
                o.profile.printerTimeouts[k] = static_cast<uint8_t>(v);
            }
        } else if (name == "--keys") {
            o.keys = value;
            o.scripted = true;
        } else if (name == "--keys-file") {
            // Returns without bad(), because readKeyFile words its own message around the file and
            // the cause.
            if (!readKeyFile(value, o.keys, error)) return false;
            o.scripted = true;
        } else if (name == "--screen-log") {
            o.screenLog = value;
        } else if (name == "--screenshots") {
            o.screenshots = value;
        } else if (name == "--record") {
            o.record = value;
        } else {
            error = "unknown option " + arg;
            return false;
        }
    }
    // Waits until the loop is over, since --drive B= may come after any other option.
    if (!o.floppiesGiven) o.profile.floppies = o.drives.count('B') ? 2 : 1;
    // The range check above leaves 1 as the only given value below 2, so the message can name it
    // outright.
    if (o.floppiesGiven && o.profile.floppies < 2 && o.drives.count('B')) {
        error = "--floppies 1 leaves drive B:, which --drive maps, without a diskette drive; give "
                "--floppies 2 or leave it out";
        return false;
    }
    if (o.screenLogAttributes && o.screenLog.empty()) {
        error = "--screen-log-attrs adds attribute bytes to --screen-log FILE, which is not given";
        return false;
    }
    if (!o.startDirectory.empty()) {
        // Without --drive only C: is mapped (the current directory).
        const char letter =
            static_cast<char>(std::toupper(static_cast<unsigned char>(o.startDirectory[0])));
        // Once any --drive is given, C: is no longer mapped by itself: "--drive D=/work --cd C:\"
        // is refused.
        if (o.drives.empty() ? letter != 'C' : o.drives.count(letter) == 0) {
            error = "--cd " + o.startDirectory + ": drive " + letter +
                    ": is not mapped; give it with --drive " + letter + "=SOURCE";
            return false;
        }
    }
    if (o.scripted && !o.record.empty()) {
        error = "--record takes the keys of a person at the terminal; it cannot go with --keys "
                "or --keys-file";
        return false;
    }
    if (o.scripted) {
        // Its form only: a diskette it names that is missing is a missing source (exit code 1,
        // as for --drive), told when the machine is built.
        std::vector<ScriptItem> items;
        // The items are dropped; buildPlatform parses the same text again for the run.
        if (!parseKeyScript(o.keys, items, error, false)) return false;
    }
    return true;
}

} // namespace kz
