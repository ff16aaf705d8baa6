// The keyboard and screen of an interactive run: the host terminal.
#pragma once

#include <memory>
#include <string>

#include "platform/launch_options.h"
#include "platform/platform_services.h"

namespace kz {

// nullptr with a message when there is no usable terminal.
std::unique_ptr<KeySource> makeTerminalKeys(PlatformServices& platform,
                                            const LaunchOptions& options, std::string& error);

} // namespace kz
