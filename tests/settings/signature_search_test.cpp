#include <gtest/gtest.h>

#include "settings/settings_blocks.h"
#include "support/test_machine.h"

using namespace kz;

namespace fs = std::filesystem;

namespace {

const std::string sig = std::string(settingsSignature);

std::string hex(const std::string& bytes) {
    std::string out;
    char b[4];
    for (unsigned char c : bytes.substr(0, 24)) {
        std::snprintf(b, sizeof b, "%02X ", c);
        out += b;
    }
    return bytes.size() > 24 ? out + "... (" + std::to_string(bytes.size()) + " bytes)" : out;
}

struct SearchCase {
    std::string bytes;
    int32_t expected;
};

// Every case is searched with buffers of several sizes, so that each boundary falls inside a
// match somewhere: the result must not depend on where the reads end.
TEST(SignatureSearch, FindsTheFirstTrueOccurrenceWithAnyBuffer) {
    const SearchCase cases[] = {
        {sig + "rest", 0},
        {"abc" + sig, 3}, // the last byte of the file ends the signature
        {"\xB7\x7A\xB7\x7A\x31\x24", 2},
        {"\xB7\xB7\x7A\x31\x24", 1},
        {"\xB7\x7A\x31\xB7\x7A\x31\x24", 3},
        {"\xB7\x7A\x31\x24\xB7\x7A\x31\x24", 0}, // two signatures: the first
        {"xx\xB7\x7A\x31" + std::string(5, 'y') + sig + sig, 10},
        {"\xB7\x7A\xB7\x7A", -1},
        {"\xB7\x7A\xB7\x7A\x31", -1},
        {"\x7A\x31\x24\xB7", -1},
        {"", -1},
        {std::string(70000, 'a') + sig, 70000}, // past 16-bit positions
        {std::string(65534, 'a') + sig, 65534}, // across the default buffer's end
    };
    for (uint32_t bufferSize : {1u, 2u, 3u, 4u, 5u, 7u, 4096u, defaultSearchBuffer}) {
        for (const SearchCase& c : cases) {
            kztest::TestMachine m;
            kztest::writeFile(m.drive('C') / "KZ.EXE", c.bytes);
            EXPECT_EQ(findSignature(m.ctx(), "KZ.EXE", settingsSignature, bufferSize), c.expected)
                << "file " << hex(c.bytes) << "buffer " << bufferSize;
        }
    }
}

TEST(SignatureSearch, MatchSplitAcrossTwoReadsIsFoundAtItsTruePosition) {
    kztest::TestMachine m;
    // Buffer of 8: the first read ends after two signature bytes, the second holds the rest.
    kztest::writeFile(m.drive('C') / "KZ.EXE", "012345" + sig + "tail");
    for (uint32_t bufferSize : {7u, 8u, 9u})
        EXPECT_EQ(findSignature(m.ctx(), "KZ.EXE", settingsSignature, bufferSize), 6)
            << "buffer " << bufferSize;
}

TEST(SignatureSearch, UnusableFilesGiveMinusOne) {
    kztest::TestMachine m;
    fs::path dir = m.drive('C');
    kztest::writeFile(dir / "RO.EXE", sig);
    fs::permissions(dir / "RO.EXE", fs::perms::owner_write, fs::perm_options::remove);
    fs::create_directories(dir / "DIR.EXE");
    for (const char* name : {"MISSING.EXE", "RO.EXE", "DIR.EXE", "NOPATH\\KZ.EXE"})
        EXPECT_EQ(findSignature(m.ctx(), name, settingsSignature), -1) << name;
}

TEST(SignatureSearch, LeavesNoFileOpen) {
    kztest::TestMachine m;
    kztest::writeFile(m.drive('C') / "KZ.EXE", "ab" + sig);
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(findSignature(m.ctx(), "KZ.EXE", settingsSignature), 2) << "search " << i;
    uint16_t handle = 0;
    ASSERT_EQ(m.dos().open("KZ.EXE", OpenMode::read, handle), dosOk);
    EXPECT_EQ(handle, 5) << "the search left handles open";
    m.dos().close(handle);
}

} // namespace
