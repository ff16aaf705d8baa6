// Media for tests: archives written with libarchive (7z, zip, tar, tar.gz, ISO 9660) and
// ImageDisk images written from a raw image, with every kind of sector record on request.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/test_machine.h"

namespace kztest {

struct ArchiveMember {
    enum class Kind { file, folder, symlink, hardlink, fifo };
    std::string name;
    std::string bytes; // a link's target for links
    Kind kind = Kind::file;
};

// "7z", "zip", "tar", "tar.gz", "iso" (ISO 9660 with names of up to 30 characters).
inline ::testing::AssertionResult writeArchive(const fs::path& path, const std::string& kind,
                                               const std::vector<ArchiveMember>& members) {
    archive* a = archive_write_new();
    if (kind == "7z") archive_write_set_format_7zip(a);
    if (kind == "zip") archive_write_set_format_zip(a);
    if (kind == "tar" || kind == "tar.gz") archive_write_set_format_pax_restricted(a);
    if (kind == "tar.gz") archive_write_add_filter_gzip(a);
    if (kind == "iso") {
        archive_write_set_format_iso9660(a);
        archive_write_set_format_option(a, "iso9660", "iso-level", "3");
        archive_write_set_format_option(a, "iso9660", "joliet", nullptr);
        archive_write_set_format_option(a, "iso9660", "rockridge", nullptr);
        archive_write_set_format_option(a, "iso9660", "volume-id", "KZCD");
        archive_write_set_format_option(a, "iso9660", "pad", nullptr);
    }
    if (archive_write_open_filename(a, path.c_str()) != ARCHIVE_OK)
        return ::testing::AssertionFailure() << archive_error_string(a);
    for (const ArchiveMember& m : members) {
        archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, m.name.c_str());
        archive_entry_set_mtime(e, 1700000000, 0);
        switch (m.kind) {
        case ArchiveMember::Kind::file:
            archive_entry_set_filetype(e, AE_IFREG);
            archive_entry_set_perm(e, 0644);
            archive_entry_set_size(e, static_cast<la_int64_t>(m.bytes.size()));
            break;
        case ArchiveMember::Kind::folder:
            archive_entry_set_filetype(e, AE_IFDIR);
            archive_entry_set_perm(e, 0755);
            break;
        case ArchiveMember::Kind::symlink:
            archive_entry_set_filetype(e, AE_IFLNK);
            archive_entry_set_symlink(e, m.bytes.c_str());
            break;
        case ArchiveMember::Kind::hardlink:
            archive_entry_set_filetype(e, AE_IFREG);
            archive_entry_set_hardlink(e, m.bytes.c_str());
            break;
        case ArchiveMember::Kind::fifo: archive_entry_set_filetype(e, AE_IFIFO); break;
        }
        if (archive_write_header(a, e) != ARCHIVE_OK) {
            std::string why = archive_error_string(a);
            archive_entry_free(e);
            archive_write_free(a);
            return ::testing::AssertionFailure() << m.name << ": " << why;
        }
        if (m.kind == ArchiveMember::Kind::file && !m.bytes.empty())
            archive_write_data(a, m.bytes.data(), m.bytes.size());
        archive_entry_free(e);
    }
    bool ok = archive_write_close(a) == ARCHIVE_OK;
    archive_write_free(a);
    if (!ok) return ::testing::AssertionFailure() << "closing " << path;
    return ::testing::AssertionSuccess();
}

// How ImageDisk writes one sector.
enum ImdRecord : uint8_t {
    imdUnavailable = 0,
    imdNormal = 1,
    imdCompressed = 2, // taken only for a sector of one repeated byte
    imdDeleted = 3,
    imdDeletedCompressed = 4,
    imdError = 5,
    imdErrorCompressed = 6,
    imdDeletedError = 7,
    imdDeletedErrorCompressed = 8,
};

struct ImdOptions {
    int cylinders = 80, heads = 2, sectors = 18, sizeCode = 2; // 1.44 MB
    bool interleave = false;    // sector numbers recorded 1, 3, 5, ..., 2, 4, ...
    bool cylinderMap = false;   // write the optional cylinder and head maps
    bool variableSizes = false; // sizes as a 16-bit table (size code 0xFF)
    bool compress = true;       // records of one repeated byte compressed
    // Records other than normal/compressed, by absolute sector index (cylinder, head, sector).
    std::map<size_t, ImdRecord> records;
    // Sectors their track does not record at all (neither number nor record), by index.
    std::set<size_t> omitted;
};

// An ImageDisk image of a raw image, with a comment that holds line breaks.
inline std::string writeImd(const std::string& raw, const ImdOptions& o = {}) {
    std::string out = "IMD 1.18: 23/12/2026 12:00:00\r\nTest diskette\r\n\x1A";
    const size_t size = 128u << o.sizeCode;
    for (int c = 0; c < o.cylinders; ++c)
        for (int h = 0; h < o.heads; ++h) {
            std::vector<int> order;
            for (int s = 0; s < o.sectors; s += o.interleave ? 2 : 1)
                order.push_back(s);
            if (o.interleave)
                for (int s = 1; s < o.sectors; s += 2)
                    order.push_back(s);
            std::erase_if(order, [&](int s) {
                return o.omitted.count((static_cast<size_t>(c) * o.heads + h) * o.sectors + s) > 0;
            });
            out += '\x03'; // 250 kbps MFM
            out += static_cast<char>(c);
            out += static_cast<char>(h | (o.cylinderMap ? 0xC0 : 0));
            out += static_cast<char>(order.size());
            out += static_cast<char>(o.variableSizes ? 0xFF : o.sizeCode);
            for (int s : order)
                out += static_cast<char>(s + 1);
            if (o.cylinderMap) {
                for (size_t i = 0; i < order.size(); ++i)
                    out += static_cast<char>(c);
                for (size_t i = 0; i < order.size(); ++i)
                    out += static_cast<char>(h);
            }
            if (o.variableSizes)
                for (size_t i = 0; i < order.size(); ++i)
                    out +=
                        std::string{static_cast<char>(size & 0xFF), static_cast<char>(size >> 8)};
            for (int s : order) {
                size_t index = (static_cast<size_t>(c) * o.heads + h) * o.sectors + s;
                std::string data = raw.substr(index * size, size);
                data.resize(size, '\0');
                bool uniform = data.find_first_not_of(data[0]) == std::string::npos;
                auto it = o.records.find(index);
                ImdRecord kind = it != o.records.end()
                                     ? it->second
                                     : (uniform && o.compress ? imdCompressed : imdNormal);
                out += static_cast<char>(kind);
                if (kind == imdUnavailable) continue;
                bool compressed = kind == imdCompressed || kind == imdDeletedCompressed ||
                                  kind == imdErrorCompressed || kind == imdDeletedErrorCompressed;
                out += compressed ? data.substr(0, 1) : data;
            }
        }
    return out;
}

} // namespace kztest
