// Test support: a whole-program run in C:\KZ of a demo product, with what it did to the
// product executable's settings block.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "settings/product_fixture.h"
#include "support/test_machine.h"

namespace kztest {

struct SavedRun {
    SavedRun(const std::string& keys, const kzdemo::DemoSettings& settings = {},
             const std::vector<std::string>& options = {}) {
        kzdemo::DemoProductOptions product;
        product.settings = settings;
        written = writeProduct(root / "c" / "KZ", product);
        std::vector<std::string> args = {
            "--drive", "C=" + (root / "c").string(), "--cd", "C:\\KZ", "--keys", keys};
        args.insert(args.end(), options.begin(), options.end());
        result = runKzsetup(args, root.path());
    }

    // Offsets from the start of the settings block at which KZ.EXE changed; -1 for a change
    // outside the block.
    std::vector<long> changedBlockOffsets() const {
        std::vector<long> out;
        long block = static_cast<long>(written.block("KZ.EXE"));
        for (size_t i : changedOffsets(written.original("KZ.EXE"), written.now("KZ.EXE"))) {
            long off = static_cast<long>(i) - block;
            out.push_back(off >= 0 && off < static_cast<long>(kz::SettingsBlock::size) ? off : -1);
        }
        return out;
    }
    uint8_t savedByte(uint32_t offset) const {
        return static_cast<uint8_t>(written.now("KZ.EXE").at(written.block("KZ.EXE") + offset));
    }
    // The last screen logged before a key of this name was read, or null.
    const LoggedScreen* lastScreenBefore(const std::string& keyName) const {
        const LoggedScreen* found = nullptr;
        for (const auto& s : result.screens)
            if (s.header.ends_with(" before " + keyName)) found = &s;
        return found;
    }

    TempDir root;
    Product written;
    RunResult result;
};

} // namespace kztest
