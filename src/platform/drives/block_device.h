// The bytes of a medium that holds a file system: a raw image file on the host, a decoded
// ImageDisk image, a diskette image read out of a container. File systems (FAT, ISO 9660) are
// read and written through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/drives/drive.h"

namespace kz {

class BlockDevice {
  public:
    virtual ~BlockDevice() = default;

    // The host file (or "container:member") for messages.
    virtual std::string describe() const = 0;
    // Equal for two devices over the same stored medium (device and inode of the host file,
    // plus the member name inside a container).
    virtual std::string identity() const = 0;
    virtual uint64_t size() const = 0;
    virtual bool writable() const { return false; }

    // Exactly `count` bytes at `offset`; 30 (read fault) when any of them cannot be had: beyond
    // the end, or in a sector the medium marks unreadable.
    virtual uint16_t read(uint64_t offset, void* buffer, size_t count) = 0;
    // 19 (write-protect) on a read-only medium. A medium that can grow (a host file) takes
    // writes past its end.
    virtual uint16_t write(uint64_t /*offset*/, const void* /*buffer*/, size_t /*count*/) {
        return dosWriteProtected;
    }
    // Called before each change of the file system, so that nothing read from another version
    // of the medium is judged or written: 5 when another program changed it since it was
    // opened (or last flushed).
    virtual uint16_t beginChanges() { return dosOk; }
    // Makes the writes so far durable.
    virtual uint16_t flush() { return dosOk; }
    // The host cause of the last failure ("Permission denied"), cleared by taking it; empty
    // when there is nothing to tell.
    virtual std::string takeFailure() { return {}; }
};

} // namespace kz
