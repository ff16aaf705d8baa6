// kzarc: lists, tests, extracts and creates program archives (KZ1.PRG, KZ2.PRG, ... or KZA.PRG,
// KZB.PRG, ...). Reading goes through the setup program's own archive expander, on a machine
// whose drive C: is the archive's folder; creating packs with StormLib's implode.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "archive/archive_expander.h"
#include "archive/archive_scan.h"
#include "archive_writer.h"
#include "platform/drives/medium_chain.h"
#include "platform/text_escape.h"

namespace fs = std::filesystem;
using namespace kz;

namespace {

// failure() returns 1 also for a create operand that is not a valid DOS name; only a command line
// that cannot be understood gives 2.
constexpr int exitOk = 0;
constexpr int exitArchive = 1; // the archive could not be read, or not be written
constexpr int exitUsage = 2;

const char* usageText =
    "usage: kzarc list DIR             members with packed and expanded sizes\n"
    "       kzarc test DIR             expand every member to nowhere\n"
    "       kzarc extract DIR OUTDIR   expand every member into OUTDIR\n"
    "       kzarc create [--series digit|letter] [--volume-size BYTES|360K|720K|1.2M|1.44M]\n"
    "                    [--ascii] [--dict 1024|2048|4096] OUTDIR FILE...\n"
    "       kzarc -h|--help, -V|--version\n"
    "\n"
    "DIR holds the volumes of one archive: KZ1.PRG, KZ2.PRG, ... or KZA.PRG, KZB.PRG, ...;\n"
    "list, test and extract also read them from diskettes as kzsetup does: 'DIR1,DIR2,...', "
    "diskette\n"
    "images, ImageDisk images and containers (.7z, .zip, .tar, ...) of diskettes.\n"
    "create packs the files with the implode method (--ascii: coded literals, for text) and\n"
    "cuts the archive into volumes of the given size (default: one volume); the volumes of an\n"
    "older archive in OUTDIR, of either series, are replaced.\n";

// Names from a file or an archive are shown escaped, so that no name can drive the terminal.
std::string printable(std::string_view s) {
    return kz::escapedText(s);
}

std::string shown(const fs::path& p) {
    return printable(p.string());
}

// "1 member", "2 members".
std::string counted(uint64_t n, const char* thing) {
    // Only exactly 1 takes the singular, so 0 gives "0 members". The plural is a bare "s", so
    // `thing` must be a word that forms it that way.
    return std::to_string(n) + " " + thing + (n == 1 ? "" : "s");
}

// Prints the message as it stands, so names in it must already have gone through shown() or
// printable(). It returns the exit code so that a caller can report and leave in one statement.
int failure(const std::string& message) {
    std::fprintf(stderr, "kzarc: %s\n", message.c_str());
    return exitArchive;
}

int usageError(const std::string& message) {
    std::fprintf(stderr, "kzarc: %s\nTry 'kzarc --help' for more information.\n", message.c_str());
    return exitUsage;
}

bool isHelp(const std::string& a) {
    return a == "-h" || a == "--help";
}

bool progressWanted() {
    // Progress lines overwrite themselves with carriage returns, which would only clutter a log,
    // so they are written only when stderr is a terminal. Results go to stdout and stay apart from
    // them.
    return isatty(STDERR_FILENO) == 1;
}

// The expander's status values; explode's results and DOS error numbers share 1 to 4.
std::string statusText(uint16_t status) {
    switch (status) {
    case 1: return "a volume is missing, or a bad dictionary-size byte";
    case 2: return "a bad literal-mode byte, or file not found";
    case 3: return "packed data under 5 bytes, or path not found";
    case 4: return "damaged or truncated packed data, or too many open files";
    case dosAccessDenied: return "access denied, or a member name with a drive or directory";
    case expandDiskFull: return "the disk is full";
    // The callers print the number beside this text, so an error without words of its own can
    // still be told apart.
    default: return "DOS error";
    }
}

const char* fileKind(mode_t mode) {
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISDIR(mode)) return "a directory";
    return "not a regular file";
}

// Whatever is named like a volume in `dir` must be a regular file that can be read: a FIFO
// or a device would block or never end, a link leads out of the folder. Looked at without
// blocking (opened non-blocking, examined, closed).
bool volumesReadable(const fs::path& dir, std::string& error, bool& found) {
    // `found` and the result answer different questions: true with `found` unset means a readable
    // folder without volume names, which Machine::open() then tries as diskettes.
    found = false;
    DIR* d = ::opendir(dir.c_str());
    if (!d) {
        error = "cannot read " + shown(dir) + ": " + std::strerror(errno);
        return false;
    }
    bool ok = true;
    while (const dirent* e = ::readdir(d)) {
        // Other entries are passed over, so a link or FIFO with an unrelated name in the same
        // folder does not stop the command.
        if (!isVolumeName(e->d_name)) continue;
        found = true;
        const fs::path p = dir / e->d_name;
        // Without O_NONBLOCK, opening a FIFO for reading would wait for a writer. O_NOFOLLOW makes
        // a link fail with ELOOP, which gets its own message below, and fstat on the descriptor
        // examines the file that was opened instead of looking its name up again.
        const int fd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        struct stat st;
        if (fd < 0) {
            error = errno == ELOOP ? shown(p) + " is a symbolic link; volumes are read from "
                                                "regular files only"
                                   : "cannot read " + shown(p) + ": " + std::strerror(errno);
            ok = false;
        } else if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            error = shown(p) + " is " + fileKind(st.st_mode) +
                    "; volumes are read from regular files only";
            ok = false;
        }
        if (fd >= 0) ::close(fd);
        // The first bad volume ends the scan, so `error` describes that one. Leaving by break
        // rather than return lets the directory handle be closed below.
        if (!ok) break;
    }
    ::closedir(d);
    return ok;
}

// The diskettes a DIR operand names: a path that exists as given, else its comma-separated
// parts, as kzsetup's --drive takes them.
std::vector<std::string> diskettesOf(const std::string& operand) {
    std::error_code ec;
    // Existence is tested before the comma, so a folder really named "A,B" stays one operand; if
    // there is no such path, the same text becomes "A" and "B". The error code keeps a failing
    // lookup from throwing.
    if (fs::exists(operand, ec) || operand.find(',') == std::string::npos) return {operand};
    std::vector<std::string> parts;
    for (size_t from = 0;;) {
        size_t comma = operand.find(',', from);
        // For "a,b" the first round takes one character from 0, then `from` becomes 2 and no comma
        // is found; the huge count is cut at the end of the string, giving "b". A trailing comma
        // yields an empty last part.
        parts.push_back(operand.substr(from, comma - from));
        if (comma == std::string::npos) return parts;
        from = comma + 1;
    }
}

// Answers every question of the diskette prompt with N: all volumes must be in DIR.
class NoDiskettes : public KeySource {
  public:
    // archiveFailure() reads this to tell a missing volume from one that was there but could not
    // be read.
    bool asked = false; // a volume was missing and the prompt came up
    bool keyWaiting() override { return false; }
    KeyCode readKey(std::string& name) override {
        asked = true;
        name.assign(1, 'N');
        // The low byte 0x4E is the character 'N', so the key code and the name give the same
        // answer.
        return 0x314E;
    }
};

// The emulated machine one command runs on. `ctx` is built on `*platform` and declared after it,
// so it is destroyed first. `keys` is a borrowed pointer into an object that the platform owns,
// and is null until open() has got that far.
struct Machine {
    std::unique_ptr<PlatformServices> platform;
    std::unique_ptr<SetupContext> ctx;
    NoDiskettes* keys = nullptr;

    // Lays out the drives: a folder with volumes becomes C:, anything else is read as diskettes in
    // A:, and `outDir`, if given, becomes D:. After false the machine must not be used, as
    // `platform`, `ctx` and `keys` are still null.
    bool open(const fs::path& dir, const fs::path* outDir, std::string& error) {
        DosServices dos;
        struct stat st;
        std::vector<Medium> set;
        const std::vector<std::string> diskettes = diskettesOf(dir.string());
        bool volumes = false;
        // Only a single operand is a path that stat can look up; a comma list is left to
        // openDiskettes(), which reports its own errors.
        if (diskettes.size() == 1 && ::stat(dir.c_str(), &st) != 0) {
            error = "cannot open " + shown(dir) + ": " + std::strerror(errno);
            return false;
        }
        // `st` is filled in only for a single operand, so the size test has to stay in front. A
        // plain file, such as a diskette image, skips the check and leaves `volumes` false.
        if (diskettes.size() == 1 && S_ISDIR(st.st_mode) && !volumesReadable(dir, error, volumes))
            return false;
        if (!volumes) {
            // Diskettes as kzsetup reads them (images, containers, a download folder,
            // "DIR1,DIR2,..."), in A:.
            if (!openDiskettes(diskettes, 'A', set, error)) {
                error = "cannot open " + printable(error);
                return false;
            }
            dos.mapDrive('A', set.front().drive);
            // The archive is asked for as plain "KZ", without a drive, so the current drive
            // decides where it is looked for; DOS counts drives from 0 for A:.
            dos.setCurrentDrive(0);
        } else if (dos.mapDrive('C', dir) != dosOk) {
            error = "cannot open " + shown(dir) + " as a drive";
            return false;
        }
        if (outDir && dos.mapDrive('D', *outDir) != dosOk) {
            error = "cannot open " + shown(*outDir) + " as a drive";
            return false;
        }
        // `dos` is moved away here, so every drive has to be mapped before this line.
        platform = std::make_unique<PlatformServices>(std::move(dos), MachineProfile{});
        // A single diskette needs no set, since it is already mapped as A:. With more, the set is
        // handed over whole, after its first drive was used for the mapping above.
        if (set.size() > 1) {
            // Each volume is taken from the diskette of the set that holds it.
            platform->diskettes.setSet('A', std::move(set));
            platform->diskettes.setAutoInsert(true);
        }
        auto k = std::make_unique<NoDiskettes>();
        // The pointer is taken before the move, which leaves `k` empty.
        keys = k.get();
        platform->setKeySource(std::move(k));
        // Made last, once the drives and the key source are in place.
        ctx = std::make_unique<SetupContext>(*platform);
        return true;
    }
};

// Shared by listing, testing and extracting, so that all three find volumes by the same rules. It
// has to run before the expander starts its walk.
void configure(ArchiveExpander& ex) {
    ex.addLetterSeriesLabel("Program");
    ex.addDigitSeriesLabel("Program");
    // Volumes are only read, so a read-only one is there like any other.
    ex.volumeProbe = OpenMode::read;
}

// Reports why an archive walk ended early.
int archiveFailure(const Machine& m, const ArchiveExpander& ex, const fs::path& dir) {
    // Needs a machine that opened successfully, since it reads `keys` and `platform`. The tests
    // run from the most telling cause to the least: a missing volume first, then a failure before
    // any member, then the member's own fault, and last the bare status.
    const std::string where = shown(dir);
    const std::string member = printable(ex.memberName.view());
    // On the first volume with no member name yet, nothing of an archive was found. Once a member
    // is known or the index has moved on, the archive did begin, and the branch below names the
    // volume that is lacking.
    if (m.keys->asked && ex.volumeIndex == 1 && ex.memberName.empty()) {
        std::fprintf(stderr, "kzarc: no archive in %s (neither KZ1.PRG nor KZA.PRG)\n",
                     where.c_str());
    } else if (m.keys->asked) {
        std::fprintf(stderr, "kzarc: volume %s is missing from %s\n",
                     printable(ex.volumeName.view()).c_str(), where.c_str());
    } else if (ex.memberName.empty()) {
        // No member had been reached, so the folder is named instead of a member.
        std::fprintf(stderr, "kzarc: cannot read the archive in %s: status %u (%s)\n",
                     where.c_str(), ex.status, statusText(ex.status).c_str());
    } else if (ex.memberFault == MemberFault::integrity) {
        std::fprintf(stderr,
                     "kzarc: member %s: status %u (its expanded data differs from the size and "
                     "CRC-32 the archive records: a volume damaged, swapped or repeated)\n",
                     member.c_str(), ex.status);
    } else if (ex.memberFault == MemberFault::packedSizeLeft) {
        std::fprintf(stderr,
                     "kzarc: member %s: status %u (its packed data ends before its packed "
                     "size: damaged)\n",
                     member.c_str(), ex.status);
    } else if (ex.status == expandDiskFull) {
        // In the system's words: the file that could not take its bytes, and why.
        const auto& failures = m.platform->dos.hostFailures();
        // The last recorded failure is the one shown. If the host reported none, the system's text
        // for ENOSPC stands in.
        const std::string why = failures.empty() ? std::strerror(ENOSPC)
                                                 : printable(failures.back().hostPath) + ": " +
                                                       printable(failures.back().reason);
        std::fprintf(stderr, "kzarc: member %s: cannot write %s\n", member.c_str(), why.c_str());
        // Leaves before the loop below, which would print the same host failure a second time.
        return exitArchive;
    } else {
        std::fprintf(stderr, "kzarc: member %s: status %u (%s)\n", member.c_str(), ex.status,
                     statusText(ex.status).c_str());
    }
    // What the system said, where it said anything.
    for (const HostFailure& f : m.platform->dos.hostFailures())
        std::fprintf(stderr, "kzarc: %s: %s\n", printable(f.hostPath).c_str(),
                     printable(f.reason).c_str());
    return exitArchive;
}

// A create killed while it put its volumes in place is finished first, and said so.
void settleFolder(const fs::path& dir) {
    // Called before a folder's volumes are read or replaced, so that the command sees the settled
    // state. The outcome is only reported; the command goes on whatever it was.
    std::string message;
    if (settleInterruptedCreate(dir, message) != CreateRecord::none)
        std::fprintf(stderr, "kzarc: %s\n", printable(message).c_str());
}

// Listing and testing run the same scan over every member; `list` only decides whether a table or
// a one-line verdict is printed, and whether progress is shown.
int listOrTest(const fs::path& dir, bool list) {
    settleFolder(dir);
    Machine m;
    std::string error;
    if (!m.open(dir, nullptr, error)) return failure(error);
    ArchiveExpander ex(*m.ctx);
    configure(ex);
    const bool progress = !list && progressWanted();
    uint64_t members = 0, packed = 0, expanded = 0, unchecked = 0;
    std::string rows;
    scanArchive(ex, "KZ", [&](const MemberReport& r) {
        // A member that failed is kept out of the rows and totals. Its error is not lost: the scan
        // leaves it in ex.status, which is tested afterwards.
        if (r.status != 0) return;
        ++members;
        packed += static_cast<uint64_t>(r.packedSize);
        expanded += r.expandedSize;
        if (!r.integrity.present) ++unchecked;
        // Room for eight hex digits and the terminating zero. The dash stays for a member whose
        // archive entry records no CRC-32.
        char crc[9] = "-";
        if (r.integrity.present) std::snprintf(crc, sizeof crc, "%08x", r.integrity.crc);
        char row[128];
        // A DOS name has at most 8 + 1 + 3 = 12 characters, which sets the first column's width.
        // Should escaping make a name longer, the columns shift, and snprintf cuts the row rather
        // than run past the buffer.
        std::snprintf(row, sizeof row, "%-12s %12d %12llu  %s\n", printable(r.name).c_str(),
                      r.packedSize, static_cast<unsigned long long>(r.expandedSize), crc);
        // Rows are gathered and printed only after the whole scan has succeeded, so a damaged
        // archive leaves no half table on stdout.
        rows += row;
        if (progress) std::fprintf(stderr, "\rtested %-12s", printable(r.name).c_str());
    });
    // Blanks the 19 columns of "tested " and the padded name before anything else is printed, or
    // the next message would be mixed with the rest of that line.
    if (progress) std::fputs("\r                     \r", stderr);
    if (ex.status != 0) return archiveFailure(m, ex, dir);
    // Whether the members could be checked against a size and CRC-32 of their own.
    const std::string checks =
        unchecked == 0         ? "sizes and CRC-32s checked"
        : unchecked == members ? "no sizes and CRC-32s in the archive to check"
                               : std::to_string(unchecked) + " without a size and CRC-32 to check";
    if (list)
        std::printf("%-12s %12s %12s  %s\n%s%s, %s packed, %s expanded, %s\n", "Name", "Packed",
                    "Expanded", "CRC-32", rows.c_str(), counted(members, "member").c_str(),
                    counted(packed, "byte").c_str(), counted(expanded, "byte").c_str(),
                    checks.c_str());
    else
        std::printf("OK  %s, %s, %s\n", counted(members, "member").c_str(),
                    counted(expanded, "byte").c_str(), checks.c_str());
    return exitOk;
}

// The expander as the installation runs it, telling the terminal which member it is at.
class ToolExpander : public ArchiveExpander {
  public:
    using ArchiveExpander::ArchiveExpander;
    bool progress = false;
    // A set, so a member counts once however often showProgress() runs for it; its size is the
    // number of files that extract() reports.
    std::set<std::string> written; // the files made, by name
    void showProgress() override {
        // The inherited step still runs; the override only adds to it.
        ArchiveExpander::showProgress();
        written.insert(memberName.str());
        if (progress)
            std::fprintf(stderr, "\rexpanding %-12s", printable(memberName.view()).c_str());
    }
};

// The folders of `dir` that do not exist yet, innermost first.
std::vector<fs::path> missingFolders(const fs::path& dir) {
    std::vector<fs::path> missing;
    std::error_code ec;
    // Climbs from the full path towards the root and stops at the first folder that exists. With
    // /a present, /a/b/c gives /a/b/c and then /a/b. If the full path cannot be formed, the list
    // is empty and nothing is removed later.
    for (fs::path p = fs::absolute(dir, ec); !ec && p.has_relative_path(); p = p.parent_path()) {
        std::error_code unknown;
        // The link itself is looked at, not its target, so a dangling link counts as existing and
        // does not end up among the folders to remove.
        if (fs::exists(fs::symlink_status(p, unknown))) break;
        missing.push_back(p);
    }
    return missing;
}

int extract(const fs::path& dir, const fs::path& outDir) {
    settleFolder(dir);
    std::error_code ec;
    // Has to be worked out before the folders are created, because afterwards none would be
    // missing.
    const std::vector<fs::path> made = missingFolders(outDir);
    fs::create_directories(outDir, ec);
    if (ec) return failure("cannot create " + shown(outDir) + ": " + ec.message());
    // A failure leaves no empty folder that this run made; one that holds files stays.
    struct Tidy {
        const std::vector<fs::path>& made;
        // Stays false on every early return below, so each of them cleans up; only the successful
        // end sets it.
        bool done = false;
        ~Tidy() {
            std::error_code ignored;
            // Removing works on an empty folder only. The list runs from the innermost outwards,
            // so once one folder cannot be removed, those around it are not empty either and the
            // loop can stop.
            for (const fs::path& p : made)
                if (!done && !fs::remove(p, ignored)) break;
        }
    } tidy{made};
    // A member named like a volume would overwrite the archive while it is being read.
    if (fs::equivalent(dir, outDir, ec))
        return failure(shown(outDir) + " is the archive's own folder; extract into another one");
    Machine m;
    std::string error;
    if (!m.open(dir, &outDir, error)) return failure(error);
    ToolExpander ex(*m.ctx);
    ex.progress = progressWanted();
    configure(ex);
    // D: is the drive that open() mapped to `outDir`, so this is what sends the members there. It
    // must be set before the archive is expanded.
    ex.addDirectoryMapping("", "", "D:\\");
    // Large writes, each straight to the host file.
    ex.outputGather = 1u << 20;
    ex.expandArchive("KZ");
    uint16_t status = 0;
    // Success is judged by the status that finish() hands back, so it is called whether or not the
    // walk got to its end.
    ex.finish(status);
    if (ex.progress) std::fputs("\r                       \r", stderr);
    if (status != 0) return archiveFailure(m, ex, dir);
    tidy.done = true;
    std::printf("extracted %s into %s\n", counted(ex.written.size(), "file").c_str(),
                shown(outDir).c_str());
    return exitOk;
}

bool parseVolumeSize(const std::string& text, uint64_t& size) {
    // The units are those printed on diskettes, in thousands of 1024 bytes: 1.44M is 1440 * 1024 =
    // 1474560, and 1.2M is 1200 * 1024 = 1228800.
    static const struct {
        const char* name;
        uint64_t bytes;
    } floppies[] = {{"360K", 368640}, {"720K", 737280}, {"1.2M", 1228800}, {"1.44M", 1474560}};
    // Compared in upper case, so "1.44m" is accepted too.
    std::string upper = text;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const auto& f : floppies)
        if (upper == f.name) return size = f.bytes, true;
    // Digits only: a sign, a space or a unit that is not in the table, as in "100K", is refused
    // here and never reaches the conversion.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
    // Twelve digits stay far below the 64-bit limit, so stoull cannot throw for a number out of
    // range.
    if (text.size() > 12) return false;
    size = std::stoull(text);
    return size > 0;
}

// Opens a file to pack; only a regular file is read, so that a FIFO or device cannot hold
// the tool up, and a link planted in a folder being packed cannot bring in a file from
// elsewhere. Its size is checked again as it is read.
int openSource(const fs::path& file, std::string& error) {
    // Returns a descriptor that the caller has to close, or -1 with `error` set. The flags do here
    // what they do in volumesReadable().
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot read " + shown(file) + ": " +
                (errno == ELOOP ? std::string("a symbolic link; only regular files are packed")
                                : std::string(std::strerror(errno)));
        return -1;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        error = "cannot read " + shown(file) + ": " + std::strerror(errno);
    } else if (!S_ISREG(st.st_mode)) {
        error = "cannot read " + shown(file) + ": " +
                (S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : fileKind(st.st_mode));
    } else if (static_cast<uint64_t>(st.st_size) > integrityMaxSize) {
        error = shown(file) + " is too large for an archive member (at most 2 GiB)";
    } else {
        // The one way out that keeps the descriptor open; every failed test falls through to the
        // close below.
        return fd;
    }
    ::close(fd);
    return -1;
}

// Works in stages: the options are parsed, the output folder is settled, all member names are
// checked, and only then does writeArchive() open and pack the files. A mistake in the command
// line is therefore found before the folder is touched.
int create(int argc, char** argv) {
    ArchiveOptions options;
    std::vector<std::string> operands;
    bool optionsEnd = false;
    for (int i = 0; i < argc; ++i) {
        std::string a = argv[i];
        // A lone "-" is an operand, and after "--" everything is, so a file named -x.txt can be
        // packed as "-- OUTDIR -x.txt".
        if (optionsEnd || a.size() < 2 || a[0] != '-') {
            operands.push_back(a);
            continue;
        }
        if (a == "--") {
            optionsEnd = true;
            continue;
        }
        if (isHelp(a)) {
            std::fputs(usageText, stdout);
            return exitOk;
        }
        // --option=value or --option value
        std::optional<std::string> inlineValue;
        // "--dict=4096" is split into "--dict" and "4096". With "--dict=" the value is present but
        // empty, so the next argument is not taken in its place.
        if (const size_t eq = a.find('='); a.rfind("--", 0) == 0 && eq != std::string::npos) {
            inlineValue = a.substr(eq + 1);
            a.resize(eq);
        }
        auto value = [&]() -> std::optional<std::string> {
            if (inlineValue) return inlineValue;
            // Moving `i` on uses the next argument up, so the loop does not see it again as an
            // operand. It is taken even if it starts with a dash.
            if (i + 1 < argc) return std::string(argv[++i]);
            return std::nullopt;
        };
        if (a == "--series") {
            const auto v = value();
            if (!v) return usageError("--series needs a value (accepted: digit, letter)");
            if (*v == "digit")
                options.series = '1';
            else if (*v == "letter")
                options.series = 'A';
            else
                return usageError("--series: unknown series '" + printable(*v) +
                                  "' (accepted: digit, letter)");
        } else if (a == "--volume-size") {
            const auto v = value();
            if (!v)
                return usageError("--volume-size needs a value (accepted: a byte count, or "
                                  "360K, 720K, 1.2M, 1.44M)");
            if (!parseVolumeSize(*v, options.volumeSize))
                return usageError("--volume-size: '" + printable(*v) +
                                  "' is not a volume size (accepted: a byte count from 1, or "
                                  "360K, 720K, 1.2M, 1.44M)");
        } else if (a == "--ascii" && !inlineValue) {
            // Takes no value: "--ascii=x" fails the test above and is reported as an unknown
            // option.
            options.codedLiterals = true;
        } else if (a == "--dict") {
            const auto v = value();
            if (!v) return usageError("--dict needs a value (accepted: 1024, 2048, 4096)");
            // Comparing the text, not a number, rules out spellings such as "01024" and leaves
            // stoul nothing it could fail on.
            if (*v != "1024" && *v != "2048" && *v != "4096")
                return usageError("--dict: '" + printable(*v) +
                                  "' is not a dictionary size (accepted: 1024, 2048, 4096)");
            options.dictionarySize = static_cast<unsigned>(std::stoul(*v));
        } else {
            // Shows the argument as typed, since `a` may have been cut at its equals sign. No
            // value was fetched on this path, so `i` still points at the option.
            return usageError("unknown option '" + printable(argv[i]) +
                              "' for create (accepted: --series, --volume-size, --ascii, "
                              "--dict)");
        }
    }
    if (operands.size() < 2) return usageError("create needs OUTDIR and at least one FILE");
    const fs::path outDir = operands[0];
    settleFolder(outDir);

    // The names are checked before anything is packed; each file is opened when its turn
    // comes and read a buffer at a time.
    std::vector<ArchiveSource> members;
    std::set<std::string> names;
    for (size_t i = 1; i < operands.size(); ++i) {
        const fs::path file = operands[i];
        ArchiveSource m;
        // Only the last part of the path becomes the member name; the folders are dropped.
        m.name = file.filename().string();
        for (char& c : m.name)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (!isDosFileName(m.name))
            return failure(shown(file) + ": '" + printable(m.name) +
                           "' is not a DOS file name (8.3)");
        // Checked after the change to upper case, so a/read.me and b/READ.ME clash as one member,
        // READ.ME.
        if (!names.insert(m.name).second)
            return failure("two files would both be member " + printable(m.name));
        m.shown = shown(file);
        // Captures the path by copy, because `file` ends with this round of the loop and the
        // function is called later, from writeArchive().
        m.open = [file](std::string& error) { return openSource(file, error); };
        members.push_back(std::move(m));
    }
    const bool progress = progressWanted();
    if (progress) {
        // Installed after the loop, when `members` is complete, so the total is right; the index
        // counts from 0, and the first of three files shows as (1/3).
        options.progress = [&](size_t i, const std::string& name) {
            std::fprintf(stderr, "\rpacking %-12s (%zu/%zu)", name.c_str(), i + 1, members.size());
        };
    }
    std::vector<fs::path> written;
    std::vector<std::string> removed;
    std::string error;
    const bool ok = writeArchive(outDir, members, options, written, error, &removed);
    if (progress) std::fputs("\r                                   \r", stderr);
    if (!ok) return failure(printable(error));
    uint64_t total = 0;
    for (const auto& v : written) {
        std::error_code ec;
        total += fs::file_size(v, ec);
    }
    std::printf("%s, %s in %s: %s", counted(members.size(), "member").c_str(),
                counted(total, "byte").c_str(), counted(written.size(), "volume").c_str(),
                written.front().filename().string().c_str());
    // One volume is shown by its name alone, several as a span such as "KZ1.PRG to KZ3.PRG".
    if (written.size() > 1) std::printf(" to %s", written.back().filename().string().c_str());
    std::printf("\n");
    if (!removed.empty()) {
        std::string list;
        for (const auto& r : removed)
            list += (list.empty() ? "" : ", ") + printable(r);
        std::printf("removed the older archive's %s\n", list.c_str());
    }
    return exitOk;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usageError("no command given (accepted: list, test, extract, create)");
    const std::string command = argv[1];
    if (isHelp(command) || command == "help") {
        std::fputs(usageText, stdout);
        return exitOk;
    }
    if (command == "--version" || command == "-V") {
        std::printf("kzarc %s\n", KZ_VERSION);
        return exitOk;
    }
    if (command == "list" || command == "test" || command == "extract") {
        // Help is looked for before the operands are counted, so "kzarc extract --help" is not
        // refused for lacking a folder.
        for (int i = 2; i < argc; ++i)
            if (isHelp(argv[i])) {
                std::fputs(usageText, stdout);
                return exitOk;
            }
        if (command == "extract") {
            if (argc != 4) return usageError("extract needs DIR and OUTDIR");
            return extract(argv[2], argv[3]);
        }
        if (argc != 3) return usageError(command + " needs exactly one DIR");
        return listOrTest(argv[2], command == "list");
    }
    // Skips the program name and the command; create() reads its own options from the rest.
    if (command == "create") return create(argc - 2, argv + 2);
    // A word with a leading dash is reported as an option, and anything else, a lone "-" included,
    // as a command.
    if (command.size() > 1 && command[0] == '-')
        return usageError("unknown option '" + printable(command) +
                          "' (accepted: -h, --help, -V, --version)");
    return usageError("unknown command '" + printable(command) +
                      "' (accepted: list, test, extract, create)");
}
