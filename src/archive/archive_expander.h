// Expansion of the program archive: the ArchiveExpander walks the archive's byte stream across
// its volumes, has missing volumes inserted through the diskette prompt, picks a directory for
// each member from its DirectoryMapping rows, expands the member with explode into a new file
// and reports the outcome as one status word.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "archive/archive_format.h"
#include "archive/explode.h"
#include "driver/setup_context.h"
#include "platform/short_string.h"

namespace kz {

// Status values of an expansion besides 0 and the DOS error numbers. Explode's results 1 to 4
// pass through unchanged.
inline constexpr uint16_t expandDeclined = 1; // the user answered N at the diskette prompt
inline constexpr uint16_t expandDiskFull = 101;

// Why a member counted as damaged (status explodeDamaged) when explode itself did not say so.
enum class MemberFault : uint8_t {
    none,
    packedSizeLeft, // the stream's end code came before its packed size was used up
    integrity,      // the expanded data differs from the size and CRC-32 the header records
};

// One row of the directory table; the texts are stored upper-cased, empty acts as a wildcard.
struct DirectoryMapping {
    ShortString<8> name;      // file name without extension
    ShortString<4> extension; // with its leading dot: ".EXE"
    ShortString<67> directory;
};

class ArchiveExpander {
  public:
    static constexpr int labelCapacity = 10;
    static constexpr int mappingCapacity = 20;

    // Becomes the activeExpander.
    explicit ArchiveExpander(SetupContext& ctx);
    ArchiveExpander(const ArchiveExpander&) = delete;
    ArchiveExpander& operator=(const ArchiveExpander&) = delete;

    // Rows beyond the capacity are not kept.
    void addDirectoryMapping(std::string_view name, std::string_view extension,
                             std::string_view directory);

    // The operations, in their slot order. They reach one another only through these slots,
    // so that a derived type may replace any of them.
    virtual void finish(uint16_t& result); // hands over the status and closes what is open
    virtual void addLetterSeriesLabel(std::string_view label);
    virtual void addDigitSeriesLabel(std::string_view label);
    virtual void expandArchive(std::string_view baseName);
    virtual void nextVolume();
    virtual void showProgress();
    virtual void clearProgress();
    virtual uint16_t readArchive(uint8_t* buffer, uint16_t count);
    virtual ShortString<67> directoryForMember();
    // After the operations, so that their slots come first.
    virtual ~ArchiveExpander();

    // The steps of expandArchive that a walk over the archive without output files (the
    // archive tool's list and test) shares with it. Each returns false once `status` is set.
    bool startArchive(std::string_view baseName); // series chosen, archive header read
    bool readMemberHeader();                      // memberHeader and memberName
    // Expands the current member into `write`; `status` takes explode's result if still 0.
    // A stream that ends before its packed size is used up, or whose output differs from
    // the member's integrity data, is damage as well (memberFault says which).
    uint16_t explodeMember(ExplodeWrite write, void* writeContext);
    void endArchive(); // closes the last volume

    SetupContext& ctx;

    uint16_t status = 0;
    uint16_t letterLabelCount = 0;
    uint16_t digitLabelCount = 0;
    uint16_t mappingCount = 0;
    ShortString<50> letterLabels[labelCapacity];
    ShortString<50> digitLabels[labelCapacity];
    DirectoryMapping mappings[mappingCapacity];
    uint16_t volumeIndex = 0;
    char seriesChar = 'A';
    ShortString<79> volumeName;
    int32_t totalLength = 0;
    MemberHeader memberHeader{};
    bool volumeOpen = false;
    uint16_t volumeFile = 0;
    uint16_t outputFile = 0;
    // 64 bits: the last member may take the stream past 2 GiB.
    int64_t bytesRead = 0;
    ShortString<79> memberName;
    ShortString<79> outputDirectory;
    int32_t packedRemaining = 0;
    // The drive the current volume is read from: the current drive, or the diskette drive on
    // which the prompt found it.
    ShortString<1> driveLetter;
    ShortString<8> baseName;
    ExplodeWorkArea explodeWorkArea;

    // The current member's integrity data (when its header carries any) and what its
    // expansion has produced so far.
    MemberIntegrity memberIntegrity;
    uint64_t expandedCount = 0;
    uint32_t expandedCrc = 0;
    MemberFault memberFault = MemberFault::none;
    // How a volume's presence is tested. DOS programs open it for reading and writing, so a
    // read-only volume counts as missing; the archive tool only ever reads.
    OpenMode volumeProbe = OpenMode::readWrite;
    // Expanded bytes gathered into writes of up to this many before they reach the output
    // file; 0 hands each block of explode over as it comes, as the installation does. The
    // archive tool gathers: a write that large goes straight to the host file, without the
    // room the DOS services set aside for writes they gather themselves. Gathered bytes go
    // out before another volume is opened and before the file is closed, so that a full disk
    // shows at the same point of the archive as without gathering.
    uint32_t outputGather = 0;
    std::vector<uint8_t> gatheredOutput;
    void writeGathered(); // a short write sets status expandDiskFull

  private:
    bool volumePresent(std::string_view name);

    bool outputOpen_ = false;
};

// The expander most recently constructed (null once it is gone). explode hands its callbacks
// no context, so they act on this one.
extern ArchiveExpander* activeExpander;

// explode's callbacks: packed bytes of the current member from the archive stream, expanded
// bytes into the current output file.
uint16_t explodeRead(uint8_t* buffer, uint16_t size);
uint16_t explodeWrite(const uint8_t* buffer, uint16_t size);

} // namespace kz
