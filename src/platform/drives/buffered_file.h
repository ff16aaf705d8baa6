// An open file that gathers small writes into large ones and serves small reads from large
// ones, for the DOS services: the program writes in 4 KB blocks and reads in 2 KB pieces, and
// each of those would otherwise be a host call of its own.
//
// Every result stays what the file beneath would have given: the same sizes, the same bytes,
// the same short write where the medium fills. A write is gathered only into room the medium
// has set aside for it (DriveFile::reserve), so that writing it out later cannot find the
// medium full; where the medium cannot promise room, writes go straight through. Gathered
// bytes reach the file when its handle reads, closes, settles (before key waits, when the
// program may end or a test may look) or flushes (before any name is resolved).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/drives/drive.h"

namespace kz {

struct BufferSizes {
    uint32_t write = 256 * 1024;      // bytes gathered before they are written out
    uint32_t read = 64 * 1024;        // bytes read ahead
    uint32_t directAfter = 32 * 1024; // writes go straight through until a handle wrote this
};

class BufferedFile : public DriveFile {
  public:
    explicit BufferedFile(std::unique_ptr<DriveFile> inner, BufferSizes sizes = {});
    ~BufferedFile() override;

    uint64_t size() const override;
    uint16_t read(uint64_t offset, void* buffer, uint32_t count, uint32_t& got) override;
    uint16_t write(uint64_t offset, const void* buffer, uint32_t count, uint32_t& written) override;
    // Writes out what is gathered, gives back unused room and closes the file beneath; a
    // failure to write out is this close's error.
    uint16_t close() override;

    // Gathered bytes reach the file. A failure is told by the handle's next write and by its
    // close: the bytes were already reported written.
    void flush();
    // Flushes, gives back room set aside beyond the end, and forgets what was read ahead and
    // the size: afterwards the host file is exactly what DOS wrote, and changes made to it from
    // outside are seen.
    void settle();
    // Another handle has the same file open: settles, and from now on every call goes straight
    // to the file beneath, so that each handle sees what the other wrote.
    void passThrough();

  private:
    uint16_t writeOut(); // the gathered bytes, at once; dosOk or the failure kept
    bool roomFor(uint64_t offset, uint32_t count);
    void giveBackRoom();
    uint16_t writeThrough(uint64_t offset, const void* buffer, uint32_t count, uint32_t& written);
    uint16_t failure(uint32_t& written) const;

    std::unique_ptr<DriveFile> inner_;
    BufferSizes sizes_;
    bool direct_ = false;
    bool closed_ = false;
    bool noReserve_ = false; // the medium cannot set room aside
    // A write-out that failed after its bytes were reported written: dosDiskFull when it was
    // short, else the file's error. Every later write and the close report it.
    uint16_t failed_ = dosOk;

    mutable bool sizeKnown_ = false;
    mutable uint64_t size_ = 0; // the size DOS sees: the file's plus what is gathered
    uint64_t accepted_ = 0;     // bytes this handle wrote, to know when gathering pays

    std::vector<uint8_t> gathered_;
    uint64_t gatherStart_ = 0;
    uint32_t gatherLength_ = 0;
    uint64_t roomStart_ = 0, roomEnd_ = 0; // the last room set aside
    uint64_t roomHigh_ = 0;                // the highest end ever set aside since given back

    std::vector<uint8_t> ahead_;
    uint64_t aheadStart_ = 0;
    uint32_t aheadLength_ = 0;
};

// Room for a host file, for the host folder's files: fallocate that keeps the size, refused
// beyond the process's file size limit; room beyond the end given back up to `end`.
DriveFile::Room reserveHostRoom(int fd, uint64_t offset, uint64_t length);
void releaseHostRoom(int fd, uint64_t end);

} // namespace kz
