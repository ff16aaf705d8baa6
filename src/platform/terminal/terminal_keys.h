// The keyboard and screen of an interactive run: the host terminal.
#pragma once

#include <memory>
#include <string>

#include "platform/platform_services.h"

namespace kz {

// The terminal's keys for `platform`, drawn in monochrome with `mono`, the keys recorded to
// `recordPath` unless it is empty (--record). nullptr with a message when there is no usable
// terminal or the record cannot be written.
std::unique_ptr<KeySource> makeTerminalKeys(PlatformServices& platform, bool mono,
                                            const std::string& recordPath, std::string& error);

} // namespace kz
