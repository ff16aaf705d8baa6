/*
 * Expands the members of a multi-volume archive into files. expandArchive reads the archive
 * header, then for each member reads its header, picks a directory, creates the file and runs
 * explode. Packed bytes come through explodeRead from readArchive, which moves on to the next
 * volume when one runs out; expanded bytes pass tappedWrite, which counts and checksums them, on
 * their way to explodeWrite. The shared status word steers it all: once it is nonzero, explodeRead
 * delivers nothing, which brings explode to a stop, and the steps return early.
 */
#include "archive/archive_expander.h"

#include <libdeflate.h>

#include <string>

#include "archive/diskette_prompt.h"
#include "screens/console_kit.h"

namespace kz {

ArchiveExpander* activeExpander = nullptr;

namespace {

constexpr int promptRow = 12;

// Ignores the context, which belongs to the WriteTap; the bytes come from activeExpander, so the
// expander running explodeMember must be that one.
uint16_t readCallback(uint8_t* buffer, uint16_t size, void*) {
    return explodeRead(buffer, size);
}
uint16_t writeCallback(const uint8_t* buffer, uint16_t size, void*) {
    return explodeWrite(buffer, size);
}

std::string withName(std::string_view directory, std::string_view name) {
    return std::string(directory).append(name);
}

// Between explode and the caller's write callback: counts and checksums the expanded bytes.
struct WriteTap {
    ArchiveExpander* ex;
    ExplodeWrite write;
    void* context;
};

uint16_t tappedWrite(const uint8_t* buffer, uint16_t size, void* context) {
    auto* tap = static_cast<WriteTap*>(context);
    ArchiveExpander& ex = *tap->ex;
    ex.expandedCount += size;
    if (ex.memberIntegrity.present) {
        // The count already includes this block. Setting status makes explodeRead return 0; blocks
        // that explode still yields from input it holds are dropped here too, since the count only
        // grows.
        if (ex.expandedCount > ex.memberIntegrity.expandedSize) {
            // More than the member holds: stop here rather than expand the rest.
            if (ex.status == 0) {
                ex.status = explodeDamaged;
                ex.memberFault = MemberFault::integrity;
            }
            return size;
        }
        ex.expandedCrc = libdeflate_crc32(ex.expandedCrc, buffer, size);
    }
    return tap->write(buffer, size, tap->context);
}

} // namespace

ArchiveExpander::ArchiveExpander(SetupContext& context) : ctx(context) {
    activeExpander = this;
}

ArchiveExpander::~ArchiveExpander() {
    if (outputOpen_) ctx.sys.dos.close(outputFile);
    if (volumeOpen) ctx.sys.dos.close(volumeFile);
    // An older expander that goes away leaves a newer one's registration in place.
    if (activeExpander == this) activeExpander = nullptr;
}

void ArchiveExpander::addDirectoryMapping(std::string_view name, std::string_view extension,
                                          std::string_view directory) {
    if (mappingCount >= mappingCapacity) return;
    DirectoryMapping& row = mappings[mappingCount++];
    row.name = upperCased(name.substr(0, 8));
    row.extension = upperCased(extension.substr(0, 4));
    row.directory = upperCased(directory.substr(0, 67));
}

void ArchiveExpander::finish(uint16_t& result) {
    result = status;
    if (volumeOpen) {
        ctx.sys.dos.close(volumeFile);
        volumeOpen = false;
    }
}

void ArchiveExpander::addLetterSeriesLabel(std::string_view label) {
    if (letterLabelCount < labelCapacity) letterLabels[letterLabelCount++] = label;
}

void ArchiveExpander::addDigitSeriesLabel(std::string_view label) {
    if (digitLabelCount < labelCapacity) digitLabels[digitLabelCount++] = label;
}

void ArchiveExpander::expandArchive(std::string_view base) {
    DosServices& dos = ctx.sys.dos;
    if (!startArchive(base)) return;
    do {
        if (!readMemberHeader()) return;
        outputDirectory = directoryForMember();
        // A name with a drive or a directory in it would put the file elsewhere.
        if (!isPlainMemberName(memberName)) {
            status = dosAccessDenied;
            return;
        }
        const std::string outputName = withName(outputDirectory, memberName);
        if (uint16_t err = dos.create(outputName, outputFile)) {
            status = err;
            return;
        }
        // Lets readArchive flush gathered bytes before a volume change, and has the destructor
        // close the file if control leaves before the close below.
        outputOpen_ = true;
        // A run that ends at a diskette prompt within the member erases it.
        ctx.sys.startUnfinishedFile(outputFile, outputName);
        showProgress();
        explodeMember(writeCallback, nullptr);
        if (status == 0) writeGathered();
        gatheredOutput.clear();
        ctx.sys.endUnfinishedFile();
        outputOpen_ = false;
        // A file that cannot be closed may not hold all it was given.
        if (uint16_t err = dos.close(outputFile); err != 0 && status == 0) status = err;
        if (status != 0) {
            dos.erase(outputName);
            return;
        }
    } while (bytesRead < totalLength);
    endArchive();
}

bool ArchiveExpander::startArchive(std::string_view base) {
    baseName = base.substr(0, 8);
    const char drive = static_cast<char>('A' + ctx.sys.dos.currentDrive());
    driveLetter = std::string_view(&drive, 1);
    // The series is settled once, here: for base KZ, a present KZ1.PRG selects the digits,
    // otherwise the letters are used. nextVolume steps seriesChar on from this value.
    seriesChar = volumePresent(withName(baseName, "1.PRG")) ? '1' : 'A';
    uint8_t header[archiveHeaderSize];
    readArchive(header, archiveHeaderSize);
    if (status != 0) return false;
    totalLength = MemberHeader::littleEndian32(header);
    return true;
}

bool ArchiveExpander::readMemberHeader() {
    // Reading straight into the struct works because its fields are all byte arrays and its size
    // is asserted to be the 26 bytes of the stream.
    readArchive(reinterpret_cast<uint8_t*>(&memberHeader), memberHeaderSize);
    if (status != 0) return false;
    memberName = memberHeader.memberName();
    return true;
}

uint16_t ArchiveExpander::explodeMember(ExplodeWrite write, void* writeContext) {
    packedRemaining = memberHeader.packedSizeValue();
    memberIntegrity = readIntegrity(memberHeader);
    expandedCount = 0;
    expandedCrc = 0; // libdeflate_crc32's starting value
    memberFault = MemberFault::none;
    WriteTap tap{this, write, writeContext};
    const uint16_t result = explode(readCallback, tappedWrite, explodeWorkArea, &tap);
    // A status set by a callback, such as a full disk or a read error, is the cause and wins over
    // explode's result, which may only reflect the input that stopped.
    if (status == 0) status = result;
    // The next member header follows the packed size, not the end code: the two must agree.
    if (status == 0 && packedRemaining > 0) {
        status = explodeDamaged;
        memberFault = MemberFault::packedSizeLeft;
    }
    if (status == 0 && memberIntegrity.present &&
        (expandedCount != memberIntegrity.expandedSize || expandedCrc != memberIntegrity.crc)) {
        status = explodeDamaged;
        memberFault = MemberFault::integrity;
    }
    return status == 0 ? result : status;
}

void ArchiveExpander::endArchive() {
    if (!volumeOpen) return;
    // Cleared before the close, so that finish and the destructor do not close the handle again if
    // the close fails.
    volumeOpen = false;
    if (uint16_t err = ctx.sys.dos.close(volumeFile)) status = err;
}

void ArchiveExpander::nextVolume() {
    volumeName = withName(baseName, std::string{seriesChar} + ".PRG");
    if (volumePresent(volumeName)) {
        const char drive = static_cast<char>('A' + ctx.sys.dos.currentDrive());
        driveLetter = std::string_view(&drive, 1);
    } else {
        const bool letters = seriesChar >= 'A';
        // volumeIndex counts from 0 in either series, so KZ2.PRG has index 1 and takes the second
        // digit label.
        const uint16_t count = letters ? letterLabelCount : digitLabelCount;
        // A volume beyond the labels is asked for by its file name.
        const std::string label = volumeIndex < count
                                      ? (letters ? letterLabels : digitLabels)[volumeIndex].str()
                                      : volumeName.str();
        clearProgress();
        promptForDiskette(ctx, label, volumeName, promptRow, status, driveLetter);
        if (!memberName.empty()) showProgress();
    }
    seriesChar = static_cast<char>(seriesChar + 1);
    ++volumeIndex;
}

void ArchiveExpander::showProgress() {
    clearProgress();
    writeCentered(ctx, 1,
                  "Expanding:  " + upperCased(memberName).str() +
                      "  To:  " + upperCased(withName(outputDirectory, memberName)).str());
}

void ArchiveExpander::clearProgress() {
    gotoXY(ctx, 1, 1);
    clearToEndOfLine(ctx);
}

// Fills the buffer completely or fails: the result is count, or 0 with status set.
uint16_t ArchiveExpander::readArchive(uint8_t* buffer, uint16_t count) {
    DosServices& dos = ctx.sys.dos;
    if (!volumeOpen) {
        if (outputOpen_) writeGathered();
        nextVolume();
        if (status != 0) return 0;
        // Opened from the drive it was found on, which need not be the current one.
        const std::string name = driveLetter.str() + ":" + volumeName.str();
        if (uint16_t err = dos.open(name, OpenMode::read, volumeFile)) {
            status = err;
            return 0;
        }
        volumeOpen = true;
    }
    uint32_t got = 0;
    if (uint16_t err = dos.read(volumeFile, buffer, count, got)) {
        status = err;
        return 0;
    }
    bytesRead += got;
    // A short read means the volume has run out. If it held only 10 of 26 header bytes, the
    // recursive call opens the next volume and reads the other 16 to buffer + 10. An empty volume
    // gives got 0 and is passed over the same way.
    if (got < count) {
        dos.close(volumeFile);
        volumeOpen = false;
        readArchive(buffer + got, static_cast<uint16_t>(count - got));
        if (status != 0) return 0;
    }
    return count;
}

bool ArchiveExpander::volumePresent(std::string_view name) {
    if (volumeProbe == OpenMode::readWrite) return fileExists(ctx, name);
    uint16_t handle = 0;
    if (ctx.sys.dos.open(name, volumeProbe, handle) != dosOk) return false;
    ctx.sys.dos.close(handle);
    return true;
}

// Picks the best row: an exact match of name and extension ends the search, a partial match (one
// part equal, the other empty in the row) replaces an earlier partial one, and a row with both
// parts empty is the default until something better matches. With rows for any .EXE and then for
// any SETUP, SETUP.EXE goes to the second row's directory.
ShortString<67> ArchiveExpander::directoryForMember() {
    const std::string_view member = memberName;
    // Splits at the first dot and keeps it in the extension: READ.ME gives READ and .ME. Without a
    // dot the whole text is the name and the extension is empty.
    const size_t dot = member.find('.');
    const ShortString<8> n = member.substr(0, dot);
    const ShortString<4> e = member.substr(dot == std::string_view::npos ? member.size() : dot);

    ShortString<67> result;
    int level = 0; // 0 nothing matched yet, 1 partial match, 2 exact match
    for (uint16_t i = 0; i < mappingCount && level < 2; ++i) {
        const DirectoryMapping& row = mappings[i];
        if (row.name.empty() && row.extension.empty() && level == 0) {
            result = row.directory;
        } else if (n.view() == row.name.view() && e.view() == row.extension.view()) {
            result = row.directory;
            level = 2;
        } else if ((e.view() == row.extension.view() && row.name.empty()) ||
                   (n.view() == row.name.view() && row.extension.empty())) {
            result = row.directory;
            level = 1;
        }
    }
    // withName adds no separator, so the backslash must be here. An empty result stays empty and
    // leaves the name relative to the current directory.
    if (!result.empty() && result.back() != '\\') result = result.str() + "\\";
    return result;
}

uint16_t explodeRead(uint8_t* buffer, uint16_t size) {
    ArchiveExpander& ex = *activeExpander;
    if (ex.status != 0) return 0;
    // A negative packedRemaining compares below size and yields 0. With 300 bytes left and 2048
    // wanted, n is 300, which keeps explode from reading into the next member's header.
    const uint16_t n = static_cast<uint16_t>(
        ex.packedRemaining < size ? (ex.packedRemaining > 0 ? ex.packedRemaining : 0) : size);
    // The packed size is used up: nothing more belongs to this member.
    if (n == 0) return 0;
    const uint16_t delivered = ex.readArchive(buffer, n);
    ex.packedRemaining -= n;
    return delivered;
}

// Empties the buffer whatever the outcome, so that no byte is written twice, and keeps an earlier
// error over disk full.
void ArchiveExpander::writeGathered() {
    if (gatheredOutput.empty()) return;
    const auto size = static_cast<uint32_t>(gatheredOutput.size());
    uint32_t written = 0;
    ctx.sys.dos.write(outputFile, gatheredOutput.data(), size, written);
    gatheredOutput.clear();
    if (written < size && status == 0) status = expandDiskFull;
}

// explode does not look at the result; a failed write stops it through status, which makes the
// next explodeRead return 0.
uint16_t explodeWrite(const uint8_t* buffer, uint16_t size) {
    ArchiveExpander& ex = *activeExpander;
    if (ex.outputGather > 0) {
        ex.gatheredOutput.insert(ex.gatheredOutput.end(), buffer, buffer + size);
        if (ex.gatheredOutput.size() >= ex.outputGather) ex.writeGathered();
        return ex.status == 0 ? size : 0;
    }
    uint32_t written = 0;
    ex.ctx.sys.dos.write(ex.outputFile, buffer, size, written);
    if (written < size) ex.status = expandDiskFull;
    return static_cast<uint16_t>(written);
}

} // namespace kz
