// Shared by the reliability tests: whole host trees taken before and after a run and compared,
// so that a test can say "nothing changed" about every file of a drive, not just the ones it
// expects to be touched.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "driver/install_fixture.h"
#include "settings/product_fixture.h"
#include "support/test_machine.h"

namespace kztest {

// Every file (its bytes) and every directory ("<dir>") under a root, by relative path.
using Tree = std::map<std::string, std::string>;

inline Tree snapshot(const fs::path& root) {
    Tree tree;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        const std::string rel = fs::relative(e.path(), root).string();
        tree[rel] = e.is_directory() ? "<dir>" : readFile(e.path());
    }
    return tree;
}

// Equal trees, or a failure naming the first path that appeared, vanished or changed.
inline ::testing::AssertionResult sameTree(const Tree& now, const Tree& before) {
    for (const auto& [path, bytes] : before) {
        auto it = now.find(path);
        if (it == now.end()) return ::testing::AssertionFailure() << path << " vanished";
        if (it->second != bytes) {
            size_t at = 0;
            while (at < bytes.size() && at < it->second.size() && bytes[at] == it->second[at])
                ++at;
            return ::testing::AssertionFailure()
                   << path << " changed at offset " << at << " (sizes " << bytes.size() << " -> "
                   << it->second.size() << ")";
        }
    }
    for (const auto& entry : now)
        if (!before.count(entry.first))
            return ::testing::AssertionFailure() << entry.first << " appeared";
    return ::testing::AssertionSuccess();
}

// Drive C: in a fresh folder with the demo product in C:\KZ; runs start there.
struct DemoDrive {
    explicit DemoDrive(const kzdemo::DemoProductOptions& options = {}) : c(t / "C") {
        product = writeProduct(c / "KZ", options);
    }
    RunResult run(const std::string& keys, const std::vector<std::string>& more = {}) const {
        std::vector<std::string> args = {"--drive", "C=" + c.string(), "--cd",
                                         "C:\\KZ",  "--keys",          keys};
        args.insert(args.end(), more.begin(), more.end());
        return runKzsetup(args, t.path());
    }
    TempDir t;
    fs::path c;
    Product product;
};

} // namespace kztest
