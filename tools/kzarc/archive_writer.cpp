#include "archive_writer.h"

#include <cstring>
#include <fstream>
#include <limits>

#include "archive/archive_format.h"
#include "pklib.h"

namespace kz {
namespace {

void putLittleEndian32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

bool dosNameChar(unsigned char c) {
    if (c >= 0x80 || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::strchr("!#$%&'()-@^_`{}~", c) != nullptr && c != 0;
}

std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

char lastSeriesChar(char series) {
    return series == '1' ? '9' : 'Z';
}

} // namespace

bool isDosFileName(const std::string& name) {
    const std::string n = upper(name);
    const size_t dot = n.find('.');
    const std::string base = n.substr(0, dot);
    const std::string ext = dot == std::string::npos ? "" : n.substr(dot + 1);
    if (base.empty() || base.size() > 8 || ext.size() > 3) return false;
    if (dot != std::string::npos && ext.empty()) return false;
    for (char c : base + ext)
        if (!dosNameChar(static_cast<unsigned char>(c))) return false;
    return true;
}

bool buildArchiveStream(const std::vector<ArchiveMember>& members, const ArchiveOptions& options,
                        std::vector<uint8_t>& stream, std::string& error) {
    if (members.empty()) {
        error = "an archive needs at least one member";
        return false;
    }
    if (options.dictionarySize != 1024 && options.dictionarySize != 2048 &&
        options.dictionarySize != 4096) {
        error = "the dictionary size must be 1024, 2048 or 4096";
        return false;
    }
    stream.assign(archiveHeaderSize, 0);
    std::vector<uint8_t> packed;
    for (size_t i = 0; i < members.size(); ++i) {
        const ArchiveMember& m = members[i];
        if (options.progress) options.progress(i, m);
        if (!isDosFileName(m.name)) {
            error = "'" + m.name + "' is not a DOS file name (up to 8 characters, a dot, 3 more)";
            return false;
        }
        if (m.data.size() > std::numeric_limits<int32_t>::max()) {
            error = m.name + " is too large for an archive member";
            return false;
        }
        if (storm::implodeBuffer(m.data.data(), m.data.size(), options.codedLiterals,
                                 options.dictionarySize, packed) != 0) {
            error = "StormLib could not pack " + m.name;
            return false;
        }
        // An empty file packs into 4 bytes, but explode refuses a first read of fewer than
        // 5: pad, the bytes after the end code come in that same read and are ignored.
        if (packed.size() < 5) packed.resize(5, 0);

        MemberHeader h{};
        const std::string name = upper(m.name);
        std::memcpy(h.name, name.data(), name.size());
        putLittleEndian32(h.unused, static_cast<uint32_t>(m.data.size()));
        putLittleEndian32(h.packedSize, static_cast<uint32_t>(packed.size()));
        const auto* hb = reinterpret_cast<const uint8_t*>(&h);
        stream.insert(stream.end(), hb, hb + memberHeaderSize);
        stream.insert(stream.end(), packed.begin(), packed.end());
        if (stream.size() > std::numeric_limits<int32_t>::max()) {
            error = "the archive would pass 2 GB";
            return false;
        }
    }
    putLittleEndian32(stream.data(), static_cast<uint32_t>(stream.size()));
    return true;
}

bool writeVolumes(const std::filesystem::path& dir, const std::vector<uint8_t>& stream, char series,
                  const std::vector<uint64_t>& leadingSizes, uint64_t volumeSize,
                  std::vector<std::filesystem::path>& written, std::string& error) {
    if (series != '1' && series != 'A') {
        error = "the series starts with '1' or 'A'";
        return false;
    }
    const char other = series == '1' ? 'A' : '1';
    const auto otherFirst = dir / (std::string("KZ") + other + ".PRG");
    if (std::filesystem::exists(otherFirst)) {
        error = otherFirst.string() + " of the other series is in the way (the reader would " +
                "pick the series by it); remove it first";
        return false;
    }
    uint64_t pos = 0;
    char c = series;
    for (size_t v = 0; pos < stream.size() || v < leadingSizes.size(); ++v, ++c) {
        if (c > lastSeriesChar(series)) {
            error = "the archive needs more volumes than the series has names (" +
                    std::string(series == '1' ? "9" : "26") + "); use larger volumes";
            return false;
        }
        const uint64_t left = stream.size() - pos;
        uint64_t size = v < leadingSizes.size() ? leadingSizes[v]
                        : volumeSize == 0       ? left
                                                : volumeSize;
        if (size > left) size = left;
        const auto path = dir / (std::string("KZ") + c + ".PRG");
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(stream.data() + pos),
                  static_cast<std::streamsize>(size));
        out.close();
        if (!out) {
            error = "cannot write " + path.string();
            return false;
        }
        written.push_back(path);
        pos += size;
    }
    return true;
}

bool writeArchive(const std::filesystem::path& dir, const std::vector<ArchiveMember>& members,
                  const ArchiveOptions& options, std::vector<std::filesystem::path>& written,
                  std::string& error) {
    std::vector<uint8_t> stream;
    if (!buildArchiveStream(members, options, stream, error)) return false;
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        error = "cannot create " + dir.string() + ": " + ec.message();
        return false;
    }
    return writeVolumes(dir, stream, options.series, {}, options.volumeSize, written, error);
}

} // namespace kz
