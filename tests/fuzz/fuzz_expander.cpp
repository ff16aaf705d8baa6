// The archive comes from diskettes: whatever bytes its volumes hold, the expander writes only
// into its target directory, leaves the volumes alone, and every file it leaves there is a
// member expanded completely and as its header records it (a failed member's file is gone).
//
// Input: one byte of flags, two bytes of free space, a cut point (two bytes) per further
// volume, then the archive stream itself. Flags: bits 0-1 volumes minus one, bit 2 the last
// volume lies on the diskette in A:, bit 3 the letter series (KZA.PRG ...).
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "archive/archive_expander.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t expansionCap = 4u << 20; // more than the free space the drive ever has
constexpr uint64_t maxFree = 2u << 20;

std::string readHost(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeHost(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

// Answers every diskette prompt with N, so that a missing volume ends the run.
struct DeclineAll : kz::KeySource {
    bool keyWaiting() override { return false; }
    kz::KeyCode readKey(std::string& name) override {
        name = "N";
        return 0x314E;
    }
};

// Records the host file of every member the expander created: the progress line is shown
// once a member's file is created (and again after a diskette prompt).
class WatchedExpander : public kz::ArchiveExpander {
  public:
    using ArchiveExpander::ArchiveExpander;
    std::vector<fs::path> created;
    size_t headers = 0;
    kz::ShortString<67> directoryForMember() override {
        ++headers;
        return ArchiveExpander::directoryForMember();
    }
    void showProgress() override {
        ArchiveExpander::showProgress();
        if (created.size() == headers) return;
        kz::ResolvedName r;
        if (ctx.sys.dos.resolve(outputDirectory.str() + memberName.str(), r) != kz::dosOk)
            __builtin_trap();
        created.push_back(r.host.lexically_normal());
    }
};

// The members as the stream holds them, expanded in memory the way the expander reads them:
// each read takes at most what is left of the member's packed size.
struct ExpectedMember {
    bool complete = false; // explode ended with 0 and the stream did not run out
    std::string data;
};

struct StreamFeed {
    const std::string* stream;
    size_t pos = 0;
    int32_t packedRemaining = 0;
    bool ranOut = false;
    std::string* out;
    bool overflow = false;
};

uint16_t feedRead(uint8_t* buffer, uint16_t size, void* context) {
    auto* f = static_cast<StreamFeed*>(context);
    if (f->ranOut) return 0;
    const uint16_t n = static_cast<uint16_t>(
        f->packedRemaining < size ? (f->packedRemaining > 0 ? f->packedRemaining : 0) : size);
    f->packedRemaining -= n;
    if (f->stream->size() - f->pos < n) {
        f->ranOut = true;
        return 0;
    }
    std::copy_n(f->stream->data() + f->pos, n, buffer);
    f->pos += n;
    return n;
}

uint16_t feedWrite(const uint8_t* buffer, uint16_t size, void* context) {
    auto* f = static_cast<StreamFeed*>(context);
    if (f->out->size() + size > expansionCap)
        f->overflow = true;
    else
        f->out->append(reinterpret_cast<const char*>(buffer), size);
    return size;
}

std::vector<ExpectedMember> expectedMembers(const std::string& stream) {
    static kz::ExplodeWorkArea work;
    std::vector<ExpectedMember> members;
    if (stream.size() < kz::archiveHeaderSize) return members;
    kz::MemberHeader header{};
    const int32_t total =
        kz::MemberHeader::littleEndian32(reinterpret_cast<const uint8_t*>(stream.data()));
    size_t pos = kz::archiveHeaderSize;
    do {
        if (stream.size() - pos < kz::memberHeaderSize) break;
        std::copy_n(stream.data() + pos, kz::memberHeaderSize, reinterpret_cast<char*>(&header));
        pos += kz::memberHeaderSize;
        ExpectedMember m;
        StreamFeed feed{&stream, pos, header.packedSizeValue(), false, &m.data, false};
        const uint16_t result = kz::explode(feedRead, feedWrite, work, &feed);
        // Complete: up to the end code, with the packed size used up exactly, and matching
        // the size and CRC-32 in the header where it records them.
        const kz::MemberIntegrity recorded = kz::readIntegrity(header);
        m.complete =
            result == 0 && !feed.ranOut && !feed.overflow && feed.packedRemaining == 0 &&
            (!recorded.present || (m.data.size() == recorded.expandedSize &&
                                   crc32_z(0, reinterpret_cast<const Bytef*>(m.data.data()),
                                           m.data.size()) == recorded.crc));
        members.push_back(std::move(m));
        if (feed.ranOut) break;
        pos = feed.pos;
    } while (static_cast<int32_t>(pos) < total);
    return members;
}

struct Scratch {
    fs::path base, c, src, out, a;
    Scratch() {
        base = fs::temp_directory_path() / ("kzfuzz-expander-" + std::to_string(::getpid()));
        c = base / "c";
        src = c / "SRC";
        out = c / "OUT";
        a = base / "a";
    }
    ~Scratch() { fs::remove_all(base); }
    void reset() {
        fs::remove_all(base);
        fs::create_directories(src);
        fs::create_directories(out);
        fs::create_directories(a);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Scratch s;
    if (size < 3) return 0;
    const uint8_t flags = data[0];
    const uint64_t freeBytes = std::min<uint64_t>(maxFree, (uint64_t{data[1]} << 8 | data[2]) * 64);
    size_t at = 3;
    const int volumes = 1 + (flags & 3);
    std::vector<size_t> cuts;
    for (int v = 1; v < volumes && at + 2 <= size; ++v, at += 2)
        cuts.push_back(size_t{data[at]} | size_t{data[at + 1]} << 8);
    const std::string stream(reinterpret_cast<const char*>(data + at), size - at);
    for (auto& cut : cuts)
        cut %= stream.size() + 1;
    std::sort(cuts.begin(), cuts.end());
    cuts.push_back(stream.size());

    s.reset();
    const char first = (flags & 8) ? 'A' : '1';
    std::map<fs::path, std::string> sources; // every volume file, to check it is left alone
    size_t begin = 0;
    for (size_t v = 0; v < cuts.size(); ++v) {
        const bool onDiskette = (flags & 4) && v + 1 == cuts.size() && v > 0;
        const fs::path p = (onDiskette ? s.a : s.src) /
                           ("KZ" + std::string(1, static_cast<char>(first + v)) + ".PRG");
        sources[p] = stream.substr(begin, cuts[v] - begin);
        writeHost(p, sources[p]);
        begin = cuts[v];
    }

    kz::DosServices dos;
    if (dos.mapDrive('C', s.c) != kz::dosOk || dos.mapDrive('A', s.a) != kz::dosOk ||
        dos.changeDirectory("C:\\SRC") != kz::dosOk)
        __builtin_trap();
    dos.setFreeSpace('C', freeBytes);
    kz::PlatformServices platform(std::move(dos), kz::MachineProfile{});
    platform.setKeySource(std::make_unique<DeclineAll>());
    kz::SetupContext ctx(platform);
    uint16_t status = 0;
    std::vector<fs::path> created;
    {
        WatchedExpander ex(ctx);
        ex.addDirectoryMapping("", "", "C:\\OUT");
        ex.addLetterSeriesLabel("Program");
        ex.addDigitSeriesLabel("Program");
        ex.expandArchive("KZ");
        ex.finish(status);
        created = ex.created;
    }

    // The volumes are unchanged and nothing appeared beside them or outside the target.
    for (const auto& [p, bytes] : sources)
        if (readHost(p) != bytes) __builtin_trap();
    for (const fs::path& dir : {s.src, s.a})
        for (const auto& e : fs::directory_iterator(dir))
            if (!sources.count(e.path())) __builtin_trap();
    for (const auto& e : fs::directory_iterator(s.c))
        if (e.path() != s.src && e.path() != s.out) __builtin_trap();
    for (const auto& e : fs::directory_iterator(s.base))
        if (e.path() != s.c && e.path() != s.a) __builtin_trap();

    // Every file left in the target is the complete expansion of the last member created
    // under its name; after a success every member is there.
    const std::vector<ExpectedMember> expected = expectedMembers(stream);
    if (created.size() > expected.size()) __builtin_trap();
    std::map<fs::path, size_t> lastCreated;
    for (size_t i = 0; i < created.size(); ++i)
        lastCreated[created[i]] = i;
    for (const auto& e : fs::recursive_directory_iterator(s.out)) {
        auto it = lastCreated.find(e.path().lexically_normal());
        if (it == lastCreated.end()) __builtin_trap();
        const ExpectedMember& m = expected[it->second];
        if (!m.complete || readHost(e.path()) != m.data) __builtin_trap();
    }
    if (status == 0) {
        if (created.size() != expected.size()) __builtin_trap();
        for (const ExpectedMember& m : expected)
            if (!m.complete) __builtin_trap();
        for (const auto& entry : lastCreated)
            if (!fs::exists(entry.first)) __builtin_trap();
    }
    return 0;
}
