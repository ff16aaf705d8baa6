// The machine a run takes place on, assembled from the parsed command line: the one place that
// puts the drives, the diskette sets, the start directory, the keyboard (terminal or script)
// and the screen log and pictures together.
#pragma once

#include <memory>
#include <string>

#include "platform/launch_options.h"
#include "platform/platform_services.h"

namespace kz {

// Drives mapped, start directory current, keyboard and screen log set up. nullptr with a
// message when it cannot (a folder missing, no terminal, a bad key script).
std::unique_ptr<PlatformServices> buildPlatform(const LaunchOptions& options, std::string& error);

} // namespace kz
