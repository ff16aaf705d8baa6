/*
 * Presents a qcow2, VMDK, VDI or VHDX image as a block device by letting qemu-img expand it into a
 * raw working copy. Opening goes through the image's own header, then qemu-img's description and
 * map of it, and makes the copy last, so that an image leaning on other files is refused before it
 * is converted. Reads and writes work on the copy. The image itself changes in flush, which
 * converts the copy into a new file and renames that over the image, provided the file still is
 * the version recorded on opening.
 */
#include "platform/drives/qemu_image.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include "platform/byte_order.h"
#include "platform/drives/host_io.h"

extern char** environ;

namespace kz {

namespace fs = std::filesystem;

namespace {

std::string errnoText() {
    return std::strerror(errno);
}

// Up to `count` bytes at `offset`, fewer at the end of the file.
std::vector<uint8_t> readAt(int fd, uint64_t offset, size_t count, uint64_t size) {
    // Also keeps the subtraction below from wrapping. With a size of 1000, an offset of 900 and a
    // count of 512, 100 bytes come back. A failed read gives an empty vector too, so callers test
    // the length alone.
    if (offset >= size) return {};
    std::vector<uint8_t> bytes(static_cast<size_t>(std::min<uint64_t>(count, size - offset)));
    if (!preadAll(fd, bytes.data(), bytes.size(), offset)) bytes.clear();
    return bytes;
}

// A value qemu-img's option string can take as it is: no separator, nothing to escape.
bool plainToken(const std::string& s) {
    // The options are joined with commas, so a comma inside a value taken from the image would
    // start another option. The longest value accepted has 63 characters.
    return !s.empty() && s.size() < 64 &&
           s.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                               "abcdefghijklmnopqrstuvwxyz"
                               "0123456789._-") == std::string::npos;
}

// Printable for a message: control characters shown as '?'.
std::string shownText(const std::string& s) {
    std::string out;
    // The cast matters where char is signed: bytes from 0x80 up would be negative, fall below
    // 0x20, and turn every UTF-8 letter into question marks.
    for (char c : s)
        out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? '?' : c;
    return out;
}

// The spelling qemu-img expects in its arguments; qemuFormatName has the one for messages.
const char* driverName(QemuFormat f) {
    switch (f) {
    case QemuFormat::qcow2: return "qcow2";
    case QemuFormat::vmdk: return "vmdk";
    case QemuFormat::vdi: return "vdi";
    case QemuFormat::vhdx: return "vhdx";
    }
    return "raw";
}

// The outcome of one qemu-img run. When `started` is false, `output` holds the reason in place of
// the program's own text; succeeded and runFault rely on that.
struct Run {
    bool started = false;
    bool missing = false; // the program is not installed
    bool timedOut = false;
    // As waitpid gives it, not yet an exit code: WIFEXITED and WEXITSTATUS take it apart.
    int status = -1;
    // Its standard output and error, the first 64 MB of them (a map of a large image runs long).
    std::string output;
};

// Runs qemu-img with `args` in the folder `cwd`, the descriptors `fds` given to it as 3, 4, ...
// and nothing else of ours; no shell, a clean environment, killed at the time limit and when
// this process dies (so that a killed run leaves no qemu-img writing on).
Run runQemuImg(const QemuImageOptions& options, const std::vector<std::string>& args, int cwd,
               const std::vector<int>& fds) {
    Run run;
    int out[2], status[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        run.output = "cannot make a pipe: " + errnoText();
        return run;
    }
    // This pipe tells whether exec worked. Its write end closes by itself on a successful exec, so
    // the parent reads end of file then, and an errno value otherwise.
    if (::pipe2(status, O_CLOEXEC) != 0) {
        run.output = "cannot make a pipe: " + errnoText();
        ::close(out[0]);
        ::close(out[1]);
        return run;
    }
    // Copies above the numbers they go to, so that no dup2 lands on its own source.
    std::vector<int> high;
    for (int fd : fds)
        high.push_back(::fcntl(fd, F_DUPFD_CLOEXEC, 64));
    std::vector<std::string> argv = {options.program};
    argv.insert(argv.end(), args.begin(), args.end());
    // These pointers lead into the strings of `argv`, which must not change from here on. The list
    // is built before the fork because the child may not allocate memory.
    std::vector<char*> cargv;
    for (auto& a : argv)
        cargv.push_back(a.data());
    cargv.push_back(nullptr);
    const char* path = std::getenv("PATH");
    std::string pathVar = std::string("PATH=") + (path ? path : "/usr/bin:/bin");
    std::string lang = "LC_ALL=C";
    char* env[] = {pathVar.data(), lang.data(), nullptr};
    // Taken before the fork, so that the child has something to compare its parent with.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only calls that are safe between fork and exec.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // Had the parent died before the prctl took effect, no signal would come any more. The
        // child then has a different parent and ends by itself.
        if (::getppid() != parent) ::_exit(127);
        // First, while `cwd` is still the descriptor it was: the ones below may take its number.
        bool ok = ::fchdir(cwd) == 0;
        int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ok = ok && null >= 0 && ::dup2(null, 0) == 0 && ::dup2(out[1], 1) == 1 &&
             ::dup2(out[1], 2) == 2;
        // dup2 leaves the new descriptor open across exec, while the originals and the high copies
        // close there. A copy that could not be made is -1 here, which makes dup2 fail and stops
        // the start.
        for (size_t i = 0; ok && i < high.size(); ++i)
            ok = ::dup2(high[i], static_cast<int>(3 + i)) == static_cast<int>(3 + i);
        if (ok) ::execvpe(cargv[0], cargv.data(), env);
        // Reached when a step of the preparation or exec itself failed. The parent takes a whole
        // int in the status pipe as the sign that the program did not start.
        int e = errno;
        ssize_t w = ::write(status[1], &e, sizeof e);
        (void)w;
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(status[1]);
    for (int fd : high)
        if (fd >= 0) ::close(fd);
    if (pid < 0) {
        run.output = std::string("cannot start it: ") + std::strerror(errno);
        ::close(out[0]);
        ::close(status[0]);
        return run;
    }
    int failedExec = 0;
    ssize_t got = 0;
    // Waits until the child has either replaced itself or given up. End of file can come because
    // the parent has closed its own write end above.
    while ((got = ::read(status[0], &failedExec, sizeof failedExec)) < 0 && errno == EINTR) {
    }
    ::close(status[0]);
    // The child is on its way out; it is waited for so that no zombie stays behind.
    if (got == static_cast<ssize_t>(sizeof failedExec)) {
        ::close(out[0]);
        int ignored = 0;
        while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
        }
        run.missing = failedExec == ENOENT;
        run.output = std::strerror(failedExec);
        return run;
    }
    run.started = true;
    // The monotonic clock, so that setting the system time neither shortens nor stretches the
    // limit.
    struct timespec start {};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        struct timespec now {};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        // In milliseconds. The nanosecond part may be negative and still comes out right: from
        // 10.9 s to 12.1 s it is 2000 - 800 = 1200 ms used, which leaves 58800 of a 60 second
        // limit.
        long left = options.timeoutSeconds * 1000L -
                    ((now.tv_sec - start.tv_sec) * 1000L + (now.tv_nsec - start.tv_nsec) / 1000000);
        if (left <= 0) {
            // The wait after the loop collects the killed process as well.
            run.timedOut = true;
            ::kill(pid, SIGKILL);
            break;
        }
        struct pollfd p = {out[0], POLLIN, 0};
        // Wakes at least once a second to work out the time left anew; the bound also keeps the
        // value inside an int.
        int n = ::poll(&p, 1, static_cast<int>(std::min<long>(left, 1000)));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) continue;
        char chunk[4096];
        ssize_t r = ::read(out[0], chunk, sizeof chunk);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        // Past the limit the output is still read and dropped, since a full pipe would block
        // qemu-img until the timeout. The size is tested before appending, so the text may pass 64
        // MB by less than one chunk.
        if (run.output.size() < (64u << 20)) run.output.append(chunk, static_cast<size_t>(r));
    }
    ::close(out[0]);
    int code = 0;
    while (::waitpid(pid, &code, 0) < 0 && errno == EINTR) {
    }
    run.status = code;
    return run;
}

// A process ended by a signal does not count as exited and so is no success. For a run that never
// started, the status is not looked at.
bool succeeded(const Run& r) {
    return r.started && !r.timedOut && WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0;
}

// What went wrong in a run, for a message.
std::string runFault(const Run& r, const QemuImageOptions& options) {
    // Asked first, because the output of a stopped run says nothing about why it was stopped.
    if (r.timedOut)
        return "qemu-img took longer than " + std::to_string(options.timeoutSeconds) +
               " seconds and was stopped";
    std::string text = r.output;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    // Keeps the last line alone: of "warning\nfailure\n" the trimming above leaves
    // "warning\nfailure", and this leaves "failure".
    if (size_t nl = text.rfind('\n'); nl != std::string::npos) text = text.substr(nl + 1);
    if (!r.started) return "cannot run qemu-img: " + text;
    return "qemu-img failed" + (text.empty() ? std::string{} : ": " + shownText(text));
}

// The image as qemu-img's --image-opts names it: the format given, the file our descriptor 3.
std::string imageOpts(QemuFormat f) {
    return std::string("driver=") + driverName(f) +
           ",file.driver=file,file.filename=/proc/self/fd/3";
}

// The flags of a VHDX image's file parameters (bit 0: its blocks stay allocated, a fixed disk;
// bit 1: it has a parent), found through the region table at 192 KB and the metadata table it
// names; false when they cannot be found inside the file. Only these fixed fields are read.
bool vhdxFileFlags(int fd, uint64_t size, uint32_t& flags) {
    static const uint8_t metadataRegion[16] = {0x06, 0xA2, 0x7C, 0x8B, 0x90, 0x47, 0x9A, 0x4B,
                                               0xB8, 0xFE, 0x57, 0x5F, 0x05, 0x0F, 0x88, 0x6E};
    static const uint8_t fileParameters[16] = {0x37, 0x67, 0xA1, 0xCA, 0x36, 0xFA, 0x43, 0x4D,
                                               0xB3, 0xB6, 0x33, 0xF0, 0xAA, 0x44, 0xE7, 0x6B};
    std::vector<uint8_t> regions = readAt(fd, 192 * 1024, 64 * 1024, size);
    if (regions.size() < 16 || std::memcmp(regions.data(), "regi", 4) != 0) return false;
    // The number comes from the file, hence the bound: 16 + 32 * 2047 = 65520 still fits the 65536
    // bytes read. The second test of the loop covers a table cut short by the end of the file.
    const uint32_t count = std::min<uint32_t>(le32(&regions[8]), 2047);
    for (uint32_t i = 0; i < count && 16 + 32 * (i + 1) <= regions.size(); ++i) {
        const uint8_t* e = &regions[16 + 32 * i];
        if (std::memcmp(e, metadataRegion, 16) != 0) continue;
        // Any value may stand here; one beyond the end of the file gives an empty table below and
        // with it false.
        const uint64_t at = le64(e + 16);
        std::vector<uint8_t> table = readAt(fd, at, 64 * 1024, size);
        if (table.size() < 32 || std::memcmp(table.data(), "metadata", 8) != 0) return false;
        // Here the entries begin at byte 32, and 2047 of them fill the 64 KB exactly: 32 + 32 *
        // 2047 = 65536.
        const uint32_t items = std::min<uint32_t>(le16(&table[10]), 2047);
        for (uint32_t j = 0; j < items && 32 + 32 * (j + 1) <= table.size(); ++j) {
            const uint8_t* m = &table[32 + 32 * j];
            if (std::memcmp(m, fileParameters, 16) != 0) continue;
            // An item's offset counts from the start of the metadata table, not of the file. The
            // flags are the second four bytes of the eight.
            std::vector<uint8_t> item = readAt(fd, at + le32(m + 16), 8, size);
            if (item.size() < 8) return false;
            flags = le32(&item[4]);
            return true;
        }
        // The first metadata region decides; a later one is not tried.
        return false;
    }
    return false;
}

// Reads the image's own header for what converting it through qemu-img would reach beyond the
// file or lose; the message when there is such a thing. Also what the new file must be made
// with that qemu-img does not tell ("-o" options).
std::string refusal(QemuFormat format, int fd, uint64_t size, std::vector<std::string>& create) {
    std::vector<uint8_t> h = readAt(fd, 0, 512, size);
    const std::string name = qemuFormatName(format);
    // Comes before the length test below, since a descriptor is a text file that may well be
    // shorter than 512 bytes and deserves its own message.
    if (format == QemuFormat::vmdk && h.size() >= 4 && std::memcmp(h.data(), "KDMV", 4) != 0) {
        if (std::memcmp(h.data(), "COWD", 4) == 0)
            return "a VMDK image of the old version 3 (COWD), which kzsetup does not take";
        return "a VMDK descriptor, which names the files that hold its data (extents); "
               "kzsetup takes a VMDK image in one file (monolithicSparse, streamOptimized)";
    }
    // From here on the fixed header offsets can be read without a further test.
    if (h.size() < 512) return "a " + name + " image cut short";
    switch (format) {
    case QemuFormat::qcow2: {
        // The fields of qcow2 are big-endian, those of the other three formats little-endian.
        const uint32_t version = be32(&h[4]);
        if (version != 2 && version != 3)
            return "a qcow2 image of version " + std::to_string(version) +
                   ", which qemu-img does not take";
        const uint64_t backing = be64(&h[8]);
        if (backing != 0) {
            // Both the place and the length of the name come from the image; the length is held to
            // 1023 bytes, and readAt stops at the end of the file.
            std::vector<uint8_t> n =
                readAt(fd, backing, std::min<uint32_t>(be32(&h[16]), 1023), size);
            return "a qcow2 image with a backing file \"" +
                   shownText(std::string(n.begin(), n.end())) +
                   "\", which holds the sectors it leaves unwritten; kzsetup reads no file an "
                   "image names (merge them first: qemu-img convert -O qcow2)";
        }
        if (be32(&h[32]) != 0) return "an encrypted qcow2 image, whose key kzsetup does not have";
        if (be32(&h[60]) != 0)
            return "a qcow2 image with " + std::to_string(be32(&h[60])) +
                   " internal snapshots, which converting it would lose";
        // The feature bits exist from version 3 on; a version 2 header ends at byte 72, where they
        // would begin.
        if (version == 3 && (be64(&h[72]) & 4))
            return "a qcow2 image whose data lies in an external data file; kzsetup reads no "
                   "file an image names";
        return {};
    }
    case QemuFormat::vmdk: {
        // A sparse header of no capacity hands over to its embedded descriptor, whose extents
        // qemu-img would then open wherever they are.
        if (le64(&h[12]) == 0)
            return "a VMDK image whose header hands over to a descriptor, which names the files "
                   "that hold its data (extents); kzsetup takes a VMDK image in one file "
                   "(monolithicSparse, streamOptimized)";
        // The header counts in sectors of 512 bytes: a start of 1 and a length of 20 mean 10240
        // bytes from byte 512. A start of 0 means there is no descriptor, and the size of 0 passed
        // for it makes readAt return nothing instead of the header itself.
        const uint64_t at = le64(&h[28]) * 512, bytes = le64(&h[36]) * 512;
        std::vector<uint8_t> d =
            readAt(fd, at, static_cast<size_t>(std::min<uint64_t>(bytes, 65536)), at ? size : 0);
        std::string text(d.begin(), d.end());
        // The descriptor's text is padded with zero bytes up to its full sectors.
        text = text.substr(0, text.find('\0'));
        // Looks for the key at the start of a line and returns what follows the equals sign
        // without blanks and quotes: the line ddb.adapterType = "lsilogic" gives lsilogic. No such
        // line gives an empty string, the same as an empty value.
        auto value = [&](const std::string& key) {
            size_t p = text.find("\n" + key);
            if (p == std::string::npos) return std::string{};
            size_t eq = text.find('=', p), end = text.find('\n', p + 1);
            // An equals sign beyond the line's end belongs to a later line, so this one has no
            // value.
            if (eq == std::string::npos || eq > end) return std::string{};
            std::string v = text.substr(eq + 1, end == std::string::npos ? end : end - eq - 1);
            // A value of blanks and quotes alone ends up empty: this erases all of it, and in the
            // next line npos + 1 is 0.
            v.erase(0, v.find_first_not_of(" \t\""));
            v.erase(v.find_last_not_of(" \t\"\r") + 1);
            return v;
        };
        std::string parent = value("parentFileNameHint");
        if (!parent.empty())
            return "a VMDK image with a parent \"" + shownText(parent) +
                   "\", which holds the sectors it leaves unwritten; kzsetup reads no file an "
                   "image names";
        std::string adapter = value("ddb.adapterType"), hw = value("ddb.virtualHWVersion");
        // A value that is no plain token is left out, not refused; the new image then gets
        // qemu-img's default for it.
        if (plainToken(adapter)) create.push_back("adapter_type=" + adapter);
        if (plainToken(hw)) create.push_back("hwversion=" + hw);
        return {};
    }
    case QemuFormat::vdi: {
        const uint32_t type = le32(&h[0x4C]);
        if (type == 3 || type == 4)
            return std::string("a ") + (type == 3 ? "undo" : "differencing") +
                   " VDI image, whose sectors partly lie in its parent; kzsetup reads no file "
                   "an image names";
        // Keeps a fixed-size image fixed when flush writes it anew. Other types add no option.
        if (type == 2) create.push_back("static=on");
        return {};
    }
    case QemuFormat::vhdx: {
        uint32_t flags = 0;
        // Without the flags it cannot be ruled out that the image has a parent, so a table that
        // cannot be read is a reason to refuse.
        if (!vhdxFileFlags(fd, size, flags))
            return "a VHDX image whose region or metadata table is damaged";
        if (flags & 2)
            return "a differencing VHDX image, whose sectors partly lie in its parent; kzsetup "
                   "reads no file an image names";
        // Stated in both cases, so that the new file keeps the kind of the old one whatever
        // qemu-img's default is.
        create.push_back(flags & 1 ? "subformat=fixed" : "subformat=dynamic");
        return {};
    }
    }
    return {};
}

// A member of a JSON object as text, or a flag, whatever its type (never an exception).
std::string jsonText(const nlohmann::json& j, const char* key) {
    if (!j.is_object()) return {};
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string{};
}

bool jsonFlag(const nlohmann::json& j, const char* key) {
    if (!j.is_object()) return false;
    auto it = j.find(key);
    return it != j.end() && it->is_boolean() && it->get<bool>();
}

// What qemu-img info said, checked for what it would reach or lose; the options the new file
// is made with.
std::string checkInfo(QemuFormat format, const nlohmann::json& info, uint64_t& virtualSize,
                      std::vector<std::string>& create) {
    const std::string name = qemuFormatName(format);
    // Output that was no JSON arrives as a discarded value, which is no object either.
    if (!info.is_object()) return "qemu-img did not describe it";
    if (info.contains("backing-filename"))
        return "a " + name + " image with a backing file \"" +
               shownText(jsonText(info, "backing-filename")) +
               "\"; kzsetup reads no file an image names";
    if (info.contains("snapshots") && info["snapshots"].is_array() && !info["snapshots"].empty())
        return "a " + name + " image with " + std::to_string(info["snapshots"].size()) +
               " internal snapshots, which converting it would lose";
    if (jsonFlag(info, "encrypted"))
        return "an encrypted " + name + " image, whose key kzsetup does not have";
    const auto size = info.find("virtual-size");
    // The type is tested before the value is taken, since a get of the wrong type throws. A
    // negative number is not unsigned and is refused here too.
    if (size == info.end() || !size->is_number_unsigned() || size->get<uint64_t>() == 0)
        return "qemu-img gave no disk size";
    virtualSize = size->get<uint64_t>();
    nlohmann::json data = nlohmann::json::object();
    if (auto s = info.find("format-specific"); s != info.end() && s->is_object())
        data = s->value("data", nlohmann::json::object());
    // A member "data" of another type is replaced by an empty object, so that the lookups below
    // simply find nothing.
    if (!data.is_object()) data = nlohmann::json::object();
    // Turns a member into the form an option takes: true becomes "on", the number 16 becomes "16".
    // Anything else, or a missing member, becomes an empty string.
    auto text = [&](const char* key) {
        auto it = data.find(key);
        if (it == data.end()) return std::string{};
        if (it->is_string()) return it->get<std::string>();
        if (it->is_boolean()) return std::string(it->get<bool>() ? "on" : "off");
        if (it->is_number_unsigned()) return std::to_string(it->get<uint64_t>());
        return std::string{};
    };
    // An empty value is no plain token, so what qemu-img did not report adds no option. A cluster
    // size of 65536 gives "cluster_size=65536".
    auto option = [&](const char* key, const std::string& value) {
        if (plainToken(value)) create.push_back(std::string(key) + "=" + value);
    };
    // Stands beside "format-specific" in the output, not inside it, so `text` would not find it.
    const auto cluster = info.find("cluster-size");
    const std::string clusterSize = cluster != info.end() && cluster->is_number_unsigned()
                                        ? std::to_string(cluster->get<uint64_t>())
                                        : std::string{};
    switch (format) {
    case QemuFormat::qcow2:
        if (data.contains("data-file"))
            return "a qcow2 image whose data lies in an external data file; kzsetup reads no "
                   "file an image names";
        if (jsonFlag(data, "corrupt")) return "a qcow2 image that qemu-img marks corrupt";
        option("compat", text("compat"));
        option("cluster_size", clusterSize);
        option("refcount_bits", text("refcount-bits"));
        option("lazy_refcounts", text("lazy-refcounts"));
        option("compression_type", text("compression-type"));
        option("extended_l2", text("extended-l2"));
        break;
    case QemuFormat::vmdk: {
        const std::string type = text("create-type");
        if (type != "monolithicSparse" && type != "streamOptimized")
            return "a VMDK image of kind \"" + shownText(type) +
                   "\", whose data lies in other files; kzsetup takes a VMDK image in one file "
                   "(monolithicSparse, streamOptimized)";
        auto extents = data.find("extents");
        // One extent, and that one the descriptor handed over: any other name means sectors in a
        // file of its own. The path has to match the one in imageOpts, or every VMDK image would
        // be refused here.
        if (extents == data.end() || !extents->is_array() || extents->size() != 1 ||
            jsonText((*extents)[0], "filename") != "/proc/self/fd/3")
            return "a VMDK image whose data lies in other files (extents)";
        option("subformat", type);
        break;
    }
    // Its one option, static=on, comes from the header in refusal.
    case QemuFormat::vdi: break;
    case QemuFormat::vhdx: option("block_size", clusterSize); break;
    }
    return {};
}

// The bytes of data (not zeros) that `qemu-img map --output=json` lists, one extent a line;
// nothing when its output does not read as that.
std::optional<uint64_t> mappedData(const std::string& map) {
    uint64_t total = 0;
    size_t lines = 0;
    for (size_t at = 0; at < map.size();) {
        size_t end = std::min(map.find('\n', at), map.size());
        std::string line = map.substr(at, end - at);
        at = end + 1;
        // The listing is one JSON array with an element on each line. Taking off the bracket in
        // front and the comma or bracket behind leaves an object that can be parsed alone, without
        // holding the whole array as a tree.
        line.erase(0, line.find_first_not_of(" [\r"));
        while (!line.empty() && (line.back() == ',' || line.back() == ']' || line.back() == ' ' ||
                                 line.back() == '\r'))
            line.pop_back();
        if (line.empty()) continue;
        // Parsed without exceptions; a last line cut off by the 64 MB limit gives a discarded
        // value and ends the count below.
        nlohmann::json e = nlohmann::json::parse(line, nullptr, false);
        auto length = e.is_object() ? e.find("length") : e.end();
        if (!e.is_object() || length == e.end() || !length->is_number_unsigned())
            return std::nullopt;
        // Of an extent of 65536 bytes of data and one of 1048576 bytes of zeros, 65536 are
        // counted: the zeros take no room in a sparse copy.
        if (jsonFlag(e, "data") && !jsonFlag(e, "zero")) total += length->get<uint64_t>();
        ++lines;
    }
    if (lines == 0) return std::nullopt;
    return total;
}

// The device over the raw copy. It owns its descriptors until it is destroyed, and reaches the
// image by name relative to its open folder, so renaming that folder does no harm. Changes not
// flushed by then are lost with the copy.
class QemuImageDevice : public BlockDevice {
  public:
    // Runs after a failed open as well, when some descriptors are still -1.
    ~QemuImageDevice() override {
        removeWorkFolder();
        for (int fd : {raw_, image_, dir_})
            if (fd >= 0) ::close(fd);
    }

    // Meant for a new object, once. On false `error` says why, and the object is to be dropped,
    // since it may be half filled.
    bool open(const fs::path& path, QemuFormat format, bool writable,
              const QemuImageOptions& options, std::string& error) {
        shown_ = path.string();
        format_ = format;
        options_ = options;
        const std::string name = qemuFormatName(format);
        auto fail = [&](const std::string& why) {
            error = shown_ + ": " + why;
            return false;
        };
        std::error_code ec;
        // Links are resolved first, so that flush replaces the file itself and not a link to it.
        fs::path target = fs::canonical(path, ec);
        if (ec) return fail("cannot open the disk image: " + ec.message());
        dir_ = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir_ < 0) return fail("cannot open the image's folder: " + errnoText());
        name_ = target.filename().string();
        // Opened for reading alone, as the image is replaced and never written in place.
        // O_NONBLOCK keeps a named pipe from blocking here; the fstat below then turns it away.
        image_ = ::openat(dir_, name_.c_str(),
                          O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
        if (image_ < 0) return fail("cannot open the disk image: " + errnoText());
        if (::fstat(image_, &version_) != 0 || !S_ISREG(version_.st_mode))
            return fail("not a disk image file");
        // Built from device and inode, so two paths to one file give the same identity.
        identity_ = "file:" + std::to_string(version_.st_dev) + ":" +
                    std::to_string(version_.st_ino) + ":" + driverName(format);
        // The permission bit is looked at besides the access test because root passes that test on
        // a read-only file too.
        writable_ = writable && (version_.st_mode & S_IWUSR) != 0 &&
                    ::faccessat(dir_, name_.c_str(), W_OK, AT_EACCESS) == 0;

        std::vector<std::string> header;
        if (std::string why =
                refusal(format, image_, static_cast<uint64_t>(version_.st_size), header);
            !why.empty())
            return fail(why);
        Run info = runQemuImg(
            options_, {"info", "--output=json", "--image-opts", imageOpts(format)}, dir_, {image_});
        // Asked before succeeded, which would report the absent program as a general failure.
        if (info.missing)
            return fail("a " + name +
                        " image, which kzsetup reads through qemu-img: install Debian's "
                        "qemu-utils package");
        if (!succeeded(info)) return fail("a " + name + " image that " + runFault(info, options_));
        std::vector<std::string> create;
        uint64_t size = 0;
        if (std::string why =
                checkInfo(format, nlohmann::json::parse(info.output, nullptr, false), size, create);
            !why.empty())
            return fail(why);
        // The options from the description come first, those from the header after them, for
        // instance "subformat=monolithicSparse,adapter_type=lsilogic".
        create.insert(create.end(), header.begin(), header.end());
        for (const std::string& o : create)
            createOptions_ += (createOptions_.empty() ? "" : ",") + o;

        // What the raw copy will hold as data (a small image may expand to far more: compressed
        // clusters, or many table entries naming one cluster), or the whole disk when qemu-img
        // cannot say.
        Run map = runQemuImg(options_, {"map", "--output=json", "--image-opts", imageOpts(format)},
                             dir_, {image_});
        if (!succeeded(map))
            return fail("cannot read the " + name + " image: " + runFault(map, options_));
        // Must be set before makeRawCopy, whose room check uses it.
        dataBytes_ = mappedData(map.output).value_or(size);
        if (!makeRawCopy(size, error)) return false;
        struct stat st {};
        // Reads and writes are bounded by `size`, so the copy has to be exactly that long. This
        // also catches a copy that could not be opened after the conversion.
        if (raw_ < 0 || ::fstat(raw_, &st) != 0 || static_cast<uint64_t>(st.st_size) != size)
            return fail("qemu-img's raw copy of the " + name + " image is not its size");
        size_ = size;
        return true;
    }

    std::string describe() const override { return shown_; }
    std::string identity() const override { return identity_; }
    uint64_t size() const override { return size_; }
    bool writable() const override { return writable_; }

    uint16_t read(uint64_t offset, void* buffer, size_t count) override {
        // Written without offset + count, which could wrap. With a size of 1000 and an offset of
        // 900, a count of 100 passes and 101 does not.
        if (offset > size_ || count > size_ - offset) return dosReadFault;
        if (!preadAll(raw_, buffer, count, offset)) {
            failure_ = "cannot read the working copy of the image: " + errnoText();
            return dosReadFault;
        }
        return dosOk;
    }

    // Reaches the raw copy alone; `changed_` makes the next flush carry it into the image.
    uint16_t write(uint64_t offset, const void* buffer, size_t count) override {
        if (!writable_) return dosWriteProtected;
        if (offset > size_ || count > size_ - offset) return dosReadFault;
        if (!pwriteAll(raw_, buffer, count, offset)) {
            failure_ = "cannot write the working copy of the image: " + errnoText();
            return dosAccessDenied;
        }
        changed_ = true;
        return dosOk;
    }

    uint16_t beginChanges() override {
        if (!writable_) return dosWriteProtected;
        // Compared until the first write; after that flush makes the comparison itself, before it
        // replaces anything.
        if (!changed_ && !unchanged()) {
            failure_ = kChangedSinceOpened;
            return dosAccessDenied;
        }
        return dosOk;
    }

    // Writes the changed copy back as a whole new image. A failure up to the rename leaves the old
    // image in place and `changed_` set, so that a later call can try again.
    uint16_t flush() override {
        if (!changed_) return dosOk;
        // In the image's own folder, because a rename replaces a file in one step only within one
        // file system. For disk.qcow2 it is .disk.qcow2.kzsetup-new.
        const std::string newName = "." + name_ + ".kzsetup-new";
        // For failures under the lock, when the file of that name is ours to remove. The returns
        // that do not use it leave the name alone.
        auto fault = [&](std::string why) {
            failure_ = std::move(why);
            ::unlinkat(dir_, newName.c_str(), 0);
            return dosAccessDenied;
        };
        // One run at a time replaces an image; the holder of the lock may remove a new file a
        // killed run left behind.
        if (::flock(image_, LOCK_EX | LOCK_NB) != 0) {
            failure_ = errno == EWOULDBLOCK ? "the image is being changed by another kzsetup run"
                                            : "cannot lock the image: " + errnoText();
            return dosAccessDenied;
        }
        // Releases the lock on every return below. Declared before `closer`, it is destroyed after
        // it.
        struct Unlock {
            int fd;
            ~Unlock() { ::flock(fd, LOCK_UN); }
        } unlock{image_};
        // Has to follow the lock: a run that held it before may have put a new file under the
        // name, while the lock taken here is on the old one.
        if (!unchanged()) return fault(kChangedMeanwhile);
        if (::fsync(raw_) != 0)
            return fault("cannot make the working copy durable: " + errnoText());
        if (::unlinkat(dir_, newName.c_str(), 0) != 0 && errno != ENOENT)
            return fault("cannot remove the old " + newName + ": " + errnoText());
        // Made by us, exclusively, and handed to qemu-img as its descriptor 4: a link put under
        // the name while qemu-img works (it opens its output more than once) leads it nowhere.
        int fd = ::openat(dir_, newName.c_str(),
                          O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
        // The name was removed just above, so a file found there now is somebody else's and stays.
        if (fd < 0) {
            failure_ = "cannot make " + newName + ": " + errnoText();
            return dosAccessDenied;
        }
        struct Closer {
            int fd;
            ~Closer() { ::close(fd); }
        } closer{fd};
        std::vector<std::string> args = {
            "convert", "--image-opts", "driver=raw,file.driver=file,file.filename=/proc/self/fd/3",
            "-O", driverName(format_)};
        if (!createOptions_.empty()) args.insert(args.end(), {"-o", createOptions_});
        args.push_back("/proc/self/fd/4");
        // The order gives the numbers used in the arguments: the raw copy is 3, the new file 4.
        Run convert = runQemuImg(options_, args, dir_, {raw_, fd});
        if (!succeeded(convert))
            return fault("cannot write the " + std::string(qemuFormatName(format_)) +
                         " image: " + runFault(convert, options_));
        // Owner before mode, since a change of owner can clear the set-user-ID and set-group-ID
        // bits.
        if (::fchown(fd, version_.st_uid, version_.st_gid) != 0) {
            // Only root may give a file away; the user keeps it as the owner's copy.
        }
        ::fchmod(fd, version_.st_mode & 07777);
        // Before the rename, so that after a crash the image's name does not lead to data that
        // never reached the disk.
        if (::fsync(fd) != 0) return fault("cannot make the new image durable: " + errnoText());
        // Another program that wrote the image meanwhile keeps its version.
        if (!unchanged()) return fault(kChangedMeanwhile);
        struct stat made {
        }, named{};
        // The rename goes by name, the conversion went by descriptor. Both must mean the same
        // file, or a stranger's file would take the image's place.
        if (::fstat(fd, &made) != 0 ||
            ::fstatat(dir_, newName.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
            made.st_dev != named.st_dev || made.st_ino != named.st_ino) {
            failure_ = newName + " beside the image was replaced by another file; the image's "
                                 "changes were not written";
            return dosAccessDenied;
        }
        if (::renameat(dir_, newName.c_str(), dir_, name_.c_str()) != 0)
            return fault("cannot replace the image with its new version: " + errnoText());
        ::fsync(dir_);
        // The old descriptor still refers to the replaced file. Later locks and comparisons need
        // the new one, whose state becomes `version_`.
        int now = ::openat(dir_, name_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (now >= 0) {
            ::close(image_); // also releases the lock
            image_ = now;
            // The old number is closed and may be given to another file; with -1 the unlocking at
            // the end does nothing.
            unlock.fd = -1;
            ::fstat(image_, &version_);
        }
        changed_ = false;
        return dosOk;
    }

    // Hands the message over and clears it, so that it is not reported twice.
    std::string takeFailure() override { return std::exchange(failure_, std::string{}); }

  private:
    static constexpr const char* kChangedSinceOpened =
        "the image was changed by another program since kzsetup opened it";
    static constexpr const char* kChangedMeanwhile =
        "the image was changed by another program while kzsetup worked on it; its changes were "
        "not written";

    // The raw copy: a file without a name (O_TMPFILE) beside the image, on its file system,
    // where the image can be written, else in the temporary folder, which qemu-img fills
    // through a descriptor; nothing of it outlives the run however it ends. Where the file
    // system has no such files, it is made in a folder of our own and its name removed once
    // it is open.
    bool makeRawCopy(uint64_t size, std::string& error) {
        const std::string name = qemuFormatName(format_);
        std::error_code ec;
        fs::path tmp = fs::temp_directory_path(ec);
        int tmpDir = ::open(ec ? "/tmp" : tmp.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // The image's folder is tried first, with -1 in its place where the image cannot be
        // written.
        for (int base : {writable_ ? dir_ : -1, tmpDir}) {
            if (base < 0) continue;
            raw_ = ::openat(base, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
            if (raw_ >= 0) break;
        }
        // A file made in the folder does not need this descriptor any longer.
        if (tmpDir >= 0) ::close(tmpDir);
        Run convert;
        if (raw_ >= 0) {
            if (!roomFor(raw_, error)) return false;
            // With -n qemu-img does not create its target, which therefore must have the full size
            // already. A file just lengthened reads as zeros throughout, which is what
            // --target-is-zero promises; without that, zeros need not be skipped.
            if (::ftruncate(raw_, static_cast<off_t>(size)) != 0) {
                error =
                    shown_ + ": cannot make a raw copy of the " + name + " image: " + errnoText();
                return false;
            }
            convert = runQemuImg(options_,
                                 {"convert", "--image-opts", imageOpts(format_), "-n",
                                  "--target-is-zero", "--target-image-opts",
                                  "driver=raw,file.driver=file,file.filename=/proc/self/fd/4"},
                                 dir_, {image_, raw_});
        } else {
            if (!makeWorkFolder(error) || !roomFor(work_, error)) return false;
            // Here qemu-img creates the file itself, by a name relative to the work folder it is
            // started in.
            convert = runQemuImg(
                options_, {"convert", "--image-opts", imageOpts(format_), "-O", "raw", "./raw"},
                work_, {image_});
            // Opened before the folder goes: the data then lives on through this descriptor
            // without a name.
            raw_ = ::openat(work_, "raw", O_RDWR | O_CLOEXEC | O_NOFOLLOW);
            removeWorkFolder();
        }
        if (!succeeded(convert)) {
            error = shown_ + ": cannot read the " + name + " image: " + runFault(convert, options_);
            return false;
        }
        return true;
    }

    // The raw copy's data fits on the file system of `fd`: else the image is refused before
    // qemu-img fills that file system for every other program too.
    bool roomFor(int fd, std::string& error) {
        struct statvfs vfs {};
        // A nonzero `freeBytes` takes the place of what the file system reports.
        uint64_t free = options_.freeBytes;
        // The blocks open to ordinary users, without the reserve for root: 1000 blocks of 4096
        // bytes are 4096000 bytes.
        if (free == 0 && ::fstatvfs(fd, &vfs) == 0)
            free = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
        // A 0 counts as not known and lets the image through.
        if (free == 0 || dataBytes_ <= free) return true;
        error = shown_ + ": a " + qemuFormatName(format_) +
                " image whose raw working copy would take " + std::to_string(dataBytes_) +
                " bytes, more than the " + std::to_string(free) + " bytes free where it is made";
        return false;
    }

    // A 0700 folder of our own for the raw copy: beside the image, on its file system, where
    // the image can be written; else in the temporary folder.
    bool makeWorkFolder(std::string& error) {
        std::vector<fs::path> bases;
        // The folder is reached through its open descriptor, so it is the one the image was found
        // in even if its path has changed since.
        if (writable_) bases.push_back(fs::path("/proc/self/fd") / std::to_string(dir_));
        std::error_code ec;
        fs::path tmp = fs::temp_directory_path(ec);
        bases.push_back(ec ? fs::path("/tmp") : tmp);
        for (const fs::path& base : bases) {
            std::string templ =
                (base / ((writable_ && &base == &bases.front() ? "." + name_ + "." : "") +
                         "kzsetup-XXXXXX"))
                    .string();
            // mkdtemp writes the final name into `templ`. A base where it fails is passed over for
            // the next one.
            if (!::mkdtemp(templ.data())) continue;
            fs::path made(templ);
            workName_ = made.filename().string();
            // The parent is kept open too, since removeWorkFolder deletes the folder by its name
            // in there.
            workParent_ = ::open(made.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            work_ = ::open(made.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
            if (work_ >= 0 && workParent_ >= 0) return true;
            error = shown_ + ": cannot open its working folder: " + errnoText();
            return false;
        }
        error = shown_ + ": cannot make a working folder for its raw copy: " + errnoText();
        return false;
    }

    // The file goes first, as only an empty folder can be removed. Setting the descriptors to -1
    // makes the second call, from the destructor, do nothing.
    void removeWorkFolder() {
        if (work_ >= 0) {
            ::unlinkat(work_, "raw", 0);
            ::close(work_);
            work_ = -1;
        }
        if (workParent_ >= 0) {
            ::unlinkat(workParent_, workName_.c_str(), AT_REMOVEDIR);
            ::close(workParent_);
            workParent_ = -1;
        }
    }

    // The image file is still the version this device read from.
    bool unchanged() const {
        // Asks by name, not through `image_`: a program that saves by renaming a new file into
        // place would leave the old descriptor looking untouched.
        struct stat now {};
        return ::fstatat(dir_, name_.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
               sameVersion(now, version_);
    }

    std::string shown_, identity_, name_, workName_, createOptions_, failure_;
    QemuFormat format_ = QemuFormat::qcow2;
    QemuImageOptions options_;
    // Each is -1 while not open; the two of the work folder are so again once it is removed.
    int dir_ = -1, image_ = -1, workParent_ = -1, work_ = -1, raw_ = -1;
    // The image file's state when opened or after the last flush, the measure for `unchanged`.
    struct stat version_ {};
    uint64_t size_ = 0;
    uint64_t dataBytes_ = 0; // of the raw copy, as qemu-img maps the image
    bool writable_ = false;
    bool changed_ = false; // written since opened or last flushed
};

} // namespace

std::optional<QemuFormat> qemuFormatOf(BlockDevice& file) {
    uint8_t h[512] = {};
    size_t n = static_cast<size_t>(std::min<uint64_t>(file.size(), sizeof h));
    // The first eight bytes are compared below without a further test of the length.
    if (n < 8 || file.read(0, h, n) != dosOk) return std::nullopt;
    if (std::memcmp(h, "QFI\xfb", 4) == 0) return QemuFormat::qcow2;
    // The old and the text kind of VMDK are recognised although refusal turns them down, so that
    // the user is told why.
    if (std::memcmp(h, "KDMV", 4) == 0 || std::memcmp(h, "COWD", 4) == 0 ||
        (n >= 21 && std::memcmp(h, "# Disk DescriptorFile", 21) == 0))
        return QemuFormat::vmdk;
    if (std::memcmp(h, "vhdxfile", 8) == 0) return QemuFormat::vhdx;
    // The signature fills bytes 0x40 to 0x43, so at least 0x44 bytes must have been read.
    if (n >= 0x44 && le32(h + 0x40) == 0xBEDA107F) return QemuFormat::vdi;
    return std::nullopt;
}

const char* qemuFormatName(QemuFormat format) {
    switch (format) {
    case QemuFormat::qcow2: return "qcow2";
    case QemuFormat::vmdk: return "VMDK";
    case QemuFormat::vdi: return "VDI";
    case QemuFormat::vhdx: return "VHDX";
    }
    return "";
}

std::shared_ptr<BlockDevice> openQemuImage(const fs::path& path, QemuFormat format, bool writable,
                                           std::string& error, const QemuImageOptions& options) {
    auto device = std::make_shared<QemuImageDevice>();
    // Dropping the half-opened device here closes its descriptors and removes a work folder left
    // over; `error` has been set by then.
    if (!device->open(path, format, writable, options, error)) return nullptr;
    return device;
}

} // namespace kz
