// qemu-img (Debian's qemu-utils) as a judge of disk images: what it says a file is, and whether
// its check passes.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

#include "fat_image_test.h"

namespace kztest {

inline bool haveQemuImg() {
    return runTool({"qemu-img", "--version"});
}

struct QemuInfo {
    std::string format;
    uint64_t virtualSize = 0;
    nlohmann::json json;
};

// `qemu-img info` of a file, read as `format` (never probed).
inline QemuInfo qemuInfo(const fs::path& image, const std::string& format) {
    TempDir t;
    QemuInfo info;
    EXPECT_TRUE(runTool({"sh", "-c",
                         "qemu-img info -f " + format + " --output=json '" + image.string() +
                             "' >'" + (t / "info.json").string() + "'"}));
    info.json = nlohmann::json::parse(readFile(t / "info.json"), nullptr, false);
    if (!info.json.is_object()) return info;
    info.format = info.json.value("format", "");
    info.virtualSize = info.json.value("virtual-size", uint64_t{0});
    return info;
}

} // namespace kztest
