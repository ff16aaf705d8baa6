// Test support: scripted keys that keep a copy of the screen as it stood before each key was
// read, so that a test can compare the screen before F1 with the screen after a help page.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/scripting/key_script.h"
#include "support/test_machine.h"

namespace kztest {

class RecordedKeys : public kz::KeySource {
  public:
    using Screen = std::array<uint8_t, kz::TextScreen::bufferSize>;

    RecordedKeys(kz::PlatformServices& platform, const std::string& keys) : platform_(platform) {
        std::vector<kz::ScriptItem> items;
        std::string error;
        if (!kz::parseKeyScript(keys, items, error)) {
            std::fprintf(stderr, "bad key script in test: %s\n", error.c_str());
            std::abort();
        }
        inner_ = std::make_unique<kz::ScriptedKeys>(platform, std::move(items));
    }
    bool keyWaiting() override { return inner_->keyWaiting(); }
    kz::KeyCode readKey(std::string& name) override {
        Screen s;
        std::memcpy(s.data(), platform_.screen.buffer(), s.size());
        screens.push_back(s);
        kz::KeyCode key = inner_->readKey(name);
        keys.push_back(key);
        return key;
    }

    std::vector<Screen> screens; // screens[i]: the screen before keys[i] was read
    std::vector<kz::KeyCode> keys;

  private:
    kz::PlatformServices& platform_;
    std::unique_ptr<kz::ScriptedKeys> inner_;
};

// Installs recorded keys on the machine; the machine owns them.
inline RecordedKeys& recordKeys(TestMachine& m, const std::string& keys) {
    auto source = std::make_unique<RecordedKeys>(m.platform(), keys);
    RecordedKeys& ref = *source;
    m.platform().setKeySource(std::move(source));
    return ref;
}

// What the first F1 of a recorded run did: whether a help page covered the screen (and its
// row 3, the page's title), and whether the screen before F1 came back whole before the key
// that follows the page's Esc was read.
struct HelpVisit {
    bool pageShown = false;
    std::string title;
    bool restored = false;
};

inline HelpVisit firstHelpVisit(const RecordedKeys& r) {
    HelpVisit v;
    size_t f1 = 0;
    while (f1 < r.keys.size() && r.keys[f1] != kz::keyF1)
        ++f1;
    size_t esc = f1 + 1;
    while (esc < r.keys.size() && r.keys[esc] != kz::keyEsc)
        ++esc;
    if (esc + 1 >= r.screens.size()) return v;
    static constexpr std::string_view exitLine = "Press Esc to Exit Help System";
    auto rowText = [&](int row) {
        std::string text;
        for (int c = 0; c < kz::TextScreen::columns; ++c)
            text += static_cast<char>(r.screens[esc][2 * (80 * (row - 1) + c)]);
        return text;
    };
    v.pageShown = rowText(23).find(exitLine) != std::string::npos;
    std::string title = rowText(3);
    size_t first = title.find_first_not_of(" \xB3"), last = title.find_last_not_of(" \xB3");
    if (first != std::string::npos) v.title = title.substr(first, last - first + 1);
    v.restored = r.screens[esc + 1] == r.screens[f1];
    return v;
}

// The first F1 of the run showed the page with this title and gave the screen back whole.
inline ::testing::AssertionResult helpPageRestored(const RecordedKeys& r, std::string_view title) {
    HelpVisit v = firstHelpVisit(r);
    if (!v.pageShown) return ::testing::AssertionFailure() << "no help page was shown after F1";
    if (v.title != title)
        return ::testing::AssertionFailure() << "the help page shown was \"" << v.title << "\"";
    if (!v.restored)
        return ::testing::AssertionFailure()
               << "the screen after the help page is not the one before";
    return ::testing::AssertionSuccess();
}

} // namespace kztest
