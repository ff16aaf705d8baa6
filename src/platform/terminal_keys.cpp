/*
 * For builds without terminal support: creating the key source always fails, leaving the reason in
 * `error`.
 */
#include "platform/terminal_keys.h"

namespace kz {

std::unique_ptr<KeySource> makeTerminalKeys(PlatformServices&, const LaunchOptions&,
                                            std::string& error) {
    error = "no terminal support in this build; run with --keys SCRIPT";
    return nullptr;
}

} // namespace kz
