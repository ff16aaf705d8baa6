// The host command line of kzsetup: the machine to emulate, the drives, the keyboard, and the
// parameters handed to the DOS program.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform_services.h"

namespace kz {

struct LaunchOptions {
    std::map<char, std::vector<std::string>> drives; // letter -> diskette set (one folder usually)
    std::string startDirectory;                      // --cd
    std::map<char, uint64_t> freeSpace;              // --free
    MachineProfile profile;
    bool floppiesGiven = false;
    std::string keys; // --keys / --keys-file content
    bool scripted = false;
    std::string screenLog;
    bool screenLogAttributes = false;
    std::string screenshots; // --screenshots DIR
    std::string record;      // --record FILE: the keys of an interactive run
    bool exitStatus = false; // --exit-status: the exit code tells the outcome
    bool autoInsert = false; // --auto-insert: a prompt's diskette is put in from the set
    std::vector<std::string> parameters; // for the DOS program
    bool help = false;
    bool version = false;
};

// Parses argv; false with a one-line message for an unknown or malformed option, naming it and
// what it accepts.
bool parseLaunchOptions(int argc, char** argv, LaunchOptions& options, std::string& error);

const char* launchUsage();

} // namespace kz
