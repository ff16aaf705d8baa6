#include "platform/drives/buffered_file.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kz {

BufferedFile::BufferedFile(std::unique_ptr<DriveFile> inner, BufferSizes sizes)
    : inner_(std::move(inner)), sizes_(sizes) {}

BufferedFile::~BufferedFile() {
    if (closed_) return;
    writeOut();
    giveBackRoom();
}

uint64_t BufferedFile::size() const {
    if (direct_) return inner_->size();
    if (!sizeKnown_) {
        size_ = inner_->size();
        sizeKnown_ = true;
    }
    return size_;
}

uint16_t BufferedFile::failure(uint32_t& written) const {
    // Bytes that found the medium full are a short write, as the medium itself reports one.
    written = 0;
    return failed_ == dosDiskFull ? uint16_t{dosOk} : failed_;
}

uint16_t BufferedFile::writeOut() {
    if (gatherLength_ == 0) return dosOk;
    const uint32_t length = gatherLength_;
    gatherLength_ = 0;
    uint32_t written = 0;
    uint16_t err = inner_->write(gatherStart_, gathered_.data(), length, written);
    if (err == dosOk && written == length) return dosOk;
    failed_ = err != dosOk ? err : uint16_t{dosDiskFull};
    sizeKnown_ = false;
    return failed_;
}

bool BufferedFile::roomFor(uint64_t offset, uint32_t count) {
    if (noReserve_) return false;
    if (offset >= roomStart_ && offset + count <= roomEnd_) return true;
    const uint64_t length = std::max(sizes_.write, count);
    Room room = inner_->reserve(offset, length);
    if (room == Room::reserved) {
        roomStart_ = offset;
        roomEnd_ = offset + length;
        roomHigh_ = std::max(roomHigh_, roomEnd_);
        return true;
    }
    roomStart_ = roomEnd_ = 0;
    if (room == Room::unsupported) {
        noReserve_ = true;
    } else {
        // A medium may keep part of a request it could not grant in full.
        roomHigh_ = std::max(roomHigh_, offset + length);
    }
    return false;
}

void BufferedFile::giveBackRoom() {
    if (roomHigh_ > size()) inner_->releaseRoom(roomHigh_);
    roomHigh_ = 0;
    roomStart_ = roomEnd_ = 0;
}

uint16_t BufferedFile::writeThrough(uint64_t offset, const void* buffer, uint32_t count,
                                    uint32_t& written) {
    uint16_t err = inner_->write(offset, buffer, count, written);
    accepted_ += written;
    if (err != dosOk)
        sizeKnown_ = false;
    else if (sizeKnown_ && written > 0)
        size_ = std::max(size_, offset + written);
    return err;
}

uint16_t BufferedFile::write(uint64_t offset, const void* buffer, uint32_t count,
                             uint32_t& written) {
    written = 0;
    if (failed_ != dosOk) return failure(written);
    if (direct_) return inner_->write(offset, buffer, count, written);
    aheadLength_ = 0;
    size(); // known before anything is gathered: the file's own size stays below what is

    const bool worthGathering =
        count > 0 && count < sizes_.write && accepted_ >= sizes_.directAfter;
    if (worthGathering) {
        const bool continues = offset == gatherStart_ + gatherLength_;
        if (gatherLength_ > 0 && (!continues || gatherLength_ + count > sizes_.write) &&
            writeOut() != dosOk)
            return failure(written);
        if (roomFor(offset, count)) {
            if (gathered_.empty()) gathered_.resize(sizes_.write);
            if (gatherLength_ == 0) gatherStart_ = offset;
            std::memcpy(gathered_.data() + gatherLength_, buffer, count);
            gatherLength_ += count;
            size_ = std::max(size_, offset + count);
            accepted_ += count;
            written = count;
            return dosOk;
        }
    }
    if (writeOut() != dosOk) return failure(written);
    return writeThrough(offset, buffer, count, written);
}

uint16_t BufferedFile::read(uint64_t offset, void* buffer, uint32_t count, uint32_t& got) {
    got = 0;
    if (direct_) return inner_->read(offset, buffer, count, got);
    writeOut(); // a failure is kept for the next write and the close
    if (count == 0 || count >= sizes_.read) return inner_->read(offset, buffer, count, got);

    auto* out = static_cast<uint8_t*>(buffer);
    uint64_t at = offset;
    for (;;) {
        if (aheadLength_ > 0 && at >= aheadStart_ && at < aheadStart_ + aheadLength_) {
            const auto n = static_cast<uint32_t>(
                std::min<uint64_t>(count - got, aheadStart_ + aheadLength_ - at));
            std::memcpy(out + got, ahead_.data() + (at - aheadStart_), n);
            got += n;
            at += n;
            if (got == count) return dosOk;
        }
        if (ahead_.empty()) ahead_.resize(sizes_.read);
        uint32_t filled = 0;
        if (inner_->read(at, ahead_.data(), sizes_.read, filled) != dosOk) {
            // The part asked for may read well where the rest does not (a damaged cluster
            // further on): the request alone decides the result.
            aheadLength_ = 0;
            got = 0;
            return inner_->read(offset, buffer, count, got);
        }
        aheadStart_ = at;
        aheadLength_ = filled;
        if (filled < sizes_.read) { // the end of the file
            const uint32_t n = std::min(count - got, filled);
            std::memcpy(out + got, ahead_.data(), n);
            got += n;
            return dosOk;
        }
    }
}

void BufferedFile::flush() {
    if (!direct_) writeOut();
}

void BufferedFile::settle() {
    if (direct_) return;
    writeOut();
    giveBackRoom();
    aheadLength_ = 0;
    sizeKnown_ = false;
}

void BufferedFile::passThrough() {
    settle();
    direct_ = true;
    gathered_ = {};
    ahead_ = {};
}

uint16_t BufferedFile::close() {
    if (!direct_) {
        writeOut();
        giveBackRoom();
    }
    closed_ = true;
    uint16_t err = inner_->close();
    return failed_ != dosOk ? failed_ : err;
}

DriveFile::Room reserveHostRoom(int fd, uint64_t offset, uint64_t length) {
    // Room granted past the size limit could not be written: the write would fail there.
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        offset + length > limit.rlim_cur)
        return DriveFile::Room::full;
    for (;;) {
        if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                        static_cast<off_t>(length)) == 0)
            return DriveFile::Room::reserved;
        if (errno == EINTR) continue;
        if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG) return DriveFile::Room::full;
        return DriveFile::Room::unsupported;
    }
}

void releaseHostRoom(int fd, uint64_t end) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return;
    const auto size = static_cast<uint64_t>(st.st_size);
    if (end <= size) return;
    // File systems differ in which gives back room beyond the end: a hole punched there, or a
    // truncation to the size the file has.
    ::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, st.st_size,
                static_cast<off_t>(end - size));
    if (::ftruncate(fd, st.st_size) != 0) {
        // Nothing is lost: the room stays set aside until the file is written again.
    }
}

} // namespace kz
