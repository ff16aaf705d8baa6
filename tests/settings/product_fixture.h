// Test fixtures: a demo product written into a machine's directory, and byte comparisons of the
// files before and after a run.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "demo_product.h"
#include "support/test_machine.h"

namespace kztest {

// The product files as written, by name, with where each block lies.
struct Product {
    fs::path dir;
    std::map<std::string, kzdemo::DemoFile> files;

    std::string original(const std::string& name) const { return files.at(name).bytes; }
    std::string now(const std::string& name) const { return readFile(dir / name); }
    uint32_t block(const std::string& name) const {
        return static_cast<uint32_t>(files.at(name).blockPosition);
    }
};

inline Product writeProduct(const fs::path& dir, const kzdemo::DemoProductOptions& options = {}) {
    Product p;
    p.dir = dir;
    std::string error;
    if (!kzdemo::writeDemoProduct(dir, options, error)) std::abort();
    for (auto& f : kzdemo::demoProductFiles(options))
        p.files[f.name] = f;
    return p;
}

// Offsets where two byte strings differ (a length difference counts from the shorter end).
inline std::vector<size_t> changedOffsets(const std::string& a, const std::string& b) {
    std::vector<size_t> out;
    size_t n = std::max(a.size(), b.size());
    for (size_t i = 0; i < n; ++i)
        if (i >= a.size() || i >= b.size() || a[i] != b[i]) out.push_back(i);
    return out;
}

// Equal bytes, or a failure that names the first differing offset (never the whole file).
inline ::testing::AssertionResult sameBytes(const std::string& now, const std::string& before) {
    std::vector<size_t> diff = changedOffsets(now, before);
    if (diff.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << diff.size() << " bytes differ, the first at offset " << diff[0] << " (sizes "
           << now.size() << " and " << before.size() << ")";
}

// A machine whose current directory C:\KZ holds a demo product.
struct ProductMachine {
    explicit ProductMachine(const kzdemo::DemoProductOptions& options = {},
                            const std::string& keys = "", kz::MachineProfile profile = {})
        : m(keys, profile) {
        product = writeProduct(m.host("C:\\KZ"), options);
        m.dos().changeDirectory("C:\\KZ");
    }
    TestMachine m;
    Product product;
    kz::SetupContext& ctx() { return m.ctx(); }
};

} // namespace kztest
