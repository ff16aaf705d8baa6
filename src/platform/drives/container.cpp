/*
 * Reads an archive through libarchive in one bounded pass and answers from memory which diskettes,
 * files and folders it holds. The first call that needs the contents runs scan, which keeps the
 * outcome, good or bad, until setLimits drops it. scanOnce opens the device if need be and drives
 * a Reader over it, filling members_ in the container's own order; sorted_ and byPath_ hold
 * indices into that list. A member's bytes are kept up to keepLimit and handed on as shared
 * pointers, so later lookups decompress nothing. startsAsArchive can answer before any scan, from
 * the first bytes or the first member.
 */
#include "platform/drives/container.h"

#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include "platform/dos_name.h"
#include "platform/drives/image_file.h"
#include "platform/drives/imd_image.h"
#include "platform/drives/lazy_libarchive.h"
#include "platform/drives/memory_device.h"

namespace kz {

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The parts come from memberComponents, which leaves no separator inside a part, so the joined
// path is an unambiguous key for byPath_.
std::string joined(const std::vector<std::string>& parts, size_t from = 0) {
    std::string s;
    for (size_t i = from; i < parts.size(); ++i)
        s += (s.empty() ? "" : "/") + parts[i];
    return s;
}

// Takes what follows the last dot, so "a.tar.gz" gives "GZ"; a name without a dot, or ending in
// one, gives an empty string.
std::string extensionOf(const std::string& name) {
    size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string{} : upperAscii(name.substr(dot + 1));
}

// The boot sector mark lies in the last two bytes of the first 512, so a shorter file cannot
// match.
bool diskImageSignature(const uint8_t* first, size_t n) {
    return n >= 512 && first[510] == 0x55 && first[511] == 0xAA;
}

// The sizes of the diskette formats DOS knew, up to 2.88 MB (with DMF's 1.68 MB).
bool disketteSize(uint64_t size) {
    // The size must match exactly: 1440 stands for 1474560 bytes, and a file one byte longer is no
    // diskette by this test.
    static const uint64_t kilobytes[] = {160, 180, 320, 360, 720, 1200, 1440, 1680, 2880};
    return std::any_of(std::begin(kilobytes), std::end(kilobytes),
                       [&](uint64_t k) { return size == k * 1024; });
}

// The folders a layout of member paths is looked through: while every member that is not a
// note lies in one folder, and that folder holds only folders (and notes, when it holds two
// folders or more), the folder stands for the whole.
size_t wrapperDepth(const std::vector<const std::vector<std::string>*>& files) {
    // For G/README.TXT, G/D1/A and G/D2/B the first round finds one folder G holding a note and
    // two folders, so depth becomes 1; the second finds D1 and D2 side by side and stops there.
    // With D1 alone beside the note the answer would be 0, and G itself is then the diskette.
    size_t depth = 0;
    std::vector<const std::vector<std::string>*> under = files;
    for (;;) {
        const std::string* folder = nullptr;
        bool ok = true, notes = false;
        std::set<std::string> inside;
        for (const auto* f : under) {
            if (f->size() == depth + 1) { // beside the folder
                notes = true;
                ok = ok && isDownloadNote(f->back());
                continue;
            }
            if (!folder) folder = &(*f)[depth];
            ok = ok && (*f)[depth] == *folder;
            if (f->size() == depth + 2) {
                notes = true;
                ok = ok && isDownloadNote(f->back());
            } else {
                inside.insert((*f)[depth + 1]);
            }
        }
        // A real file beside or directly in the folder, a second folder, or no folder left to
        // enter ends the descent at the depth reached so far.
        if (!ok || !folder || inside.empty() || (notes && inside.size() < 2)) return depth;
        std::string name = *folder;
        // Drops the notes just looked past. The paths left reach at least two components beyond
        // the new depth, which keeps the indexing in the next round in range.
        std::erase_if(under,
                      [&](const auto* f) { return f->size() <= depth + 2 || (*f)[depth] != name; });
        ++depth;
    }
}

} // namespace

bool isDiskImageName(const std::string& name) {
    static const char* const kinds[] = {"IMG", "IMA", "IMD", "DSK", "VFD", "FLP"};
    std::string ext = extensionOf(name);
    return std::any_of(std::begin(kinds), std::end(kinds), [&](const char* k) { return ext == k; });
}

// Tells files that accompany a download from the software itself, so that they do not stop the
// search for a wrapping folder. Any name that begins with README counts, whatever its extension.
bool isDownloadNote(const std::string& name) {
    std::string up = upperAscii(name);
    std::string ext = extensionOf(name);
    return up.rfind("README", 0) == 0 || up == "FILE_ID.DIZ" || ext == "NFO" || ext == "TXT" ||
           ext == "DIZ";
}

// Each test checks the length first, so a short or empty buffer gives null instead of being read
// past its end; the tar mark sits at offset 257 and needs 262 bytes. The names returned are string
// literals, which is why Reader can keep the bare pointer.
const char* containerSignature(const uint8_t* b, size_t n) {
    auto starts = [&](const char* sig, size_t len, size_t at = 0) {
        return n >= at + len && std::memcmp(b + at, sig, len) == 0;
    };
    if (starts("7z\xBC\xAF\x27\x1C", 6)) return "7z";
    if (starts("PK\x03\x04", 4) || starts("PK\x05\x06", 4) || starts("PK\x07\x08", 4)) return "zip";
    if (starts("\x1F\x8B", 2)) return "gzip";
    if (starts("BZh", 3)) return "bzip2";
    // The literal is split after the first byte because a hex escape swallows every hex digit that
    // follows, and the 7 would become part of it. The length is given by hand since the signature
    // ends in a zero byte.
    if (starts("\xFD"
               "7zXZ\0",
               6))
        return "xz";
    if (starts("ustar", 5, 257)) return "tar";
    return nullptr;
}

// Compares runs of digits as numbers and other characters without case, so DISK2 comes before
// DISK10. Names equal by that measure are settled by plain comparison, DISK02 before DISK2, so
// that only identical names count as equal.
bool naturalLess(const std::string& a, const std::string& b) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            size_t ie = i, je = j;
            while (ie < a.size() && isDigit(a[ie]))
                ++ie;
            while (je < b.size() && isDigit(b[je]))
                ++je;
            // Compare the numbers without their leading zeros: longer is larger.
            size_t is = i, js = j;
            // The last digit is kept even when it is a zero, so "000" compares as "0" and not as
            // an empty number.
            while (is + 1 < ie && a[is] == '0')
                ++is;
            while (js + 1 < je && b[js] == '0')
                ++js;
            // With the leading zeros gone the longer run is the larger number and equal lengths
            // compare digit by digit. Nothing is converted to an integer, so a run of any length
            // cannot overflow.
            if (ie - is != je - js) return ie - is < je - js;
            int c = a.compare(is, ie - is, b, js, je - js);
            if (c != 0) return c < 0;
            i = ie;
            j = je;
            continue;
        }
        char x = upperAscii(a[i]), y = upperAscii(b[j]);
        // Compared as unsigned, or bytes from 0x80 up would sort before the letters where char is
        // signed.
        if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
        ++i;
        ++j;
    }
    // At least one name is used up here, so the one with less left goes first: DISK before DISK1.
    if ((a.size() - i) != (b.size() - j)) return a.size() - i < b.size() - j;
    return a < b;
}

// Splits at both kinds of slash and drops empty and "." parts, so "./A//B" gives A and B. Refuses
// absolute names, any ".." part, control characters and names with nothing left, such as "./".
// After a false return `parts` may hold the components read so far and must not be used.
bool memberComponents(const std::string& name, std::vector<std::string>& parts) {
    parts.clear();
    if (name.empty() || name[0] == '/' || name[0] == '\\') return false;
    std::string part;
    auto push = [&]() {
        if (part == "..") return false;
        if (!part.empty() && part != ".") parts.push_back(part);
        part.clear();
        return true;
    };
    for (char c : name) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
        if (c == '/' || c == '\\') {
            if (!push()) return false;
        } else {
            part += c;
        }
    }
    // The last part has no separator after it and is pushed here; after a trailing slash it is
    // empty, so "A/" gives the same as "A".
    return push() && !parts.empty();
}

// One pass over the container's members, read through its medium.
class Container::Reader {
  public:
    // Keeps a reference for the limits and the name used in errors, so the container must outlive
    // the reader.
    explicit Reader(const Container& c) : c_(c) {}
    ~Reader() {
        // The archive is freed in the destructor's body, while the device and the block buffer its
        // callbacks use still exist.
        if (a_) archive_read_free(a_);
        if (scratch_ != MAP_FAILED) ::munmap(scratch_, scratchSize_);
    }
    // The library holds this object's address as its callback data, and the object owns an archive
    // and a mapping, so a copy would free both twice.
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // Takes the signature before anything can fail in the library, so that recognisedKind answers
    // even after a failed open. May be called once per reader, since it does not free an earlier
    // archive.
    bool open(std::shared_ptr<BlockDevice> device, std::string& error) {
        device_ = std::move(device);
        uint8_t first[512] = {};
        size_t n = static_cast<size_t>(std::min<uint64_t>(sizeof first, device_->size()));
        if (device_->read(0, first, n) != dosOk) return failWith(error, "cannot read the file");
        kind_ = containerSignature(first, n);
        if (!libarchiveError().empty()) return failWith(error, libarchiveError());
        a_ = archive_read_new();
        if (!a_) return failWith(error, "out of memory");
        // Only decoders built into the library: none that would start another program.
        archive_read_support_format_7zip(a_);
        archive_read_support_format_zip(a_);
        archive_read_support_format_tar(a_);
        archive_read_support_filter_gzip(a_);
        archive_read_support_filter_bzip2(a_);
        archive_read_support_filter_xz(a_);
        archive_read_set_read_callback(a_, &Reader::readBlock);
        // Formats such as 7-Zip keep their directory at the end of the file, so the library must
        // be able to jump there and back.
        archive_read_set_seek_callback(a_, &Reader::seekTo);
        archive_read_set_skip_callback(a_, &Reader::skipOver);
        archive_read_set_callback_data(a_, this);
        // Without a signature a refusal means the file is no archive known here; with one it means
        // the archive is damaged.
        if (archive_read_open1(a_) != ARCHIVE_OK)
            return failWith(error, kind_ ? damage() : "not an archive of a known kind");
        return true;
    }

    // The next member; false at the end or on damage (`error` tells which). What is left of
    // the member before is read through and counted: passing over it costs what reading does.
    bool next(archive_entry*& entry, std::string& error) {
        if (started_ && !drain(error)) return false;
        started_ = true;
        if (++seen_ > c_.limits_.entries)
            return failWith(error, "more than " + std::to_string(c_.limits_.entries) + " members");
        int r = archive_read_next_header(a_, &entry);
        // The end leaves `error` as it came in, so the caller has to pass it empty to tell the end
        // from damage; scan clears scanError_ for this.
        if (r == ARCHIVE_EOF) return false;
        // A warning still comes with a usable header, so the member is taken.
        if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return failWith(error, damage());
        if (archive_entry_is_encrypted(entry)) return failWith(error, kEncrypted);
        return true;
    }

    // A regular file member with a name that stays inside the container.
    static bool plainFile(archive_entry* e, std::vector<std::string>& parts) {
        // The name can be null when the library cannot give it in this form; such a member is
        // passed over. Hard links are tested for separately because they can be reported as
        // regular files although their data belongs to another member.
        const char* name = archive_entry_pathname(e);
        if (!name || !memberComponents(name, parts)) return false;
        return archive_entry_filetype(e) == AE_IFREG && archive_entry_hardlink(e) == nullptr &&
               archive_entry_symlink(e) == nullptr;
    }

    // The current member, whole, at its exact size; `tooLarge` (and nothing kept) when it holds
    // more than `limit` bytes. It is gathered in pages reserved once and given back as they are
    // copied out, so that it is held once, not in a growing buffer's old and new copies.
    bool data(uint64_t limit, std::vector<uint8_t>& out, bool& tooLarge, std::string& error) {
        out.clear();
        tooLarge = false;
        // One byte more than the limit is enough to tell a member that just fits from one that is
        // too large: with a limit of 10 the eleventh byte decides.
        if (!reserveScratch(limit + 1, error)) return false;
        uint64_t got = 0;
        for (;;) {
            // `got` is at most `limit` here, so the room is at least one byte; a request for none
            // would return 0 and look like the member's end.
            size_t room = static_cast<size_t>(std::min<uint64_t>(kChunk, limit + 1 - got));
            la_ssize_t n = archive_read_data(a_, scratch_ + got, room);
            if (n == 0) break;
            if (n < 0) return failWith(error, damage());
            got += static_cast<uint64_t>(n);
            if (!count(static_cast<uint64_t>(n), error)) return false;
            // This false return comes with `tooLarge` set and `error` untouched, which is how
            // scanOnce knows to go on. The rest of the member is read and counted by the next call
            // of next.
            if (got > limit) {
                tooLarge = true;
                ::madvise(scratch_, scratchSize_, MADV_DONTNEED);
                return false;
            }
        }
        out.reserve(got);
        // Copies a megabyte at a time and hands those pages back at once. The step is a multiple
        // of the page size, as madvise needs its address to start on a page.
        for (uint64_t at = 0; at < got; at += kRelease) {
            uint64_t n = std::min<uint64_t>(kRelease, got - at);
            out.insert(out.end(), scratch_ + at, scratch_ + at + n);
            ::madvise(scratch_ + at, static_cast<size_t>(n), MADV_DONTNEED);
        }
        return true;
    }

    // The first bytes of the current member, as far as it has them.
    bool head(uint8_t* buffer, size_t want, size_t& got, std::string& error) {
        got = 0;
        // One read may return less than was asked, so it is repeated until the buffer is full or
        // the member ends; `got` then tells how much is valid.
        while (got < want) {
            la_ssize_t n = archive_read_data(a_, buffer + got, want - got);
            if (n == 0) break;
            if (n < 0) return failWith(error, damage());
            got += static_cast<size_t>(n);
            if (!count(static_cast<uint64_t>(n), error)) return false;
        }
        return true;
    }

    bool recognisedKind() const { return kind_ != nullptr; }

  private:
    static constexpr size_t kChunk = 64 * 1024;
    static constexpr uint64_t kRelease = 1u << 20;
    static constexpr const char* kEncrypted = "encrypted; kzsetup cannot read encrypted containers";

    bool drain(std::string& error) {
        uint8_t chunk[kChunk];
        for (;;) {
            la_ssize_t n = archive_read_data(a_, chunk, sizeof chunk);
            if (n == 0) return true;
            if (n < 0) {
                // A member the library cannot read as data (a directory, a link) has none.
                if (archive_errno(a_) == 0 && n == ARCHIVE_WARN) return true;
                return failWith(error, damage());
            }
            if (!count(static_cast<uint64_t>(n), error)) return false;
        }
    }

    // The mapping is reused from member to member while it is large enough. Growing throws the old
    // contents away, so this may be called only before a member's first byte is read.
    bool reserveScratch(uint64_t size, std::string& error) {
        if (scratch_ != MAP_FAILED && scratchSize_ >= size) return true;
        if (scratch_ != MAP_FAILED) ::munmap(scratch_, scratchSize_);
        scratchSize_ = static_cast<size_t>(size);
        // Only addresses are taken here; a page gets memory when it is first written. A large
        // limit therefore costs little for small members.
        void* p = ::mmap(nullptr, scratchSize_, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        scratch_ = p == MAP_FAILED ? static_cast<uint8_t*>(MAP_FAILED) : static_cast<uint8_t*>(p);
        // After a failure scratch_ holds the mark for no mapping, so neither the destructor nor a
        // later call unmaps the stretch already given up.
        if (scratch_ == MAP_FAILED)
            return failWith(error, std::string("out of memory: ") + std::strerror(errno));
        return true;
    }

    // Hands the library the next block; a return of 0 is the end of the file. The data stays in
    // block_, which the next call overwrites.
    static la_ssize_t readBlock(archive* a, void* self, const void** out) {
        auto* r = static_cast<Reader*>(self);
        uint64_t size = r->device_->size();
        // Taking the smaller of size and position keeps the subtraction from wrapping if the
        // position ever lies beyond the end.
        size_t n = static_cast<size_t>(
            std::min<uint64_t>(sizeof r->block_, size - std::min(size, r->at_)));
        *out = r->block_;
        if (n == 0) return 0;
        if (r->device_->read(r->at_, r->block_, n) != dosOk) {
            // The device's reason is stored as the archive's error, so that damage can show it
            // through archive_error_string.
            std::string why = r->device_->takeFailure();
            archive_set_error(a, EIO, "cannot read the file%s%s", why.empty() ? "" : ": ",
                              why.c_str());
            return ARCHIVE_FATAL;
        }
        r->at_ += n;
        return static_cast<la_ssize_t>(n);
    }
    static la_int64_t seekTo(archive*, void* self, la_int64_t offset, int whence) {
        auto* r = static_cast<Reader*>(self);
        const auto size = static_cast<la_int64_t>(r->device_->size());
        la_int64_t base = whence == SEEK_SET   ? 0
                          : whence == SEEK_CUR ? static_cast<la_int64_t>(r->at_)
                                               : size;
        la_int64_t to = base + offset;
        // The end itself is a valid position, from which the next read returns nothing. A refused
        // seek leaves the position as it was.
        if (to < 0 || to > size) return ARCHIVE_FATAL;
        r->at_ = static_cast<uint64_t>(to);
        return to;
    }
    // Returns how far it really moved: at 90 of 100 bytes a request for 50 skips 10. A negative
    // request skips nothing.
    static la_int64_t skipOver(archive*, void* self, la_int64_t request) {
        auto* r = static_cast<Reader*>(self);
        uint64_t size = r->device_->size();
        uint64_t n = std::min<uint64_t>(static_cast<uint64_t>(std::max<la_int64_t>(0, request)),
                                        size - std::min(size, r->at_));
        r->at_ += n;
        return static_cast<la_int64_t>(n);
    }

    // Counts bytes decompressed or read; false past the bound.
    bool count(uint64_t n, std::string& error) {
        decompressed_ += n;
        if (decompressed_ <= c_.limits_.decompressedBytes) return true;
        return failWith(error, "reading it takes decompressing more than " +
                                   std::to_string(c_.limits_.decompressedBytes >> 20) +
                                   " MB, the bound kzsetup reads a container within");
    }
    // Returns false so that callers can set the message and leave in one statement; each message
    // starts with the container's name.
    bool failWith(std::string& error, const std::string& why) {
        error = c_.describe_ + ": " + why;
        return false;
    }
    // Turns the library's last error into a message. Encryption is recognised by words in the
    // error text, because it can stop the library before a member's header is there to ask.
    std::string damage() const {
        const char* why = archive_error_string(a_);
        std::string reason = why ? why : "";
        std::string lower = reason;
        for (char& ch : lower)
            ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        if (lower.find("encrypt") != std::string::npos ||
            lower.find("passphrase") != std::string::npos)
            return kEncrypted;
        std::string kind = kind_ ? kind_ : "container";
        // A gzip, bzip2 or xz signature tells only the compression; when the library has found a
        // tar inside, the message names both, as in tar.gz. A tar without its mark has no kind_
        // and is called plain tar.
        if (archive_format(a_) == ARCHIVE_FORMAT_TAR_PAX_RESTRICTED ||
            (archive_format(a_) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_TAR)
            kind = !kind_ || std::string(kind_) == "tar" ? "tar"
                   : std::string(kind_) == "gzip"        ? "tar.gz"
                   : std::string(kind_) == "bzip2"       ? "tar.bz2"
                                                         : "tar.xz";
        return "the " + kind + " archive is damaged or truncated" +
               (reason.empty() ? std::string{} : " (" + reason + ")");
    }

    const Container& c_;
    std::shared_ptr<BlockDevice> device_;
    const char* kind_ = nullptr; // by the signature
    archive* a_ = nullptr;
    // The next position to read in the device, moved by all three callbacks and independent of how
    // far the decompressed data has got.
    uint64_t at_ = 0;
    uint8_t block_[kChunk];
    // MAP_FAILED stands for no mapping, since that is what mmap returns on failure.
    uint8_t* scratch_ = static_cast<uint8_t*>(MAP_FAILED);
    size_t scratchSize_ = 0;
    uint64_t seen_ = 0;
    uint64_t decompressed_ = 0;
    bool started_ = false;
};

// Nothing is opened yet: a missing or unreadable file shows at the first scan or startsAsArchive.
std::unique_ptr<Container> Container::fromFile(const std::filesystem::path& file) {
    std::unique_ptr<Container> c(new Container());
    c->describe_ = file.string();
    c->file_ = file;
    return c;
}

std::unique_ptr<Container> Container::fromDevice(std::shared_ptr<BlockDevice> device) {
    std::unique_ptr<Container> c(new Container());
    // The description must be taken before the device is moved away on the next line.
    c->describe_ = device->describe();
    c->device_ = std::move(device);
    return c;
}

std::unique_ptr<Container> Container::fromMemory(std::string describe, std::vector<uint8_t> bytes) {
    std::unique_ptr<Container> c(new Container());
    c->describe_ = describe;
    c->device_ = std::make_shared<MemoryDevice>(std::move(describe), "memory", std::move(bytes));
    return c;
}

Container::~Container() = default;

// The limits decide which members' bytes were kept, so the old result is dropped and the next call
// that needs it reads the container again. Bytes already handed out stay alive through their
// shared pointers.
void Container::setLimits(const ContainerLimits& limits) {
    limits_ = limits;
    scanned_ = false;
    members_.clear();
}

// The largest of the limits, so that one scan keeps whatever any later use may ask for;
// memberBytes and readFolder then apply their own, tighter bounds.
uint64_t Container::keepLimit() const {
    return std::max(
        {limits_.disketteImage, limits_.imdFile, limits_.hardDiskImage, limits_.folderBytes});
}

// A failure is remembered like a success and told again without a second pass. After one the lists
// are empty, so no half-read container is seen. `error` is overwritten each time and comes back
// empty on success.
bool Container::scan(std::string& error) {
    if (!scanned_) {
        scanned_ = true;
        scanError_.clear();
        scanOk_ = scanOnce(scanError_);
        if (!scanOk_) {
            members_.clear();
            sorted_.clear();
            byPath_.clear();
        }
    }
    error = scanError_;
    return scanOk_;
}

bool Container::scanOnce(std::string& error) {
    members_.clear();
    recognized_ = false;
    if (!device_) {
        // The device stays open in device_, so a scan after setLimits does not open the file
        // again.
        device_ = openImageFile(file_, false, error);
        if (!device_) return false;
    }
    Reader r(*this);
    if (!r.open(device_, error)) {
        recognized_ = r.recognisedKind();
        return false;
    }
    // Known by its signature or by the library: whatever fails now is the container's.
    recognized_ = true;
    const uint64_t keep = keepLimit();
    archive_entry* e = nullptr;
    std::vector<std::string> parts;
    bool any = false;
    while (r.next(e, error)) {
        any = true;
        // Directories, links and names that leave the container are passed over, but they still
        // count as members for the test for an empty archive below.
        if (!Reader::plainFile(e, parts)) continue;
        Member m;
        m.parts = parts;
        // The owner's write bit decides: mode 0444 gives a read-only file, 0644 does not.
        m.readOnly = (archive_entry_perm(e) & 0200) == 0;
        // Some archives do not state a member's size in its header; such a member is read to learn
        // it.
        bool sized = archive_entry_size_is_set(e);
        uint64_t size =
            sized ? static_cast<uint64_t>(std::max<la_int64_t>(0, archive_entry_size(e))) : 0;
        uint8_t first[512];
        size_t got = 0;
        // A member stated to be larger than anything may keep gives up only its first bytes, for
        // the image test. Its bytes stay null, which later lookups take as too large.
        if (sized && size > keep) {
            if (!r.head(first, sizeof first, got, error)) return false;
            m.size = size;
        } else {
            auto bytes = std::make_shared<std::vector<uint8_t>>();
            bool tooLarge = false;
            if (r.data(keep, *bytes, tooLarge, error)) {
                // The size is what was really read, whatever the header said.
                m.size = bytes->size();
                got = std::min(bytes->size(), sizeof first);
                std::copy_n(bytes->begin(), got, first);
                m.bytes = std::move(bytes);
            } else if (tooLarge) {
                // The true size is unknown here; one more than the largest limit makes every
                // comparison with a limit come out as too large.
                m.size = keep + 1;
            } else {
                return false;
            }
        }
        // A product's own file may carry an image's extension (a picture as .IMG): a raw
        // image is known by its boot sector, or by that extension with a diskette's size.
        m.image =
            looksLikeImd(first, got) || (m.size <= limits_.disketteImage &&
                                         (diskImageSignature(first, got) ||
                                          (isDiskImageName(parts.back()) && disketteSize(m.size))));
        members_.push_back(std::move(m));
    }
    // next returns false both at the end and on damage; only the message tells them apart.
    if (!error.empty()) return false;
    if (!any) {
        // With no member to show for it, the library's acceptance does not count and the signature
        // alone decides.
        recognized_ = r.recognisedKind();
        error = describe_ + (recognized_ ? ": the archive holds no members"
                                         : ": not an archive of a known kind");
        return false;
    }
    sorted_.resize(members_.size());
    for (size_t i = 0; i < sorted_.size(); ++i)
        sorted_[i] = i;
    // Compares component by component, not as joined text: "A-B/X" would sort before "A/X" as text
    // and could part a file A from the folder A, since '-' is below '/'. This way a folder's
    // members stand next to each other, as readFolder needs. Members with equal paths keep the
    // container's order.
    std::stable_sort(sorted_.begin(), sorted_.end(),
                     [&](size_t a, size_t b) { return members_[a].parts < members_[b].parts; });
    // emplace keeps the first entry, so when two members have the same path, find gives the
    // earlier one.
    byPath_.reserve(members_.size());
    for (size_t i = 0; i < members_.size(); ++i)
        byPath_.emplace(joined(members_[i].parts), i);
    return true;
}

// Answers from the scan if there was one. Otherwise it reads no more than the first bytes or,
// without a known signature, up to the first member's header, and leaves the scan still to be
// done.
bool Container::startsAsArchive() {
    if (scanned_) return recognized_;
    if (!device_) {
        std::string why;
        device_ = openImageFile(file_, false, why);
        if (!device_) return false;
    }
    // A known signature is enough: a damaged archive is still the archive, and says so.
    uint8_t first[512] = {};
    size_t n = static_cast<size_t>(std::min<uint64_t>(sizeof first, device_->size()));
    if (device_->read(0, first, n) == dosOk && containerSignature(first, n)) return true;
    Reader r(*this);
    std::string error;
    archive_entry* e = nullptr;
    return r.open(device_, error) && r.next(e, error);
}

bool Container::probe(std::string& error) {
    return scan(error);
}

// Matches the exact case and files only, never a folder. The pointer leads into members_ and is
// good until the limits change or a new scan runs; callers scan first.
const Container::Member* Container::find(const std::vector<std::string>& parts) const {
    auto it = byPath_.find(joined(parts));
    return it == byPath_.end() ? nullptr : &members_[it->second];
}

// Goes down further than wrapperDepth: for G/README.TXT, G/D1/A and G/D1/B it gives G/D1 where
// wrapperDepth stays at 0. It serves only to let resolve accept shorter names, so it does not
// affect which diskettes are listed.
std::vector<std::string> Container::wrapper() const {
    // While every member that is not a note lies in one folder.
    std::vector<std::string> prefix;
    for (;;) {
        const std::string* folder = nullptr;
        bool one = true;
        for (const Member& m : members_) {
            if (isDownloadNote(m.parts.back()) && m.parts.size() <= prefix.size() + 1) continue;
            if (m.parts.size() <= prefix.size() + 1 ||
                !std::equal(prefix.begin(), prefix.end(), m.parts.begin())) {
                one = false;
                break;
            }
            if (!folder) folder = &m.parts[prefix.size()];
            one = one && m.parts[prefix.size()] == *folder;
        }
        // Without a folder only notes were met. Each further round makes the prefix one longer, so
        // the loop ends at the latest when a member's path is used up.
        if (!one || !folder) return prefix;
        prefix.push_back(*folder);
    }
}

// Images win: if there is one, folders and loose files are not listed. Otherwise each folder under
// the wrapping ones is a diskette, written with a closing slash: G/D1/A and G/D2/B give "G/D1/"
// and "G/D2/".
bool Container::diskettes(std::vector<std::string>& members, std::string& error) {
    members.clear();
    if (!scan(error)) return false;
    std::vector<std::string> images;
    std::vector<const std::vector<std::string>*> files;
    for (const Member& m : members_) {
        if (m.image)
            images.push_back(joined(m.parts));
        else
            files.push_back(&m.parts);
    }

    if (!images.empty()) {
        members = std::move(images);
    } else {
        const size_t depth = wrapperDepth(files);
        std::vector<std::string> prefix;
        // Any path longer than depth + 1 passed through every wrapping folder, so the first one
        // found gives the prefix for all; a shorter one may be a note lying outside.
        for (const auto* f : files) {
            if (depth > 0 && f->size() > depth + 1) {
                prefix.assign(f->begin(), f->begin() + static_cast<ptrdiff_t>(depth));
                break;
            }
        }
        const std::string shown = prefix.empty() ? std::string{} : joined(prefix) + "/";
        std::set<std::string> folders;
        bool loose = false;
        for (const auto* f : files) {
            if (f->size() <= depth || !std::equal(prefix.begin(), prefix.end(), f->begin()))
                continue;
            if (f->size() > depth + 1)
                folders.insert(shown + (*f)[depth] + "/");
            else
                loose = true;
        }
        members.assign(folders.begin(), folders.end());
        // Only files without a folder around them are left, so the container as a whole is one
        // diskette, "/", a name readFolder understands.
        if (members.empty() && loose) members.push_back(shown.empty() ? "/" : shown);
    }
    if (members.empty()) {
        error = describe_ + ": holds no diskette image and no files";
        return false;
    }
    std::sort(members.begin(), members.end(), naturalLess);
    return true;
}

std::string Container::listing() const {
    std::vector<std::string> names;
    std::string why;
    // diskettes is not const because it may have to scan; after a finished scan it only reads. Its
    // error goes to a local string, so the caller's message is not disturbed.
    if (!const_cast<Container*>(this)->diskettes(names, why) || names.empty())
        return "it holds no diskettes";
    constexpr size_t kShown = 12;
    std::string out = "its diskettes are ";
    for (size_t i = 0; i < names.size() && i < kShown; ++i)
        out += (i ? ", " : "") + names[i];
    // Of 15 names the first 12 are shown, followed by "and 3 more".
    if (names.size() > kShown) out += " and " + std::to_string(names.size() - kShown) + " more";
    return out;
}

// Turns a name as typed into the member's own path. An exact file match wins; otherwise case is
// ignored and folders count too, and these come back with a closing slash. More than one match is
// an error that lists them, not a silent choice.
bool Container::resolve(const std::string& name, std::string& member, std::string& error) {
    member.clear();
    std::vector<std::string> wanted;
    bool valid = memberComponents(name, wanted);
    // Scanning comes before the name is judged, so a damaged container is reported as damaged even
    // when the name is bad too.
    if (!scan(error)) return false;
    auto none = [&]() {
        error = describe_ + ": no member " + name + "; " + listing();
        return false;
    };
    if (!valid) return none();
    if (find(wanted)) {
        member = joined(wanted);
        return true;
    }
    // Every file and folder whose path, or its path inside the folders looked through, is the
    // name in another case.
    const std::string up = upperAscii(joined(wanted));
    const std::vector<std::string> prefix = wrapper();
    std::set<std::string> found;
    // Tries each leading piece of the path, counted from `from`, and stores the match with its
    // full path. With G looked through, "d1" meets "D1" in G/D1/A and gives "G/D1/". The set keeps
    // one entry however many members share that folder.
    auto consider = [&](const std::vector<std::string>& parts, size_t from) {
        for (size_t n = from + 1; n <= parts.size(); ++n) {
            std::string path = joined({parts.begin() + static_cast<ptrdiff_t>(from),
                                       parts.begin() + static_cast<ptrdiff_t>(n)});
            if (upperAscii(path) != up) continue;
            std::string whole = joined({parts.begin(), parts.begin() + static_cast<ptrdiff_t>(n)});
            found.insert(n == parts.size() ? whole : whole + "/");
        }
    };
    for (const Member& m : members_) {
        consider(m.parts, 0);
        if (!prefix.empty() && m.parts.size() > prefix.size() &&
            std::equal(prefix.begin(), prefix.end(), m.parts.begin()))
            consider(m.parts, prefix.size());
    }
    if (found.empty()) return none();
    if (found.size() > 1) {
        error = describe_ + ": " + name + " names " + std::to_string(found.size()) +
                " members that differ only in case:";
        for (const std::string& f : found)
            error += " " + f;
        return false;
    }
    member = *found.begin();
    return true;
}

// Gives the bytes kept by the scan without copying them. `missing` is set only when there is no
// such member, so a caller can tell that from a damaged container or a member that is too large.
bool Container::memberBytes(const std::string& member, uint64_t limit,
                            std::shared_ptr<const std::vector<uint8_t>>& bytes, bool& missing,
                            std::string& error) {
    bytes.reset();
    missing = false;
    std::vector<std::string> wanted;
    if (!memberComponents(member, wanted)) {
        missing = true;
        error = describe_ + ": no member " + member;
        return false;
    }
    if (!scan(error)) return false;
    const Member* m = find(wanted);
    if (!m) {
        missing = true;
        error = describe_ + ": no member " + member;
        return false;
    }
    // Null bytes mean the member was beyond keepLimit at the scan, so it is refused even if this
    // `limit` is higher.
    if (!m->bytes || m->size > limit) {
        error = describe_ + ": " + member + " is larger than " + std::to_string(limit) +
                " bytes, more than the drive can hold";
        return false;
    }
    bytes = m->bytes;
    return true;
}

bool Container::readMember(const std::string& member, uint64_t limit, std::vector<uint8_t>& bytes,
                           bool& missing, std::string& error) {
    bytes.clear();
    std::shared_ptr<const std::vector<uint8_t>> shared;
    if (!memberBytes(member, limit, shared, missing, error)) return false;
    // A copy, so the caller may change it without touching the bytes the container keeps.
    bytes = *shared;
    return true;
}

// Gathers all files below a folder, at any depth, with paths relative to it in DOS form. On
// failure the list comes back empty, and `missing`, if given, is set only when the folder has no
// files in the container.
bool Container::readFolder(const std::string& folder, std::vector<MemoryFile>& files,
                           std::string& error, bool* missing) {
    files.clear();
    if (missing) *missing = false;
    auto none = [&]() {
        if (missing) *missing = true;
        error = describe_ + ": no folder " + folder;
        return false;
    };
    // An empty prefix stands for "/", and every member lies under it.
    std::vector<std::string> prefix;
    if (folder != "/" && !memberComponents(folder, prefix)) return none();
    if (!scan(error)) return false;
    // The folder's members lie together in path order.
    auto begin = std::lower_bound(sorted_.begin(), sorted_.end(), prefix,
                                  [&](size_t i, const auto& p) { return members_[i].parts < p; });
    std::vector<size_t> under;
    for (auto it = begin; it != sorted_.end(); ++it) {
        const auto& parts = members_[*it].parts;
        if (parts.size() < prefix.size() ||
            !std::equal(prefix.begin(), prefix.end(), parts.begin()))
            break;
        if (parts.size() > prefix.size()) under.push_back(*it); // not a file of the folder's name
    }
    // Indices into members_ follow the container's order, so sorting them undoes the path order
    // the search needed.
    std::sort(under.begin(), under.end()); // as the container gives them
    uint64_t total = 0;
    bool found = false;
    for (size_t index : under) {
        const Member& m = members_[index];
        const auto& parts = m.parts;
        // Set before the name is checked, so a folder whose files DOS cannot reach gives an empty
        // list and not "no folder".
        found = true;
        MemoryFile f;
        for (size_t i = prefix.size(); i < parts.size(); ++i) {
            std::string d = dosFormOf(parts[i]);
            if (d.empty()) break;
            f.path.push_back(d);
        }
        if (f.path.size() != parts.size() - prefix.size()) continue; // not reachable from DOS
        if (files.size() >= limits_.folderFiles) {
            files.clear();
            error = describe_ + ": " + folder + " holds more than " +
                    std::to_string(limits_.folderFiles) + " files";
            return false;
        }
        // `total` never passes folderBytes, so the subtraction cannot wrap, while adding the sizes
        // could overflow. With a bound of 100 and 90 taken, a file of 20 is refused because only
        // 10 are left.
        if (!m.bytes || m.size > limits_.folderBytes - total) {
            files.clear();
            error = describe_ + ": the files of " + folder + " are larger than " +
                    std::to_string(limits_.folderBytes) + " bytes";
            return false;
        }
        total += m.size;
        // Shares the scan's bytes, so reading the same folder again does not hold the files twice.
        f.bytes = m.bytes;
        f.readOnly = m.readOnly;
        files.push_back(std::move(f));
    }
    if (!found) return none();
    return true;
}

} // namespace kz
