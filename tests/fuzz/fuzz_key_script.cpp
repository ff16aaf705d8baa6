// Key scripts come from users and files: any bytes parse or are refused with a message.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/scripting/key_script.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<kz::ScriptItem> items;
    std::string error;
    bool ok = kz::parseKeyScript(std::string_view(reinterpret_cast<const char*>(data), size), items,
                                 error);
    if (!ok && error.empty()) __builtin_trap();
    return 0;
}
