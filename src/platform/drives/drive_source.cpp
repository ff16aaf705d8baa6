#include "platform/drives/drive_source.h"

#include <filesystem>
#include <string_view>
#include <system_error>

#include "platform/drives/container.h"

namespace kz {

namespace fs = std::filesystem;

namespace {

using Access = DriveReference::Access;

// Parts a container's path from a member's name in the references expandDriveSource gives: no
// path typed on a command line holds a NUL, so no host file name can be mistaken for it. The
// slash after it keeps the member's own name last, where a path's file name is.
constexpr std::string_view kMemberMark("\0/", 2);

bool existsAsGiven(const std::string& path) {
    std::error_code ec;
    return !path.empty() && fs::exists(fs::path(path), ec);
}

bool isRegularFile(const std::string& path) {
    std::error_code ec;
    return !path.empty() && fs::is_regular_file(fs::path(path), ec);
}

} // namespace

bool parseDriveSource(const std::string& source, DriveReference& ref, std::string& error) {
    ref = DriveReference{};
    if (size_t mark = source.find(kMemberMark); mark != std::string::npos) {
        ref.path = source.substr(0, mark);
        ref.member = source.substr(mark + kMemberMark.size());
        if (isRegularFile(ref.path) && !ref.member.empty()) return true;
        error = "folder or disk image not found: " + printableSource(source);
        return false;
    }
    // The longest archive that `text` names up to one of its colons, with the rest a member
    // inside it: "x:set.tar:DISK2" is DISK2 in "x:set.tar" when that file exists.
    auto split = [&](const std::string& text, std::string& file, std::string& member) {
        for (size_t colon = text.rfind(':'); colon != std::string::npos && colon > 0;
             colon = text.rfind(':', colon - 1)) {
            if (colon + 1 == text.size() || !isRegularFile(text.substr(0, colon)) ||
                !Container::fromFile(text.substr(0, colon))->startsAsArchive())
                continue;
            file = text.substr(0, colon);
            member = text.substr(colon + 1);
            return true;
        }
        return false;
    };
    std::string file, member;
    auto whole = [&](const std::string& text) {
        if (split(text, file, member)) {
            error = printableSource(source) + ": ambiguous: names a host file and also " + member +
                    " inside " + file;
            return false;
        }
        ref.path = text;
        return true;
    };
    if (existsAsGiven(source)) return whole(source);
    std::string rest = source;
    if (rest.size() > 3 && rest[rest.size() - 3] == ':') {
        std::string suffix = rest.substr(rest.size() - 2);
        if (suffix == "rw" || suffix == "ro") {
            ref.access = suffix == "rw" ? Access::readWrite : Access::readOnly;
            rest.resize(rest.size() - 3);
        }
    }
    if (existsAsGiven(rest)) return whole(rest);
    // "hd.img@2": a partition of the image, when the name without it is a file.
    if (size_t at = rest.rfind('@');
        at != std::string::npos && at > 0 && at + 1 < rest.size() && rest.size() - at <= 4 &&
        rest.find_first_not_of("0123456789", at + 1) == std::string::npos &&
        isRegularFile(rest.substr(0, at))) {
        ref.partition = std::stoi(rest.substr(at + 1));
        if (ref.partition == 0) {
            error = printableSource(source) + ": partitions are numbered from 1";
            return false;
        }
        return whole(rest.substr(0, at));
    }
    if (split(rest, file, member)) {
        ref.path = file;
        ref.member = member;
        return true;
    }
    error = "folder or disk image not found: " + printableSource(source);
    return false;
}

std::string disketteInContainer(const std::string& container, const std::string& member) {
    return container + std::string(kMemberMark) + member;
}

std::string printableSource(const std::string& source) {
    size_t mark = source.find(kMemberMark);
    if (mark == std::string::npos) return source;
    return source.substr(0, mark) + ":" + source.substr(mark + kMemberMark.size());
}

} // namespace kz
