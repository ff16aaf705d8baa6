// Test support: the setup program run inside the test's own process on a machine the test has
// built, with a hook run before each key the program reads (to change files while it waits).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "driver/setup_context.h"
#include "platform/platform_services.h"
#include "platform/scripting/key_script.h"

namespace kztest {

// The script's keys, with `hook(n)` run before the n-th key (from 0) is read.
class HookedKeys : public kz::KeySource {
  public:
    HookedKeys(kz::PlatformServices& platform, std::vector<kz::ScriptItem> items,
               std::function<void(int)> hook)
        : inner_(platform, std::move(items)), hook_(std::move(hook)) {}
    bool keyWaiting() override { return inner_.keyWaiting(); }
    kz::KeyCode readKey(std::string& name) override {
        hook_(reads_++);
        return inner_.readKey(name);
    }

  private:
    kz::ScriptedKeys inner_;
    std::function<void(int)> hook_;
    int reads_ = 0;
};

// Runs the setup program on `platform` with the key script `keys`, `hook` run before each key
// is read: the exit code the program ended with.
inline int runSetupInProcess(
    kz::PlatformServices& platform, const std::string& keys,
    std::function<void(int)> hook = [](int) {}) {
    struct ProgramEnded {
        int code;
    };
    std::vector<kz::ScriptItem> items;
    std::string error;
    EXPECT_TRUE(kz::parseKeyScript(keys, items, error)) << error;
    platform.setKeySource(
        std::make_unique<HookedKeys>(platform, std::move(items), std::move(hook)));
    platform.setExitHook([](int code) { throw ProgramEnded{code}; });
    kz::SetupContext ctx(platform);
    try {
        kz::runSetup(ctx);
    } catch (const ProgramEnded& e) {
        return e.code;
    }
}

} // namespace kztest
