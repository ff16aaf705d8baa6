#include "settings/settings_store.h"

#include <algorithm>
#include <span>
#include <vector>

#include "screens/console_kit.h"
#include "settings/setup_settings.h"

namespace kz {

namespace {

using SB = SettingsBlock;

constexpr std::string_view kSeeMenu = "(see menu)";

uint16_t le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

std::string le16Text(uint16_t value) {
    return {static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)};
}

std::string byteText(uint16_t value) {
    return std::string(1, static_cast<char>(value & 0xFF));
}

// A ShortString as it lies in a file: the count byte, then the characters.
std::string shortStringText(std::string_view text, uint32_t capacity) {
    text = text.substr(0, std::min<size_t>(text.size(), capacity));
    return static_cast<char>(text.size()) + std::string(text);
}

std::string_view settingsFileName(const SetupContext& ctx) {
    return ctx.networkVariant ? ctx.masterExecutable.view() : ctx.productExecutable.view();
}

// The directories item 5 stores, by variant; the same rule serves both kinds of block.
struct ProductDirectories {
    std::string program;
    bool writeProduct = false;
    std::string product;
};

ProductDirectories productDirectories(SetupContext& ctx) {
    const SetupSettings& s = ctx.settings;
    ProductDirectories d;
    if (ctx.masterCopyPresent || s.privateDirectoryMode != 0) {
        d.program = ownDirectory(ctx);
        d.writeProduct = true;
        d.product = s.newText[5].str();
    } else if (ctx.networkVariant) {
        d.program = s.newText[5].str();
    } else {
        d.program = s.newText[5].str();
        d.writeProduct = true;
        d.product = s.newText[5].str();
    }
    return d;
}

bool blockInside(uint32_t fileSize, uint32_t base, uint32_t blockSize) {
    return fileSize >= base && fileSize - base >= blockSize;
}

// What the product executable turned out to be when it was opened to be written.
enum class ProductCheck { usable, missing, changed };

// Opens the settings file of this variant for reading and writing into `file` and checks that
// it is still the file loaded: the signature right before the block position found then, and
// the whole block inside the file. Bytes written at the old positions of another file would
// damage it.
ProductCheck openProductForSave(SetupContext& ctx, HeldFile& file) {
    DosServices& dos = ctx.sys.dos;
    const uint32_t base = ctx.settings.blockBase;
    uint16_t handle = 0;
    if (uint16_t err = dos.open(settingsFileName(ctx), OpenMode::readWrite, handle))
        return err == dosFileNotFound || err == dosPathNotFound ? ProductCheck::missing
                                                                : ProductCheck::changed;
    file = HeldFile(dos, handle);
    const uint32_t sigSize = static_cast<uint32_t>(settingsSignature.size());
    uint32_t size = 0;
    if (base < sigSize || dos.fileSize(handle, size) != dosOk ||
        !blockInside(size, base, SB::size) || dos.seek(handle, base - sigSize) != dosOk)
        return ProductCheck::changed;
    char found[4] = {};
    uint32_t got = 0;
    if (dos.read(handle, found, sigSize, got) != dosOk || got != sigSize ||
        std::string_view(found, sigSize) != settingsSignature)
        return ProductCheck::changed;
    return ProductCheck::usable;
}

} // namespace

ShortString<4> portLabel(uint16_t port) {
    if (port < portCount) return portLabels[port];
    return hexByteText(static_cast<uint8_t>(port & 0xFF)).view();
}

std::string ownDirectory(SetupContext& ctx) {
    std::string path = ctx.sys.dos.paramStr(0);
    size_t end = path.find_last_of("\\:");
    if (end == std::string::npos) return "";
    std::string dir = path.substr(0, end + 1);
    if (dir.back() == ':') dir += '\\';
    return dir;
}

void loadSettings(SetupContext& ctx) {
    SetupSettings& s = ctx.settings;
    DosServices& dos = ctx.sys.dos;
    // Searched and read through one open file, so the block read is the one found.
    // A file that is there but cannot be reached or read is reported as unavailable, not as
    // missing: the diagnostics after the run tell the cause.
    uint16_t handle = 0;
    if (uint16_t err = dos.open(settingsFileName(ctx), OpenMode::readWrite, handle)) {
        ctx.state = unreachableFile(err) ? stateFilesUnavailable : stateProductMissing;
        return;
    }
    HeldFile file(dos, handle);
    uint16_t readError = dosOk;
    int32_t p = findSignatureIn(ctx, handle, settingsSignature, defaultSearchBuffer, &readError);
    if (readError) {
        ctx.state = stateFilesUnavailable;
        return;
    }
    uint32_t size = 0;
    const uint32_t base = static_cast<uint32_t>(p) + 4;
    // A block that the end of the file cuts short is no settings block: a save would write
    // behind the end of a damaged file.
    if (p < 0 || dos.fileSize(handle, size) != dosOk || !blockInside(size, base, SB::size)) {
        ctx.state = stateProductMissing;
        return;
    }
    uint8_t block[SB::size] = {};
    s.settingsFile = handle;
    readBlockBytes(ctx, base, block, SB::size);
    s.settingsFile = 0;
    file.close();

    s.blockBase = base;
    FieldPositions& f = s.fieldPositions;
    f.typefaceDirectory = base + SB::typefaceDirectory;
    f.programDirectory = base + SB::programDirectory;
    f.mouseHorizontal = base + SB::mouseHorizontal;
    f.mouseVertical = base + SB::mouseVertical;
    f.mouseTwoButtonTime = base + SB::mouseTwoButtonTime;
    f.readyValue = base + SB::readyValue;
    f.serialInit = base + SB::serialInit;
    f.printerPort = base + SB::printerPort;
    f.timeOut = base + SB::timeOut;
    f.productDirectory = base + SB::productDirectory;
    f.privateDirectoryMode = base + SB::privateDirectoryMode;
    f.colorPairs = base + SB::colorPairs;

    s.privateDirectoryMode = le16(block + SB::privateDirectoryMode);
    if (s.privateDirectoryMode != 0 || ctx.masterCopyPresent)
        ctx.menuItems[5].label = "Private Directory";

    s.printerPort = block[SB::printerPort]; // the high byte is not part of the value
    s.currentText[1] = portLabel(s.printerPort);
    s.currentText[3] = kSeeMenu;

    for (int i = 0; i < 6; ++i) {
        const uint8_t* colour = block + SB::colorPairs + 2 * i;
        const uint8_t* mono = block + SB::monochromePairs + 2 * i;
        s.currentColors[i] = static_cast<uint8_t>(colour[0] + 16 * colour[1]);
        s.currentColors[6 + i] = static_cast<uint8_t>(mono[0] + 16 * mono[1]);
    }
    // The product marks its view window with bit 7; it is no blinking bit there.
    s.currentColors[5] &= 0x7F;
    s.currentColors[11] &= 0x7F;

    s.readyValue = block[SB::readyValue];
    s.oldStatus = block[SB::readyValue];
    s.serialInit = block[SB::serialInit];
    s.currentText[2] = kSeeMenu;
    s.timeOut = block[SB::timeOut];
    s.currentText[4] = kSeeMenu;
    s.mouseHorizontal = static_cast<int16_t>(le16(block + SB::mouseHorizontal));
    s.mouseVertical = static_cast<int16_t>(le16(block + SB::mouseVertical));
    s.mouseTwoButtonTime = block[SB::mouseTwoButtonTime];

    s.currentProductDirectory = getShortString(block + SB::productDirectory, 28);
    s.currentText[5] = s.currentProductDirectory;
    s.currentTypefaceDirectory = getShortString(block + SB::typefaceDirectory, 28);
    s.currentText[6] = s.currentTypefaceDirectory;
}

HeldFile& HeldFile::operator=(HeldFile&& other) noexcept {
    if (this != &other) {
        close();
        dos_ = other.dos_;
        handle_ = other.handle_;
        other.handle_ = 0;
    }
    return *this;
}

uint16_t HeldFile::close() {
    if (handle_ == 0) return dosOk;
    uint16_t err = dos_->close(handle_);
    handle_ = 0;
    return err;
}

bool preparePathBlock(SetupContext& ctx, std::string_view fileName, bool useMasterName,
                      PathBlockUpdate& update) {
    DosServices& dos = ctx.sys.dos;
    const SetupSettings& s = ctx.settings;
    update.fileName = std::string(fileName);
    if (ctx.networkVariant && useMasterName && !update.fileName.empty())
        update.fileName.back() = '$';
    uint16_t handle = 0;
    if (dos.open(update.fileName, OpenMode::readWrite, handle) != dosOk) return false;
    update.file = HeldFile(dos, handle);
    int32_t p = findSignatureIn(ctx, handle, settingsSignature);
    if (p < 0) {
        update.file.close();
        return false;
    }
    update.position = static_cast<uint32_t>(p) + 4;
    uint32_t got = 0;
    if (dos.seek(handle, update.position) != dosOk ||
        dos.read(handle, update.bytes, PathBlock::size, got) != dosOk || got != PathBlock::size) {
        update.file.close();
        return false;
    }

    if (s.itemChanged[6])
        putShortString(update.bytes + PathBlock::typefaceDirectory, s.newText[6],
                       PathBlock::capacity);
    if (s.itemChanged[5]) {
        ProductDirectories d = productDirectories(ctx);
        putShortString(update.bytes + PathBlock::programDirectory, d.program, PathBlock::capacity);
        if (d.writeProduct)
            putShortString(update.bytes + PathBlock::productDirectory, d.product,
                           PathBlock::capacity);
    }
    return true;
}

bool writePathBlock(SetupContext& ctx, PathBlockUpdate& update) {
    DosServices& dos = ctx.sys.dos;
    const uint16_t handle = update.file.handle();
    if (handle == 0) return false;
    uint32_t written = 0;
    bool ok = dos.seek(handle, update.position) == dosOk &&
              dos.write(handle, update.bytes, PathBlock::size, written) == dosOk &&
              written == PathBlock::size;
    if (update.file.close() != dosOk) ok = false;
    return ok;
}

bool updatePathBlock(SetupContext& ctx, std::string_view fileName, bool useMasterName) {
    PathBlockUpdate update;
    return preparePathBlock(ctx, fileName, useMasterName, update) && writePathBlock(ctx, update);
}

uint16_t writeChangedItems(SetupContext& ctx) {
    SetupSettings& s = ctx.settings;
    const FieldPositions& f = s.fieldPositions;
    std::vector<std::pair<uint32_t, std::string>> writes;
    if (ctx.networkVariant || ctx.masterCopyPresent)
        writes.emplace_back(f.privateDirectoryMode, le16Text(1));
    if (s.itemChanged[1]) writes.emplace_back(f.printerPort, le16Text(s.printerPort));
    if (s.itemChanged[2]) {
        writes.emplace_back(f.readyValue, byteText(s.readyValue));
        writes.emplace_back(f.timeOut, byteText(s.timeOut));
        writes.emplace_back(f.serialInit, byteText(s.serialInit));
    }
    if (s.itemChanged[3]) {
        s.newColors[5] |= 0x80; // the product's mark of its view window
        std::string pairs[2];
        for (int i = 0; i < 12; ++i) {
            auto attr = static_cast<uint8_t>(s.newColors[i] & 0xFF);
            pairs[i / 6] += static_cast<char>(attr & 0x0F);
            pairs[i / 6] += static_cast<char>((attr & 0xF0) >> 4);
        }
        writes.emplace_back(f.colorPairs, pairs[0]);
        writes.emplace_back(f.colorPairs + 20, pairs[1]);
    }
    if (s.itemChanged[4]) {
        writes.emplace_back(f.mouseHorizontal, le16Text(static_cast<uint16_t>(s.mouseHorizontal)));
        writes.emplace_back(f.mouseVertical, le16Text(static_cast<uint16_t>(s.mouseVertical)));
        writes.emplace_back(f.mouseTwoButtonTime, byteText(s.mouseTwoButtonTime));
    }
    if (s.itemChanged[5]) {
        ProductDirectories d = productDirectories(ctx);
        if (d.writeProduct)
            writes.emplace_back(f.productDirectory,
                                shortStringText(d.product, SB::productCapacity));
        // Cut to the field so that a long own directory never reaches the fields behind it.
        writes.emplace_back(f.programDirectory, shortStringText(d.program, SB::directoryCapacity));
    }
    if (s.itemChanged[6])
        writes.emplace_back(f.typefaceDirectory,
                            shortStringText(s.newText[6], SB::directoryCapacity));
    for (const auto& [position, text] : writes)
        if (uint16_t err = writeBlockText(ctx, position, text)) return err;
    return dosOk;
}

void commitSettings(SetupContext& ctx) {
    // Everything the save writes is opened, checked and held open before the first byte goes
    // out: one file that is missing, read-only, changed or replaced since loading leaves every
    // file as it was.
    HeldFile product;
    switch (openProductForSave(ctx, product)) {
    case ProductCheck::missing: ctx.state = stateProductMissing; return;
    case ProductCheck::changed: ctx.state = stateFilesUnavailable; return;
    case ProductCheck::usable: break;
    }
    struct Sibling {
        std::string_view name;
        bool useMasterName;
    };
    static constexpr Sibling single[] = {{"RUN_KZ.EXE", true}, {"WINLINK.EXE", true}};
    static constexpr Sibling network[] = {
        {"RUN_KZ.EXE", true}, {"WINLINK.EXE", true}, {"KZSYS.DRV", false}, {"KZNET.EXE", false}};
    std::span<const Sibling> siblings =
        ctx.networkVariant ? std::span<const Sibling>(network) : std::span<const Sibling>(single);
    std::vector<PathBlockUpdate> updates(siblings.size());
    for (size_t i = 0; i < siblings.size(); ++i) {
        if (!preparePathBlock(ctx, siblings[i].name, siblings[i].useMasterName, updates[i])) {
            ctx.state = stateFilesUnavailable;
            return;
        }
    }
    for (PathBlockUpdate& update : updates) {
        if (!writePathBlock(ctx, update)) {
            ctx.state = stateFilesUnavailable;
            return;
        }
    }

    ctx.settings.settingsFile = product.handle();
    uint16_t err = writeChangedItems(ctx);
    ctx.settings.settingsFile = 0;
    if (uint16_t closeErr = product.close(); !err) err = closeErr;
    // A save that did not reach the file is no save.
    if (err) ctx.state = stateFilesUnavailable;
}

} // namespace kz
