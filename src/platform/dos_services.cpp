/*
 * Turns DOS-style calls into operations on the Drive objects held in 26 slots, and keeps the
 * handle table, positions, current directories and free-space counters between calls. A name
 * passes through nameOf, which flushes the open files first, and then goes to the slot's drive as
 * path components; find adds a lookup where the caller must know what is already there. A handle
 * indexes files_, whose entry carries its own buffered file, drive reference and position, so
 * reads and writes need no name. Drive results pass through noted, which keeps the host cause for
 * later and hands the error number back. Gathered bytes must be settled before a drive is
 * committed, or the commit would miss them.
 */
#include "platform/dos_services.h"

#include <algorithm>
#include <system_error>

#include "platform/dos_name.h"
#include "platform/drives/medium_chain.h"

namespace kz {

namespace fs = std::filesystem;

namespace {

// DOS allows twenty handles per program, five of which the standard devices hold.
constexpr uint16_t kFirstHandle = 5;
// An exclusive bound: handles run from 5 to 19, and 20 itself serves as the "none free" answer of
// freeHandle.
constexpr uint16_t kHandleLimit = 20;

} // namespace

// The table gets its full size at once, so a handle is directly an index and entries never move.
// Entries 0 to 4 stay unused.
DosServices::DosServices() : files_(kHandleLimit) {}

DosServices::~DosServices() {
    // The size test matters for an object that was moved from: its vector is empty, so there is
    // nothing to index. Its drive pointers are null as well, which makes the commit below pass
    // over every slot.
    for (uint16_t h = kFirstHandle; h < kHandleLimit; ++h)
        if (files_.size() > h && files_[h].used) close(h);
    // Comes after the closes, because closing writes out gathered bytes that the drives then have
    // to commit.
    commitAll();
}

// A non-null result says only that the letter is valid; the slot's drive may still be empty, so
// callers check it unless a name has already been resolved onto that slot.
DosServices::DriveSlot* DosServices::slotFor(char letter) {
    const int i = driveIndex(letter);
    return i < 0 ? nullptr : &drives_[i];
}

const DosServices::DriveSlot* DosServices::slotFor(char letter) const {
    return const_cast<DosServices*>(this)->slotFor(letter);
}

// Takes the drive's problem even when `err` is dosOk, but records an entry only for an error that
// has a reason. `dosPath` comes without the drive, since the letter and colon are put in front
// here: 'C' and "\KZ\ROMAN.KZF" give "C:\KZ\ROMAN.KZF".
uint16_t DosServices::noted(uint16_t err, Drive& drive, char letter, const std::string& dosPath) {
    HostProblem p = drive.takeProblem();
    // A change refused by a write-protected medium: the DOS number alone would not say why.
    if ((err == dosWriteProtected || err == dosAccessDenied) && p.reason.empty() &&
        !drive.writeProtection().empty())
        p = HostProblem{drive.describe(), drive.writeProtection()};
    if (err != dosOk && !p.reason.empty())
        failures_.push_back(HostFailure{std::string(1, letter) + ":" + dosPath,
                                        std::move(p.hostPath), std::move(p.reason), err});
    return err;
}

// A failed commit of the leaving drive is recorded but does not stop the exchange. The slot's
// free-space limit stays in force for the new drive, and files still open on the old one keep it
// alive through their own reference.
uint16_t DosServices::install(char letter, std::shared_ptr<Drive> drive) {
    DriveSlot* d = slotFor(letter);
    if (!d) return dosInvalidDrive;
    // Must precede the commit, so that bytes still gathered in open files reach the leaving drive
    // first.
    settleFiles();
    if (d->drive) noted(d->drive->commit(), *d->drive, upperAscii(letter), "\\");
    d->drive = std::move(drive);
    d->cwd.assign(1, '\\');
    return dosOk;
}

uint16_t DosServices::mapDrive(char letter, const fs::path& source) {
    if (!slotFor(letter)) return dosInvalidDrive;
    std::string why;
    std::shared_ptr<Drive> drive = openDriveSource(source.string(), upperAscii(letter), why);
    if (!drive) return dosPathNotFound;
    return install(letter, std::move(drive));
}

uint16_t DosServices::mapDrive(char letter, std::shared_ptr<Drive> drive) {
    if (!drive) return dosInvalidDrive;
    return install(letter, std::move(drive));
}

std::shared_ptr<Drive> DosServices::drive(char letter) const {
    const DriveSlot* d = slotFor(letter);
    return d ? d->drive : nullptr;
}

bool DosServices::driveMapped(char letter) const {
    const DriveSlot* d = slotFor(letter);
    return d && d->drive;
}

// Empty both for an unmapped letter and for a drive that is not a host folder.
fs::path DosServices::driveRoot(char letter) const {
    const DriveSlot* d = slotFor(letter);
    if (!d || !d->drive) return {};
    return d->drive->hostFolder().value_or(fs::path{});
}

void DosServices::setFreeSpace(char letter, uint64_t bytes) {
    if (DriveSlot* d = slotFor(letter)) d->freeBytes = bytes;
}

uint16_t DosServices::resolve(std::string_view name, ResolvedName& out) const {
    if (uint16_t err = find(name, out)) return err;
    // The slot and its drive can be used unchecked: find succeeds only for a name on a mapped
    // drive.
    out.host = slotFor(out.drive)->drive->hostPathOf(out.parts);
    return dosOk;
}

bool DosServices::nameOf(std::string_view name, DosName& out) const {
    // Whatever the name designates is seen as written so far, also by the drive itself.
    for (const OpenFile& f : files_)
        if (f.used) f.file->flush();
    // Answering nullptr for an empty slot makes the resolution fail, so after a true result
    // callers may dereference the slot's drive without testing it.
    auto cwdOf = [this](char letter) -> const std::string* {
        const DriveSlot* d = slotFor(letter);
        return d && d->drive ? &d->cwd : nullptr;
    };
    return resolveDosName(name, static_cast<char>('A' + current_), cwdOf, out);
}

// A missing final component still returns dosOk, with `exists` false and `size` 0; callers that
// need the file test `exists` themselves. The const_cast is there because a failed lookup may add
// to the failure list.
uint16_t DosServices::find(std::string_view name, ResolvedName& out) const {
    out = ResolvedName{};
    DosName n;
    if (!nameOf(name, n)) return dosPathNotFound;
    Drive& drive = *slotFor(n.drive)->drive;
    out.drive = n.drive;
    out.dosPath = n.dosPath;
    DriveNode node;
    if (uint16_t err = const_cast<DosServices*>(this)->noted(drive.lookup(n.parts, node), drive,
                                                             n.drive, n.dosPath))
        return err;
    out.exists = node.exists;
    out.isDirectory = node.exists && node.directory;
    out.size = node.exists && !node.directory ? node.size : 0;
    out.parts = std::move(n.parts);
    return dosOk;
}

// Handles are reused from the bottom: with 5 and 7 open the next one is 6.
uint16_t DosServices::freeHandle() const {
    uint16_t h = kFirstHandle;
    while (h < kHandleLimit && files_[h].used)
        ++h;
    return h;
}

DosServices::OpenFile* DosServices::fileFor(uint16_t handle) {
    // Handles 0 to 4 are refused here, which also makes the initial lastWriter_ of 0 mean "no
    // writer yet".
    if (handle < kFirstHandle || handle >= kHandleLimit) return nullptr;
    OpenFile& f = files_[handle];
    return f.used ? &f : nullptr;
}

const DosServices::OpenFile* DosServices::fileFor(uint16_t handle) const {
    return const_cast<DosServices*>(this)->fileFor(handle);
}

// A free handle is looked for first, but with a full table the name's own errors still win: a bad
// path, a missing file or a directory is reported before dosTooManyOpenFiles. `handle` is set only
// on success.
uint16_t DosServices::open(std::string_view name, OpenMode mode, uint16_t& handle) {
    const uint16_t h = freeHandle();
    if (h == kHandleLimit) {
        // Only a file that is there runs out of handles.
        ResolvedName r;
        if (uint16_t err = find(name, r)) return err;
        if (!r.exists) return dosFileNotFound;
        return r.isDirectory ? dosAccessDenied : dosTooManyOpenFiles;
    }
    // The drive finds the file once: a missing one is its 2, a directory its 5.
    DosName n;
    if (!nameOf(name, n)) return dosPathNotFound;
    DriveSlot& d = *slotFor(n.drive);
    std::unique_ptr<DriveFile> file;
    if (uint16_t err = noted(d.drive->open(n.parts, mode, file), *d.drive, n.drive, n.dosPath))
        return err;
    adopt(h, std::move(file), d, n.drive, mode, n);
    handle = h;
    return dosOk;
}

void DosServices::adopt(uint16_t handle, std::unique_ptr<DriveFile> file, DriveSlot& slot,
                        char letter, OpenMode mode, const DosName& name) {
    // The open file's own identity is preferred and the drive is asked by path only when it has
    // none. If both are empty, sharing cannot be detected and the file stays buffered.
    std::string identity = file->identity();
    if (identity.empty()) identity = slot.drive->fileIdentity(name.parts);
    OpenFile& f = files_[handle];
    f = OpenFile{
        true, std::make_unique<BufferedFile>(std::move(file)), slot.drive,         letter, mode,
        0,    std::string(1, letter) + ":" + name.dosPath,     std::move(identity)};
    if (f.identity.empty()) return;
    for (OpenFile& other : files_)
        if (&other != &f && other.used && other.identity == f.identity) {
            // passThrough settles before it switches, so bytes gathered on the other handle reach
            // the drive before the new handle reads anything.
            other.file->passThrough();
            f.file->passThrough();
        }
}

uint16_t DosServices::create(std::string_view name, uint16_t& handle) {
    ResolvedName r;
    // The lookup has to come before the drive's create, because `r.size` must be the size of the
    // file about to be replaced.
    if (uint16_t err = find(name, r)) return err;
    if (r.parts.empty() || r.isDirectory) return dosAccessDenied;
    const uint16_t h = freeHandle();
    if (h == kHandleLimit) return dosTooManyOpenFiles;
    DriveSlot& d = *slotFor(r.drive);
    std::unique_ptr<DriveFile> file;
    if (uint16_t err = noted(d.drive->create(r.parts, file), *d.drive, r.drive, r.dosPath))
        return err;
    // The replaced file's bytes count as free again: with 1000 free and an old file of 300, the
    // counter becomes 1300. For a new name `r.size` is 0.
    if (d.freeBytes) *d.freeBytes += r.size;
    adopt(h, std::move(file), d, r.drive, OpenMode::readWrite,
          DosName{r.drive, r.parts, r.dosPath});
    handle = h;
    return dosOk;
}

uint16_t DosServices::read(uint16_t handle, void* buffer, uint32_t count, uint32_t& got) {
    got = 0;
    OpenFile* f = fileFor(handle);
    if (!f) return dosInvalidHandle;
    if (f->mode == OpenMode::write) return dosAccessDenied;
    uint16_t err = f->file->read(f->position, buffer, count, got);
    // The position moves by what was delivered, even when the read also returns an error.
    f->position += got;
    // substr(2) drops the "C:" from the stored name, since noted puts the letter in front again.
    return noted(err, *f->drive, f->letter, f->dosName.substr(2));
}

uint16_t DosServices::write(uint16_t handle, const void* buffer, uint32_t count,
                            uint32_t& written) {
    written = 0;
    OpenFile* f = fileFor(handle);
    if (!f) return dosInvalidHandle;
    if (f->mode == OpenMode::read) return dosAccessDenied;
    // Room set aside for one file must not fill the disk sooner for another.
    if (lastWriter_ != handle) {
        // Settling gives back the reserved room of the previous writer. If that handle has been
        // closed since, fileFor returns nullptr and nothing is done.
        if (OpenFile* other = fileFor(lastWriter_)) other->file->settle();
        lastWriter_ = handle;
    }
    DriveSlot& d = drives_[f->letter - 'A'];
    // Only the slot's present drive is limited by `--free`; a file of a diskette taken out
    // meanwhile writes to its own medium.
    std::optional<uint64_t>* free = d.drive == f->drive && d.freeBytes ? &d.freeBytes : nullptr;
    // Taken before the write, because both the limit and the growth are measured from the old end;
    // it includes bytes still gathered in the buffer.
    uint64_t size = f->file->size();
    uint32_t allowed = count;
    // Example: size 100, free 50, position 120, count 40. The limit is 150, so 30 bytes are
    // allowed; the new end is 150, and the growth of 50, gap included, brings the free space to 0.
    // An overwrite that ends within the old size skips the limit.
    if (free && f->position + count > size) {
        // The file may grow up to `size + free`; a gap before the position counts as growth.
        uint64_t limit = size + **free;
        // The comparison comes first because `limit - position` is unsigned and would wrap for a
        // position beyond the limit.
        allowed = f->position >= limit
                      ? 0
                      : static_cast<uint32_t>(std::min<uint64_t>(count, limit - f->position));
    }
    uint16_t err = f->file->write(f->position, buffer, allowed, written);
    // Only bytes written grow the file: a refused write past the end leaves the space.
    uint64_t newEnd = f->position + written;
    // The inner min keeps the unsigned counter from wrapping below zero.
    if (free && written > 0 && newEnd > size) **free -= std::min<uint64_t>(**free, newEnd - size);
    f->position += written;
    // A short write is a full disk to the program; where the host said why, that is kept.
    if (err == dosOk && written < allowed) {
        // `written` is compared with `allowed`, not `count`, so a write shortened only by the
        // free-space limit is not recorded as a host failure. The error goes to noted alone; the
        // caller gets dosOk and sees the short count.
        noted(dosDiskFull, *f->drive, f->letter, f->dosName.substr(2));
        return dosOk;
    }
    return noted(err, *f->drive, f->letter, f->dosName.substr(2));
}

uint16_t DosServices::seek(uint16_t handle, uint32_t position) {
    OpenFile* f = fileFor(handle);
    if (!f) return dosInvalidHandle;
    // Any position is accepted, also one past the end: reads and the size are unaffected until a
    // write there extends the file.
    f->position = position;
    return dosOk;
}

uint16_t DosServices::tell(uint16_t handle, uint32_t& position) const {
    const OpenFile* f = fileFor(handle);
    if (!f) return dosInvalidHandle;
    // Positions are kept in 64 bits and can pass what the caller's 32 bits hold, so the answer
    // stops at UINT32_MAX instead of wrapping.
    position = static_cast<uint32_t>(std::min<uint64_t>(f->position, UINT32_MAX));
    return dosOk;
}

uint16_t DosServices::fileSize(uint16_t handle, uint32_t& size) const {
    const OpenFile* f = fileFor(handle);
    if (!f) return dosInvalidHandle;
    size = static_cast<uint32_t>(std::min<uint64_t>(f->file->size(), UINT32_MAX));
    return dosOk;
}

bool DosServices::atEnd(uint16_t handle) const {
    const OpenFile* f = fileFor(handle);
    // An invalid handle counts as being at the end, so a loop that reads until the end stops.
    if (!f) return true;
    return f->position >= f->file->size();
}

uint16_t DosServices::close(uint16_t handle) {
    OpenFile* f = fileFor(handle);
    if (!f) return dosInvalidHandle;
    uint16_t err = f->file->close();
    // Must run before the entry is cleared, as it uses the entry's drive and name.
    noted(err, *f->drive, f->letter, f->dosName.substr(2));
    // The handle becomes free even when the close failed; the error is still returned. Clearing
    // the entry also drops its reference to the drive.
    files_[handle] = OpenFile{};
    return err;
}

uint16_t DosServices::erase(std::string_view name) {
    ResolvedName r;
    if (uint16_t err = find(name, r)) return err;
    if (!r.exists) return dosFileNotFound;
    DriveSlot& d = *slotFor(r.drive);
    if (uint16_t err = noted(d.drive->erase(r.parts), *d.drive, r.drive, r.dosPath)) return err;
    // Uses the size found before the erase, and only once the drive has accepted it.
    if (d.freeBytes) *d.freeBytes += r.size;
    return dosOk;
}

uint16_t DosServices::rename(std::string_view from, std::string_view to) {
    ResolvedName a, b;
    if (uint16_t err = find(from, a)) return err;
    if (!a.exists) return dosFileNotFound;
    if (uint16_t err = find(to, b)) return err;
    if (a.drive != b.drive) return dosNotSameDevice;
    // An existing target is refused rather than replaced, which also covers renaming a file to its
    // own name.
    if (b.exists) return dosAccessDenied;
    DriveSlot& d = *slotFor(a.drive);
    return noted(d.drive->rename(a.parts, b.parts), *d.drive, a.drive, a.dosPath);
}

bool DosServices::sameFile(std::string_view a, std::string_view b) const {
    ResolvedName ra, rb;
    // A non-zero result of find is an error, so a name that does not resolve simply compares as
    // not the same.
    if (find(a, ra) || find(b, rb) || !ra.exists || !rb.exists) return false;
    std::string ia = slotFor(ra.drive)->drive->fileIdentity(ra.parts);
    std::string ib = slotFor(rb.drive)->drive->fileIdentity(rb.parts);
    // Two empty identities prove nothing, so they give false, even for one name passed twice.
    return !ia.empty() && ia == ib;
}

uint16_t DosServices::makeDirectory(std::string_view name) {
    ResolvedName r;
    if (uint16_t err = find(name, r)) return err;
    if (r.exists || r.parts.empty()) return dosAccessDenied;
    DriveSlot& d = *slotFor(r.drive);
    return noted(d.drive->makeDirectory(r.parts), *d.drive, r.drive, r.dosPath);
}

uint16_t DosServices::removeDirectory(std::string_view name) {
    ResolvedName r;
    if (uint16_t err = find(name, r)) return err;
    if (!r.exists) return dosPathNotFound;
    if (r.parts.empty() || !r.isDirectory) return dosAccessDenied;
    DriveSlot& d = *slotFor(r.drive);
    // DOS refuses to remove any drive's current directory.
    for (const DriveSlot& s : drives_)
        if (&s == &d && s.cwd == r.dosPath) return dosAccessDenied;
    return noted(d.drive->removeDirectory(r.parts), *d.drive, r.drive, r.dosPath);
}

uint16_t DosServices::setCurrentDrive(uint8_t drive) {
    if (drive >= 26 || !drives_[drive].drive) return dosInvalidDrive;
    current_ = drive;
    return dosOk;
}

// "D:" alone only switches the drive, while "D:\KZ" switches it and then sets the directory. The
// drive switch comes first and remains when the directory turns out to be missing.
uint16_t DosServices::changeDirectory(std::string_view name) {
    std::string_view rest = name;
    if (name.size() >= 2 && name[1] == ':') {
        char letter = upperAscii(name[0]);
        if (letter < 'A' || letter > 'Z') return dosInvalidDrive;
        if (uint16_t err = setCurrentDrive(static_cast<uint8_t>(letter - 'A'))) return err;
        rest = name.substr(2);
        if (rest.empty()) return dosOk;
    }
    if (rest.empty()) return dosPathNotFound;
    ResolvedName r;
    if (uint16_t err = find(name, r)) return err;
    if (!r.exists || !r.isDirectory) return dosPathNotFound;
    drives_[r.drive - 'A'].cwd = r.dosPath;
    return dosOk;
}

uint8_t DosServices::currentDrive() const {
    return current_;
}

// `drive` counts from 1 here, unlike setCurrentDrive: 3 with the directory "\KZ" gives "C:\KZ". A
// number above 26 falls back to the current drive.
std::string DosServices::currentDirectory(uint8_t drive) const {
    uint8_t index = drive == 0 ? current_ : static_cast<uint8_t>(drive - 1);
    if (index >= 26) index = current_;
    std::string s(1, static_cast<char>('A' + index));
    s += ':';
    s += drives_[index].cwd;
    return s;
}

std::string DosServices::paramStr(int n) const {
    if (n == 0) return programPath_;
    if (n < 0 || n > paramCount()) return {};
    return params_[static_cast<size_t>(n - 1)];
}

// Tries the drives from A upwards, and the first host folder containing the directory decides: if
// its path has no exact DOS form, the result is empty and no later drive is tried.
std::optional<std::string> DosServices::dosFormOf(const fs::path& hostDir) const {
    std::error_code ec;
    fs::path dir = fs::canonical(hostDir, ec);
    if (ec) return std::nullopt;
    for (int i = 0; i < 26; ++i) {
        const DriveSlot& d = drives_[i];
        if (!d.drive) continue;
        std::optional<fs::path> root = d.drive->hostFolder();
        if (!root) continue;
        // This comparison works on the path text alone, so it relies on the drive's folder being
        // in the same canonical form as `dir`. A first component of ".." means the directory lies
        // outside.
        fs::path rel = dir.lexically_relative(*root);
        if (rel.empty() || *rel.begin() == "..") continue;
        std::string dos(1, static_cast<char>('A' + i));
        dos += ":";
        for (const auto& part : rel) {
            if (part == ".") continue;
            std::string comp;
            // Rejects a component that DOS would cut: "verylongname" becomes "VERYLONG", which
            // differs from "VERYLONGNAME" and would name something else.
            if (!dosComponent(part.string(), comp) || comp != upperAscii(part.string()))
                return std::nullopt;
            dos.append("\\").append(comp);
        }
        // For the drive's root the relative path is "." and adds nothing, leaving "C:", which
        // needs the backslash to mean the root.
        if (dos.size() == 2) dos += "\\";
        ResolvedName r;
        // Resolving the result back guards against host names that differ only in case and so
        // share one DOS name: the answer stands only if it leads to the very same directory.
        if (resolve(dos, r) || !r.exists || fs::canonical(r.host, ec) != dir) return std::nullopt;
        return dos;
    }
    return std::nullopt;
}

void DosServices::settleFiles() const {
    for (const OpenFile& f : files_)
        if (f.used) f.file->settle();
}

// One failing drive does not keep the others from being committed. The last error met is returned,
// so a failure on A followed by one on C reports that of C.
uint16_t DosServices::commitAll() {
    settleFiles();
    uint16_t result = dosOk;
    for (int i = 0; i < 26; ++i) {
        DriveSlot& d = drives_[i];
        if (!d.drive) continue;
        if (uint16_t err = noted(d.drive->commit(), *d.drive, static_cast<char>('A' + i), "\\"))
            result = err;
    }
    return result;
}

} // namespace kz
