// Images that hold data no file system lists (a second partition, deleted files in free
// clusters, bytes past the volume), a device that notes the sectors written through it, and
// the comparison of every byte outside them.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <set>
#include <string>

#include "demo_diskettes.h"
#include "platform/drives/block_device.h"
#include "platform/drives/fat_image_test.h"

namespace kztest {

// A hard-disk image: a partition table, a FAT volume of `kilobytes` at sector 63 (FAT16 of
// type 6, or with `fatBits` 32 FAT32 of type 0Ch, which needs 33 MB at least) holding files, one of
// them deleted so its bytes lie in free clusters, a second partition (type 83h) of 512 KB and 40 KB
// past both, every byte that no file system claims a pattern. Returns the volume's offset.
inline uint64_t makeHiddenDataImage(const fs::path& image, int kilobytes = 8192, int fatBits = 16) {
    constexpr uint32_t start = 63, second = 1024; // second partition's size in sectors
    const uint32_t sectors = static_cast<uint32_t>(kilobytes) * 2;
    const uint64_t total = (start + sectors + second) * 512ull + 40 * 1024;
    writeFile(image, patternBytes(static_cast<size_t>(total), 77));
    EXPECT_TRUE(
        runTool({"mkfs.fat", "--invariant", "-F", std::to_string(fatBits), "-s", "1",
                 "--offset=" + std::to_string(start), image.string(), std::to_string(kilobytes)}));
    std::string table(66, '\0');
    auto entry = [&](int i, uint8_t type, uint32_t first, uint32_t count) {
        table[16 * i + 4] = static_cast<char>(type);
        for (int b = 0; b < 4; ++b) {
            table[16 * i + 8 + b] = static_cast<char>(first >> (8 * b));
            table[16 * i + 12 + b] = static_cast<char>(count >> (8 * b));
        }
    };
    entry(0, fatBits == 32 ? 0x0C : 0x06, start, sectors);
    entry(1, 0x83, start + sectors, second);
    table[64] = '\x55';
    table[65] = '\xAA';
    patchBytes(image, 446, table);
    const uint64_t offset = start * 512ull;
    EXPECT_TRUE(fillImage(image,
                          {{"AUTOEXEC.BAT", "@ECHO OFF\r\n"},
                           {"GONE.BIN", patternBytes(200000, 3)},
                           {"KEEP/OLD.TXT", "kept"}},
                          offset));
    quietMtools();
    EXPECT_TRUE(
        runTool({"mdel", "-i", image.string() + "@@" + std::to_string(offset), "::GONE.BIN"}));
    return offset;
}

// Passes everything to `inner`, noting each 512-byte sector a write touches.
class RecordingDevice : public kz::BlockDevice {
  public:
    RecordingDevice(std::shared_ptr<kz::BlockDevice> inner, std::set<uint64_t>& written)
        : inner_(std::move(inner)), written_(written) {}
    std::string describe() const override { return inner_->describe(); }
    std::string identity() const override { return inner_->identity(); }
    uint64_t size() const override { return inner_->size(); }
    bool writable() const override { return inner_->writable(); }
    uint16_t read(uint64_t offset, void* buffer, size_t count) override {
        return inner_->read(offset, buffer, count);
    }
    uint16_t write(uint64_t offset, const void* buffer, size_t count) override {
        for (uint64_t s = offset / 512; count && s <= (offset + count - 1) / 512; ++s)
            written_.insert(s);
        return inner_->write(offset, buffer, count);
    }
    uint16_t beginChanges() override { return inner_->beginChanges(); }
    uint16_t flush() override { return inner_->flush(); }
    std::string takeFailure() override { return inner_->takeFailure(); }

  private:
    std::shared_ptr<kz::BlockDevice> inner_;
    std::set<uint64_t>& written_;
};

// Every byte of `now` outside the sectors `written` equals `before`'s; the image may only
// have grown by written sectors.
inline ::testing::AssertionResult sameOutside(const std::string& before, const std::string& now,
                                              const std::set<uint64_t>& written) {
    if (now.size() < before.size())
        return ::testing::AssertionFailure()
               << "the image shrank from " << before.size() << " to " << now.size() << " bytes";
    for (size_t at = 0; at < now.size(); at += 512) {
        if (written.count(at / 512)) continue;
        const size_t n = std::min<size_t>(512, now.size() - at);
        if (at + n > before.size())
            return ::testing::AssertionFailure() << "sector " << at / 512 << " past the old end";
        if (before.compare(at, n, now, at, n) == 0) continue;
        size_t i = at;
        while (before[i] == now[i])
            ++i;
        return ::testing::AssertionFailure()
               << "byte " << i << " (sector " << at / 512 << ") changed outside the "
               << written.size() << " sectors written";
    }
    return ::testing::AssertionSuccess();
}

// Waits for a child process and returns its status.
inline int waitFor(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// Runs `body` in a child process and returns its exit status; the child ends with _exit, so
// that it leaves what a killed process leaves (no destructors run).
inline int inChild(const std::function<int()>& body) {
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) _exit(body());
    return waitFor(pid);
}

// Starts kzsetup with `args`, its output discarded.
inline pid_t startKzsetup(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {KZSETUP_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_t pid = ::fork();
    if (pid == 0) {
        std::FILE* o = std::freopen("/dev/null", "w", stdout);
        std::FILE* e = std::freopen("/dev/null", "w", stderr);
        (void)o, (void)e;
        std::vector<char*> cargv;
        for (auto& a : argv)
            cargv.push_back(a.data());
        cargv.push_back(nullptr);
        ::execv(cargv[0], cargv.data());
        _exit(127);
    }
    return pid;
}

// The arguments of the demo's first installation from the diskette folders in `disks` (as
// kzdemo::writeDemoDiskettes makes them) onto drive C: `c`.
inline std::vector<std::string> demoInstallArgs(const fs::path& disks, const fs::path& c) {
    std::string set, swaps;
    for (int i = 1; i <= kzdemo::demoDisketteCount; ++i) {
        fs::path d = disks / ("DISK" + std::to_string(i));
        set += (i > 1 ? "," : "") + d.string();
        if (i > 1) swaps += " @A=" + d.string() + " Enter";
    }
    return {"--drive", "A=" + set, "--drive", "C=" + c.string(),
            "--cd",    "A:\\",     "--keys",  "Enter" + swaps};
}

} // namespace kztest
