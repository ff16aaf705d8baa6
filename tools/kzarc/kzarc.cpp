// kzarc: lists, tests, extracts and creates program archives (KZ1.PRG, KZ2.PRG, ... or KZA.PRG,
// KZB.PRG, ...). Reading goes through the setup program's own archive expander, on a machine
// whose drive C: is the archive's folder; creating packs with StormLib's implode.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "archive/archive_expander.h"
#include "archive/archive_scan.h"
#include "archive_writer.h"

namespace fs = std::filesystem;
using namespace kz;

namespace {

constexpr int exitOk = 0;
constexpr int exitArchive = 1; // the archive could not be read, or not be written
constexpr int exitUsage = 2;

const char* usageText =
    "usage: kzarc list DIR             members with packed and expanded sizes\n"
    "       kzarc test DIR             expand every member to nowhere\n"
    "       kzarc extract DIR OUTDIR   expand every member into OUTDIR\n"
    "       kzarc create [--series digit|letter] [--volume-size BYTES|360K|720K|1.2M|1.44M]\n"
    "                    [--ascii] [--dict 1024|2048|4096] OUTDIR FILE...\n"
    "\n"
    "DIR holds the volumes of one archive: KZ1.PRG, KZ2.PRG, ... or KZA.PRG, KZB.PRG, ...\n"
    "create packs the files with the implode method (--ascii: coded literals, for text) and\n"
    "cuts the archive into volumes of the given size (default: one volume).\n";

int failure(const std::string& message) {
    std::fprintf(stderr, "kzarc: %s\n", message.c_str());
    return exitArchive;
}

int usageError(const std::string& message) {
    std::fprintf(stderr, "kzarc: %s\n(kzarc --help for usage)\n", message.c_str());
    return exitUsage;
}

bool progressWanted() {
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
    default: return "DOS error";
    }
}

// Answers every question of the diskette prompt with N: all volumes must be in DIR.
class NoDiskettes : public KeySource {
  public:
    bool asked = false; // a volume was missing and the prompt came up
    bool keyWaiting() override { return false; }
    KeyCode readKey(std::string& name) override {
        asked = true;
        name.assign(1, 'N');
        return 0x314E;
    }
};

struct Machine {
    std::unique_ptr<PlatformServices> platform;
    std::unique_ptr<SetupContext> ctx;
    NoDiskettes* keys = nullptr;

    bool open(const fs::path& dir, const fs::path* outDir, std::string& error) {
        DosServices dos;
        if (!fs::is_directory(dir) || dos.mapDrive('C', dir) != dosOk) {
            error = dir.string() + " is not a directory";
            return false;
        }
        if (outDir && dos.mapDrive('D', *outDir) != dosOk) {
            error = outDir->string() + " is not a directory";
            return false;
        }
        platform = std::make_unique<PlatformServices>(std::move(dos), MachineProfile{});
        auto k = std::make_unique<NoDiskettes>();
        keys = k.get();
        platform->setKeySource(std::move(k));
        ctx = std::make_unique<SetupContext>(*platform);
        return true;
    }
};

void configure(ArchiveExpander& ex) {
    ex.addLetterSeriesLabel("Program");
    ex.addDigitSeriesLabel("Program");
}

// Reports why an archive walk ended early.
int archiveFailure(const Machine& m, const ArchiveExpander& ex, const fs::path& dir) {
    const std::string where = dir.string();
    if (m.keys->asked && ex.volumeIndex == 1 && ex.memberName.empty()) {
        std::fprintf(stderr, "kzarc: no archive in %s (neither KZ1.PRG nor KZA.PRG)\n",
                     where.c_str());
    } else if (m.keys->asked) {
        std::fprintf(stderr, "kzarc: volume %s is missing from %s\n", ex.volumeName.str().c_str(),
                     where.c_str());
    } else if (ex.memberName.empty()) {
        std::fprintf(stderr, "kzarc: cannot read the archive in %s: status %u (%s)\n",
                     where.c_str(), ex.status, statusText(ex.status).c_str());
    } else {
        std::fprintf(stderr, "kzarc: member %s: status %u (%s)\n", ex.memberName.str().c_str(),
                     ex.status, statusText(ex.status).c_str());
    }
    return exitArchive;
}

int listOrTest(const fs::path& dir, bool list) {
    Machine m;
    std::string error;
    if (!m.open(dir, nullptr, error)) return failure(error);
    ArchiveExpander ex(*m.ctx);
    configure(ex);
    const bool progress = !list && progressWanted();
    uint64_t members = 0, packed = 0, expanded = 0;
    std::string rows;
    scanArchive(ex, "KZ", [&](const MemberReport& r) {
        if (r.status != 0) return;
        ++members;
        packed += static_cast<uint64_t>(r.packedSize);
        expanded += r.expandedSize;
        char row[80];
        std::snprintf(row, sizeof row, "%-12s %12d %12llu\n", r.name.c_str(), r.packedSize,
                      static_cast<unsigned long long>(r.expandedSize));
        rows += row;
        if (progress) std::fprintf(stderr, "\rtested %-12s", r.name.c_str());
    });
    if (progress) std::fputs("\r                     \r", stderr);
    if (ex.status != 0) return archiveFailure(m, ex, dir);
    if (list)
        std::printf(
            "%-12s %12s %12s\n%s%llu members, %llu bytes packed, %llu bytes expanded\n", "Name",
            "Packed", "Expanded", rows.c_str(), static_cast<unsigned long long>(members),
            static_cast<unsigned long long>(packed), static_cast<unsigned long long>(expanded));
    else
        std::printf("OK  %llu members, %llu bytes\n", static_cast<unsigned long long>(members),
                    static_cast<unsigned long long>(expanded));
    return exitOk;
}

// The expander as the installation runs it, telling the terminal which member it is at.
class ToolExpander : public ArchiveExpander {
  public:
    using ArchiveExpander::ArchiveExpander;
    bool progress = false;
    void showProgress() override {
        ArchiveExpander::showProgress();
        if (progress) std::fprintf(stderr, "\rexpanding %-12s", memberName.str().c_str());
    }
};

int extract(const fs::path& dir, const fs::path& outDir) {
    std::error_code ec;
    fs::create_directories(outDir, ec);
    if (ec) return failure("cannot create " + outDir.string() + ": " + ec.message());
    Machine m;
    std::string error;
    if (!m.open(dir, &outDir, error)) return failure(error);
    ToolExpander ex(*m.ctx);
    ex.progress = progressWanted();
    configure(ex);
    ex.addDirectoryMapping("", "", "D:\\");
    ex.expandArchive("KZ");
    uint16_t status = 0;
    ex.finish(status);
    if (ex.progress) std::fputs("\r                       \r", stderr);
    if (status != 0) return archiveFailure(m, ex, dir);
    std::printf("extracted into %s\n", outDir.string().c_str());
    return exitOk;
}

bool parseVolumeSize(const std::string& text, uint64_t& size) {
    static const struct {
        const char* name;
        uint64_t bytes;
    } floppies[] = {{"360K", 368640}, {"720K", 737280}, {"1.2M", 1228800}, {"1.44M", 1474560}};
    std::string upper = text;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const auto& f : floppies)
        if (upper == f.name) return size = f.bytes, true;
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
    if (text.size() > 12) return false;
    size = std::stoull(text);
    return size > 0;
}

int create(int argc, char** argv) {
    ArchiveOptions options;
    std::vector<std::string> operands;
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (a == "--series") {
            const char* v = value();
            if (!v) return usageError("--series needs digit or letter");
            if (std::strcmp(v, "digit") == 0)
                options.series = '1';
            else if (std::strcmp(v, "letter") == 0)
                options.series = 'A';
            else
                return usageError(std::string("unknown series '") + v + "' (digit or letter)");
        } else if (a == "--volume-size") {
            const char* v = value();
            if (!v || !parseVolumeSize(v, options.volumeSize))
                return usageError("--volume-size needs a byte count or 360K, 720K, 1.2M, 1.44M");
        } else if (a == "--ascii") {
            options.codedLiterals = true;
        } else if (a == "--dict") {
            const char* v = value();
            const std::string d = v ? v : "";
            if (d != "1024" && d != "2048" && d != "4096")
                return usageError("--dict needs 1024, 2048 or 4096");
            options.dictionarySize = static_cast<unsigned>(std::stoul(d));
        } else if (a.size() > 1 && a[0] == '-') {
            return usageError("unknown option " + a);
        } else {
            operands.push_back(a);
        }
    }
    if (operands.size() < 2) return usageError("create needs OUTDIR and at least one FILE");
    const fs::path outDir = operands[0];

    std::vector<ArchiveMember> members;
    std::set<std::string> names;
    for (size_t i = 1; i < operands.size(); ++i) {
        const fs::path file = operands[i];
        std::ifstream in(file, std::ios::binary);
        if (!fs::is_regular_file(file) || !in) {
            std::fprintf(stderr, "kzarc: cannot read %s\n", file.string().c_str());
            return exitArchive;
        }
        ArchiveMember m;
        m.name = file.filename().string();
        for (char& c : m.name)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (!isDosFileName(m.name)) {
            std::fprintf(stderr, "kzarc: %s: '%s' is not a DOS file name (8.3)\n",
                         file.string().c_str(), m.name.c_str());
            return exitArchive;
        }
        if (!names.insert(m.name).second) {
            std::fprintf(stderr, "kzarc: two files would both be member %s\n", m.name.c_str());
            return exitArchive;
        }
        m.data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        members.push_back(std::move(m));
    }
    const bool progress = progressWanted();
    if (progress) {
        options.progress = [&](size_t i, const ArchiveMember& m) {
            std::fprintf(stderr, "\rpacking %-12s (%zu/%zu)", m.name.c_str(), i + 1,
                         members.size());
        };
    }
    std::vector<fs::path> written;
    std::string error;
    const bool ok = writeArchive(outDir, members, options, written, error);
    if (progress) std::fputs("\r                                   \r", stderr);
    if (!ok) {
        std::fprintf(stderr, "kzarc: %s\n", error.c_str());
        return exitArchive;
    }
    uint64_t total = 0;
    for (const auto& v : written)
        total += fs::file_size(v);
    std::printf("%zu members, %llu bytes in %zu volume%s: %s", members.size(),
                static_cast<unsigned long long>(total), written.size(),
                written.size() == 1 ? "" : "s", written.front().filename().string().c_str());
    if (written.size() > 1) std::printf(" to %s", written.back().filename().string().c_str());
    std::printf("\n");
    return exitOk;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usageError("no command given");
    const std::string command = argv[1];
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(usageText, stdout);
        return exitOk;
    }
    if (command == "--version") {
        std::printf("kzarc %s\n", KZ_VERSION);
        return exitOk;
    }
    if (command == "list" || command == "test") {
        if (argc != 3) return usageError(command + " needs exactly one DIR");
        return listOrTest(argv[2], command == "list");
    }
    if (command == "extract") {
        if (argc != 4) return usageError("extract needs DIR and OUTDIR");
        return extract(argv[2], argv[3]);
    }
    if (command == "create") return create(argc - 2, argv + 2);
    return usageError("unknown command " + command);
}
