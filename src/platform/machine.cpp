/*
 * Builds the emulated machine from the parsed options: drives first, then free space and the start
 * directory, which both need the drives mapped, and last the screen logs and the source of keys. A
 * step that fails returns null, which drops the platform built so far.
 */
#include "platform/machine.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "platform/drives/medium_chain.h"
#include "platform/scripting/key_script.h"
#include "platform/scripting/screen_log.h"
#include "platform/scripting/screen_picture.h"
#include "platform/terminal/terminal_keys.h"
#include "platform/text_escape.h"

namespace kz {

namespace fs = std::filesystem;

std::unique_ptr<PlatformServices> buildPlatform(const LaunchOptions& o, std::string& error) {
    auto platform = std::make_unique<PlatformServices>(DosServices{}, o.profile);
    DosServices& dos = platform->dos;
    std::error_code ec;
    fs::path hostCwd = fs::current_path(ec);
    if (o.drives.empty()) {
        // A host directory that cannot be read is fatal here only when it has to serve as drive
        // C:.
        if (ec || dos.mapDrive('C', hostCwd) != dosOk) {
            error = "cannot use the current directory as drive C:";
            return nullptr;
        }
    }
    for (const auto& [letter, dirs] : o.drives) {
        // Every diskette of a set is opened now, each source read once: a damaged image is
        // known before the run.
        std::vector<Medium> diskettes;
        std::vector<std::string> sources;
        for (const auto& p : dirs)
            sources.push_back(fs::path(p).string());
        if (!openDiskettes(sources, letter, diskettes, error)) {
            error = std::string("drive ") + letter + ": " + error;
            return nullptr;
        }
        // One container can hold a whole set.
        uint16_t err = diskettes.size() > 1
                           ? platform->diskettes.setSet(letter, std::move(diskettes))
                           : dos.mapDrive(letter, diskettes.front().drive);
        if (err) {
            error = std::string("cannot map drive ") + letter + ": to " +
                    fs::path(dirs.front()).string();
            return nullptr;
        }
    }
    for (const auto& [letter, bytes] : o.freeSpace) {
        if (!dos.driveMapped(letter)) {
            error = std::string("--free names drive ") + letter + ":, which is not mapped";
            return nullptr;
        }
        dos.setFreeSpace(letter, bytes);
    }
    // --cd wins. Without --drive the host directory is itself the root of C:; otherwise it has to
    // lie inside a mapped drive to have a DOS path.
    std::string start = o.startDirectory;
    if (start.empty()) {
        if (o.drives.empty()) {
            start = "C:\\";
        } else if (auto form = dos.dosFormOf(hostCwd)) {
            start = *form;
        } else {
            error = "the current directory lies in no mapped drive; give the start directory with "
                    "--cd X:\\PATH";
            return nullptr;
        }
    }
    if (dos.changeDirectory(start) != dosOk) {
        error = "start directory not found: " + start;
        return nullptr;
    }
    std::string cwd = dos.currentDirectory();
    // A root already ends in a backslash: "C:\" gives "C:\KZSETUP.EXE", while "C:\KZ" needs one
    // added to give "C:\KZ\KZSETUP.EXE".
    dos.setProgramPath(cwd + (cwd.back() == '\\' ? "" : "\\") + "KZSETUP.EXE");
    dos.setParameters(o.parameters);

    platform->setReportOutcome(o.exitStatus);
    platform->diskettes.setAutoInsert(o.autoInsert);
    if (!o.screenLog.empty()) {
        auto log = ScreenLog::open(o.screenLog, o.screenLogAttributes, error);
        if (!log) return nullptr;
        platform->setScreenLog(std::move(log));
    }
    if (!o.screenshots.empty()) {
        std::string notice;
        auto pictures = ScreenPictures::open(o.screenshots, o.profile.mono, error, notice);
        if (!pictures) return nullptr;
        // A notice is no failure: it goes to stderr and the run continues.
        if (!notice.empty()) std::fprintf(stderr, "kzsetup: %s\n", escapedText(notice).c_str());
        platform->setScreenPictures(std::move(pictures));
    }
    // The key source comes last, so a refusal above ends the build before makeTerminalKeys is
    // called. Either kind is handed a reference to the platform that receives it; the platform
    // lives on the heap, so returning the unique_ptr does not move it.
    if (o.scripted) {
        std::vector<ScriptItem> items;
        if (!parseKeyScript(o.keys, items, error)) return nullptr;
        platform->setKeySource(std::make_unique<ScriptedKeys>(*platform, std::move(items)));
    } else {
        auto terminal = makeTerminalKeys(*platform, o.profile.mono, o.record, error);
        if (!terminal) return nullptr;
        platform->setKeySource(std::move(terminal));
    }
    return platform;
}

} // namespace kz
