/*
 * Converts between the raw bytes of a directory entry and the values code works with: names, first
 * clusters, DOS dates and times. toField gives a name the form that newEntry stores and sameName
 * compares with, and fromField turns a stored name back into text. Nothing is kept between calls;
 * the buffers belong to the caller.
 */
#include "platform/drives/fat_dir_entry.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "platform/dos_name.h"

namespace kz::fat {

std::string hexValue(uint32_t v, int digits) {
    static const char hexDigits[] = "0123456789ABCDEF";
    std::string s;
    // Runs at least once, so 0 gives "0h"; with two digits asked for, 6 becomes "06h".
    do {
        s.insert(s.begin(), hexDigits[v & 15]);
        v >>= 4;
    } while (v || static_cast<int>(s.size()) < digits);
    if (s[0] > '9') s.insert(s.begin(), '0');
    return s + "h";
}

std::string trimmed(const uint8_t* p, size_t n) {
    std::string s(reinterpret_cast<const char*>(p), n);
    size_t end = s.find_last_not_of(' ');
    s.resize(end == std::string::npos ? 0 : end + 1);
    return s;
}

bool toField(const std::string& name, uint8_t field[11]) {
    size_t dot = name.find('.');
    std::string base = name.substr(0, dot);
    std::string ext = dot == std::string::npos ? std::string{} : name.substr(dot + 1);
    // A second dot lands in ext, so "A.B.C" is refused, as is a name with nothing before its first
    // dot.
    if (base.empty() || base.size() > 8 || ext.size() > 3 || ext.find('.') != std::string::npos)
        return false;
    std::memset(field, ' ', 11);
    for (size_t i = 0; i < base.size(); ++i)
        field[i] = upperAscii(static_cast<uint8_t>(base[i]));
    for (size_t i = 0; i < ext.size(); ++i)
        field[8 + i] = upperAscii(static_cast<uint8_t>(ext[i]));
    // The field is already overwritten when a control byte makes this return false.
    for (int i = 0; i < 11; ++i)
        if (field[i] < 0x20) return false;
    // After the check: the stand-in is a control byte itself.
    if (field[0] == deleted) field[0] = deletedStandIn;
    return true;
}

std::string fromField(const uint8_t* e) {
    uint8_t f[11];
    for (int i = 0; i < 11; ++i)
        f[i] = upperAscii(e[i]);
    if (f[0] == deletedStandIn) f[0] = deleted;
    std::string base = trimmed(f, 8), ext = trimmed(f + 8, 3);
    if (base.empty()) return {};
    return ext.empty() ? base : base + "." + ext;
}

bool sameName(const uint8_t* e, const uint8_t field[11]) {
    // Only the stored byte is upper-cased, so a lower-case letter in field never matches.
    for (int i = 0; i < 11; ++i)
        if (upperAscii(e[i]) != field[i]) return false;
    return true;
}

void dosNow(uint16_t& date, uint16_t& time) {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    // Seven bits hold the year, up to 1980 + 127 = 2107; 5 March 2024 packs as 44 << 9 | 3 << 5 |
    // 5 = 5865h.
    int year = std::clamp(tm.tm_year + 1900, 1980, 2107);
    date = static_cast<uint16_t>(((year - 1980) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
    time = static_cast<uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
}

void newEntry(uint8_t (&raw)[32], const uint8_t (&field)[11], uint8_t attributes, uint32_t cluster,
              bool fat32) {
    // The size stays 0 until the caller sets it.
    std::memset(raw, 0, 32);
    std::memcpy(raw, field, 11);
    raw[entry::attributes] = attributes;
    uint16_t date = 0, time = 0;
    dosNow(date, time);
    putLe16(raw + entry::createdTime, time);
    putLe16(raw + entry::createdDate, date);
    putLe16(raw + entry::accessDate, date);
    putLe16(raw + entry::writtenTime, time);
    putLe16(raw + entry::writtenDate, date);
    setFirstCluster(raw, cluster, fat32);
}

uint32_t firstCluster(const uint8_t* e, bool fat32) {
    uint32_t low = le16(e + entry::cluster);
    return fat32 ? low | static_cast<uint32_t>(le16(e + entry::clusterHigh)) << 16 : low;
}

void setFirstCluster(uint8_t* e, uint32_t cluster, bool fat32) {
    putLe16(e + entry::cluster, static_cast<uint16_t>(cluster));
    // Without fat32 the high half keeps whatever the entry held.
    if (fat32) putLe16(e + entry::clusterHigh, static_cast<uint16_t>(cluster >> 16));
}

} // namespace kz::fat
