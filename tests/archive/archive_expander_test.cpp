/*
 * Builds archives from sample members, cuts them into volume files at chosen offsets, runs
 * ArchiveExpander over them and compares what arrives in the OUT folder with the source data. The
 * usual path is stream, cut, expand, expectExtracted; tests of damaged input change bytes between
 * stream and cut. Key presses for the diskette prompts have to be queued in keys->presses before
 * the run, and keys->seen holds the screen rows found at each press for checking afterwards.
 * Tables of cases that expand archives empty drive C: and make OUT again before each round.
 */
#include "archive/archive_expander.h"

#include "archive/corpus.h"
#include "archive_fixture.h"

#include <algorithm>
#include <optional>
#include <set>

namespace kz::test {
namespace {

// Offsets of the member headers in an archive stream.
std::vector<size_t> memberOffsets(const std::vector<uint8_t>& stream) {
    std::vector<size_t> offsets;
    // The walk goes from header to header by the packed sizes, as the expander has to. It ends
    // when the remaining bytes cannot hold a whole header, so a short tail is not taken for a
    // member.
    for (size_t pos = archiveHeaderSize; pos + memberHeaderSize <= stream.size();) {
        offsets.push_back(pos);
        MemberHeader h;
        std::memcpy(&h, stream.data() + pos, memberHeaderSize);
        pos += memberHeaderSize + static_cast<size_t>(h.packedSizeValue());
    }
    return offsets;
}

// The index is not checked, so `member` must be lower than the number of headers in the stream.
size_t at(const std::vector<uint8_t>& stream, size_t member) {
    return memberOffsets(stream)[member];
}

// Volume sizes that end volumes at the given stream offsets (repeated offsets give empty
// volumes); the last volume takes the rest.
std::vector<uint64_t> sizesForCuts(const std::vector<size_t>& cuts) {
    // Cuts {2, 16, 16} give the sizes 2, 14 and 0. The cuts must not descend, since the unsigned
    // difference would wrap to a huge size.
    std::vector<uint64_t> sizes;
    size_t last = 0;
    for (size_t cut : cuts) {
        sizes.push_back(cut - last);
        last = cut;
    }
    return sizes;
}

// Members are numbered before they are rotated, so the first one in the archive is M5.DAT. The
// rotation needs at least five samples.
std::vector<ArchiveMember> corpusMembers() {
    std::vector<ArchiveMember> members;
    int i = 0;
    for (auto& s : corpus::samples())
        members.push_back({"M" + std::to_string(i++) + ".DAT", std::move(s.data)});
    // The big ones first, so that the early cuts fall inside packed data.
    std::rotate(members.begin(), members.begin() + 5, members.end());
    return members;
}

class Expander : public ArchiveMachine {
  protected:
    std::vector<uint8_t> stream(const std::vector<ArchiveMember>& members, bool coded = false,
                                unsigned dict = 4096) {
        ArchiveOptions options;
        options.codedLiterals = coded;
        options.dictionarySize = dict;
        std::vector<uint8_t> s;
        std::string error;
        // An ASSERT cannot be used here because it returns without a value, so a failed build is
        // recorded and the test goes on with whatever is in the stream.
        EXPECT_TRUE(buildArchiveStream(members, options, s, error)) << error;
        return s;
    }
    // Writes one volume more than there are cuts. A failed ASSERT leaves only this helper, not the
    // test that called it.
    void cut(const fs::path& dir, const std::vector<uint8_t>& s, const std::vector<size_t>& cuts,
             char series = '1') {
        std::vector<fs::path> written;
        std::string error;
        ASSERT_TRUE(writeVolumes(dir, s, series, sizesForCuts(cuts), 0, written, error)) << error;
    }
    // Volume `index` (0-based) of a digit-series archive moved onto a diskette folder.
    void moveVolume(int index, const std::string& disk) {
        // Index 1 names KZ2.PRG, the second volume. Once moved it is gone from C:, which is what
        // makes the expander prompt for it.
        const std::string name = "KZ" + std::to_string(index + 1) + ".PRG";
        fs::rename(c() / name, diskette(disk) / name);
    }

    // Runs an expander configured as the installation does it.
    uint16_t expand(const char* target = "C:\\OUT\\", ArchiveExpander* use = nullptr) {
        // Only one expander may exist at a time: the callbacks act on the latest.
        std::optional<ArchiveExpander> own;
        // An expander is made here only when the caller has none; a second one would take over the
        // callbacks from the caller's.
        if (!use) own.emplace(*ctx);
        ArchiveExpander& ex = use ? *use : *own;
        // This catch-all row is added after any rows the caller has set, so a caller's more
        // specific row, such as one for an extension, still decides for its members.
        ex.addDirectoryMapping("", "", target);
        for (const char* l : {"Program", "Typeface Disk"})
            ex.addLetterSeriesLabel(l);
        // The labels go by volume number: the first volume is "Program", and KZ2.PRG is asked for
        // as "Typeface Disk 1".
        for (const char* l : {"Program", "Typeface Disk 1", "Typeface Disk 2", "Typeface Disk 3"})
            ex.addDigitSeriesLabel(l);
        ex.expandArchive("KZ");
        // Starts at a value that no test expects, so a finish that failed to set the status would
        // show up.
        uint16_t status = 0xFFFF;
        ex.finish(status);
        return status;
    }

    void expectExtracted(const std::vector<ArchiveMember>& members, const std::string& what) {
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing the whole file contents; the
        // message names the member instead.
        for (const auto& m : members)
            EXPECT_TRUE(readHostFile(c() / "OUT" / m.name) == m.data) << what << ": " << m.name;
    }

    // Every host file below the test folder, as paths relative to it.
    std::set<std::string> hostFiles() const {
        std::set<std::string> files;
        // Walks from the test root rather than from C:, so a file that ends up outside the target
        // folder or on another drive's folder is noticed too. Directories are not listed.
        for (const auto& e : fs::recursive_directory_iterator(root))
            if (e.is_regular_file()) files.insert(fs::relative(e.path(), root).string());
        return files;
    }

    // The drive keeps the folder it was mapped on (it is opened once): only its contents go.
    void emptyDriveC() {
        for (const auto& e : fs::directory_iterator(c()))
            fs::remove_all(e.path());
    }

    void SetUp() override {
        ArchiveMachine::SetUp();
        // The target has to be there beforehand: a missing target directory ends the expansion
        // with an error instead of being created.
        fs::create_directories(c() / "OUT");
    }
};

TEST_F(Expander, ExpandsEveryModeAndDictionaryAcrossAwkwardVolumeEnds) {
    const auto members = corpusMembers();
    for (bool coded : {false, true}) {
        for (unsigned dict : {1024u, 2048u, 4096u}) {
            const std::string what =
                std::string(coded ? "coded" : "binary") + ", dictionary " + std::to_string(dict);
            const auto s = stream(members, coded, dict);
            const auto at = memberOffsets(s);
            // The cuts below are computed from these offsets, so the walk must have found every
            // member first.
            ASSERT_EQ(at.size(), members.size());
            // Inside the archive header, inside the first member header, an empty volume,
            // inside packed data, inside a later member header, inside its packed data.
            cut(c(), s, {2, 16, 16, 1016, at[3] + 13, at[3] + 40, at[6] + 25});
            EXPECT_EQ(expand(), 0) << what;
            expectExtracted(members, what);
            // All volumes lie together on C:, so even the empty one must be passed over without
            // asking for a diskette.
            EXPECT_TRUE(keys->seen.empty()) << what << ": no prompt expected";
        }
    }
}

TEST_F(Expander, LetterSeriesInTheCurrentDirectory) {
    const std::vector<ArchiveMember> members = {{"KZ.EXE", corpus::binary(9000, 1)},
                                                {"README.TXT", corpus::text(7000, 2)}};
    // Gives three volumes of 10 bytes, 3990 bytes and the rest, named by letters instead of
    // digits.
    cut(c(), stream(members), {10, 4000}, 'A');
    EXPECT_EQ(expand(), 0);
    expectExtracted(members, "letter series");
    EXPECT_TRUE(keys->seen.empty());
}

TEST_F(Expander, LaterVolumesComeFromDiskettesInAAndB) {
    const std::vector<ArchiveMember> members = {{"KZ.EXE", corpus::binary(30000, 3)},
                                                {"KZSYS.DRV", corpus::binary(20000, 4)}};
    const auto s = stream(members);
    cut(c(), s, {3000, 9000});
    moveVolume(1, "disk2");
    moveVolume(2, "disk3");
    // The presses are used up in order, and an insert takes effect together with its key. The
    // second volume needs three presses, because the first look finds nothing and the question has
    // to be answered; the third volume needs one.
    keys->presses = {{keySpace},                        // nothing in A: yet
                     {charKey('y')},                    // go on
                     {keySpace, insert('A', "disk2")},  // found on A:
                     {keySpace, insert('B', "disk3")}}; // found on B:
    EXPECT_EQ(expand(), 0);
    expectExtracted(members, "from diskettes");
    ASSERT_EQ(keys->seen.size(), 4u);
    using Rows = std::array<std::string, 3>;
    // Each entry of keys->seen is three centred rows: what to insert, the hint or complaint, and
    // the question, which is empty while none is asked.
    const auto rows = [](const char* insert, const char* second, const char* question) {
        return Rows{kztest::centredRow(insert), kztest::centredRow(second),
                    kztest::centredRow(question)};
    };
    const char* disk1 = "Please insert Typeface Disk 1 into drive.";
    EXPECT_EQ(keys->seen[0], rows(disk1, "Press any key when ready.", ""));
    EXPECT_EQ(keys->seen[1],
              rows(disk1, "That is the wrong diskette.", "Continue? (press Y or N): "));
    // After the "y" the first prompt comes back in full, without the complaint or the question.
    EXPECT_EQ(keys->seen[2], rows(disk1, "Press any key when ready.", ""));
    EXPECT_EQ(keys->seen[3],
              rows("Please insert Typeface Disk 2 into drive.", "Press any key when ready.", ""));
    EXPECT_FALSE(keys->ranOut);
}

TEST_F(Expander, FailuresKeepEarlierMembersAndEraseThePartialOne) {
    const std::vector<ArchiveMember> members = {{"FIRST.DAT", corpus::text(20000, 5)},
                                                {"SECOND.DRV", corpus::binary(50000, 6)},
                                                {"THIRD.DAT", corpus::text(5000, 7)}};
    // One stream serves all cases; only the machine, the key presses and the free space differ.
    const auto s = stream(members);
    const auto at = memberOffsets(s);
    struct Case {
        const char* name;
        std::function<void()> setUp;
        std::vector<Press> presses;
        uint16_t status;
        const char* target;
    };
    // In the declined cases the space answers the insert prompt and the letter answers the
    // question whether to continue. The full disk case queues no key: the space runs out while
    // SECOND.DRV is still being expanded from the first volume, before the second is needed.
    // FIRST.DAT fits into the 21000 free bytes, but the 50000 bytes after it do not.
    const Case cases[] = {
        {"N at the prompt in the middle of a member",
         [] {},
         {{keySpace}, {charKey('N')}},
         1,
         "C:\\OUT\\"},
        {"n works as N", [] {}, {{keySpace}, {charKey('n')}}, 1, "C:\\OUT\\"},
        {"full disk", [&] { platform->dos.setFreeSpace('C', 20000 + 1000); }, {}, 101, "C:\\OUT\\"},
    };
    for (const auto& c0 : cases) {
        // The machine is built anew for each case, so that neither the presses seen nor the free
        // space set by one case reach the next.
        build(1);
        emptyDriveC();
        fs::create_directories(c() / "OUT");
        // Volume 2 starts inside SECOND.DRV's packed data and is on no diskette.
        cut(c(), s, {at[1] + 26 + 8000});
        moveVolume(1, "elsewhere");
        // Has to follow the writing of the volumes, which would otherwise have to fit into the
        // reduced free space themselves.
        c0.setUp();
        keys->presses.assign(c0.presses.begin(), c0.presses.end());
        EXPECT_EQ(expand(c0.target), c0.status) << c0.name;
        EXPECT_TRUE(readHostFile(c() / "OUT" / "FIRST.DAT") == members[0].data) << c0.name;
        // SECOND.DRV had been begun when the run stopped, so its absence shows that the partial
        // file was erased. THIRD.DAT must never have been started.
        EXPECT_FALSE(fs::exists(c() / "OUT" / "SECOND.DRV")) << c0.name;
        EXPECT_FALSE(fs::exists(c() / "OUT" / "THIRD.DAT")) << c0.name;
        EXPECT_FALSE(keys->ranOut) << c0.name << ": an unexpected prompt";
    }
}

TEST_F(Expander, MissingTargetDirectoryEndsWithTheCreateError) {
    const std::vector<ArchiveMember> members = {{"FIRST.DAT", corpus::text(2000, 8)},
                                                {"SECOND.DRV", corpus::binary(2000, 9)},
                                                {"THIRD.DAT", corpus::text(2000, 10)}};
    cut(c(), stream(members), {});
    ArchiveExpander ex(*ctx);
    // The lower-case ".drv" must still match SECOND.DRV, and only that member is sent to the
    // directory that does not exist.
    ex.addDirectoryMapping("", ".drv", "C:\\MISSING");
    EXPECT_EQ(expand("C:\\OUT\\", &ex), dosPathNotFound);
    EXPECT_TRUE(readHostFile(c() / "OUT" / "FIRST.DAT") == members[0].data);
    // THIRD.DAT maps to the existing OUT folder, so its absence shows that the error ended the run
    // rather than just skipping one member.
    EXPECT_FALSE(fs::exists(c() / "OUT" / "THIRD.DAT"));
}

TEST_F(Expander, HostileMemberNamesAreNotCreated) {
    const std::vector<ArchiveMember> members = {{"GOOD.DAT", corpus::text(3000, 11)},
                                                {"EVIL.DAT", corpus::text(3000, 12)}};
    const auto clean = stream(members);
    const size_t second = memberOffsets(clean)[1];
    // The list covers an empty name, names made only of dots or a backslash, drive prefixes, both
    // kinds of slash, and a path into SUB, which exists so that a missing folder cannot be the
    // reason for the refusal.
    const std::string names[] = {"",          "..",         ".",     "A:EVIL.DAT", "..\\EVIL",
                                 "SUB\\EVIL", "\\EVIL.DAT", "/EVIL", "C:..\\EVIL", "\\"};
    for (const auto& name : names) {
        emptyDriveC();
        fs::create_directories(c() / "OUT" / "SUB");
        auto s = clean;
        // The field is cleared first, so nothing of the old name remains behind a shorter one and
        // the new name ends in a NUL.
        std::memset(s.data() + second, 0, memberNameField);
        std::memcpy(s.data() + second, name.data(), name.size());
        cut(c(), s, {});
        // Taken after the volumes are written, so they appear in both listings and only files made
        // by the expansion differ.
        const auto before = hostFiles();
        EXPECT_EQ(expand(), dosAccessDenied) << "'" << name << "'";
        auto after = hostFiles();
        // GOOD.DAT comes before the refused member and is rightly extracted, so it is removed
        // before the listings are compared.
        after.erase("c/OUT/GOOD.DAT");
        EXPECT_EQ(after, before) << "'" << name << "'";
    }
    // A name field without a NUL reads as an empty name.
    auto s = clean;
    std::memset(s.data() + second, 'X', memberNameField);
    cut(c(), s, {});
    EXPECT_EQ(expand(), dosAccessDenied) << "name without NUL";
}

TEST_F(Expander, ArchiveEdgeCases) {
    const std::vector<ArchiveMember> two = {{"A.DAT", corpus::text(3000, 13)},
                                            {"B.DAT", corpus::text(3000, 14)}};
    const auto s = stream(two);
    struct Case {
        const char* name;
        std::function<std::vector<uint8_t>()> make;
        uint16_t status;
        std::vector<bool> present; // A.DAT, B.DAT afterwards
    };
    // Each case builds its own stream. Since a failing member ends the run, B.DAT is missing in
    // both failing cases although nothing is wrong with it in the damaged one.
    const Case cases[] = {
        {"complete", [&] { return s; }, 0, {true, true}},
        {"total length 30 still gives one member",
         [&] {
             auto t = s;
             // The stated length is used up long before A.DAT ends, yet that member is expanded
             // whole and only B.DAT is left out: the length decides whether another member is
             // begun, not where the current one stops.
             t[0] = 30, t[1] = t[2] = t[3] = 0;
             return t;
         },
         0,
         {true, false}},
        {"bytes after the last member are never read",
         [&] {
             auto t = s;
             t.insert(t.end(), 100, 0xEE);
             return t;
         },
         0,
         {true, true}},
        {"packed size below 5",
         [&] {
             // A stream made by hand: total length 34, the name at offset 4 where the member
             // header starts, and a packed size of 4 at offset 22 of that header, followed by
             // exactly four packed bytes.
             std::vector<uint8_t> t(archiveHeaderSize + memberHeaderSize, 0);
             t[0] = 34;
             std::memcpy(t.data() + 4, "A.DAT", 5);
             t[4 + 22] = 4;
             t.insert(t.end(), {0, 6, 1, 0xFF});
             return t;
         },
         explodeShortInput,
         {false, false}},
        {"damaged packed data",
         [&] {
             auto t = s;
             // The last 20 packed bytes of A.DAT are replaced by as many zeros, so the packed size
             // and the position of B.DAT's header remain right and only the data is wrong.
             t.resize(memberOffsets(s)[1] - 20); // the end of A's data and the rest gone
             t.insert(t.end(), 20, 0x00);
             t.insert(t.end(), s.begin() + static_cast<long>(memberOffsets(s)[1]), s.end());
             return t;
         },
         explodeDamaged,
         {false, false}},
    };
    for (const auto& c0 : cases) {
        emptyDriveC();
        fs::create_directories(c() / "OUT");
        cut(c(), c0.make(), {});
        EXPECT_EQ(expand(), c0.status) << c0.name;
        for (size_t i = 0; i < two.size(); ++i) {
            const fs::path p = c() / "OUT" / two[i].name;
            EXPECT_EQ(fs::exists(p), c0.present[i]) << c0.name << ": " << two[i].name;
            if (c0.present[i]) {
                // A file that is present must also be complete; existence alone would accept a
                // partial one.
                EXPECT_TRUE(readHostFile(p) == two[i].data) << c0.name;
            }
        }
    }
}

// The member header at `offset` of a stream, to be changed in place.
struct HeaderAt {
    // Refers to the caller's vector by reference and offset, so it stays usable when the vector
    // grows but must not outlive it. get returns a copy, and changes reach the stream only through
    // set.
    std::vector<uint8_t>& s;
    size_t offset;
    MemberHeader get() const {
        MemberHeader h;
        std::memcpy(&h, s.data() + offset, memberHeaderSize);
        return h;
    }
    void set(const MemberHeader& h) { std::memcpy(s.data() + offset, &h, memberHeaderSize); }
};

// Stores the low byte first: 5000, which is 0x1388, becomes 0x88, 0x13, 0, 0. The cast to unsigned
// keeps the shifts free of the sign.
void setPackedSize(MemberHeader& h, int32_t size) {
    for (int i = 0; i < 4; ++i)
        h.packedSize[i] = static_cast<uint8_t>(static_cast<uint32_t>(size) >> (8 * i));
}

// The stream and the packed size must agree: the next member header is read where the
// packed size ends, so an end code before it, or a packed size that cuts the stream short,
// is damage.
TEST_F(Expander, PackedSizeAndStreamMustAgree) {
    const std::vector<ArchiveMember> two = {{"A.DAT", corpus::text(9000, 16)},
                                            {"B.DAT", corpus::text(3000, 17)}};
    const auto clean = stream(two);
    const size_t second = memberOffsets(clean)[1];
    struct Case {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> spoil;
        MemberFault fault;
    };
    // Both cases end in explodeDamaged, and memberFault tells them apart: packedSizeLeft when the
    // data ended with packed bytes left over, none when the decoder itself ran out of input.
    const Case cases[] = {
        {"the end code comes before the packed size is used up",
         [&](std::vector<uint8_t>& s) {
             HeaderAt a{s, archiveHeaderSize};
             MemberHeader h = a.get();
             setPackedSize(h, h.packedSizeValue() + 5000);
             a.set(h);
             // The filler matches the 5000 added to the packed size, so the next header still lies
             // where that size ends and the early end code is the only disagreement.
             s.insert(s.begin() + static_cast<long>(second), 5000, 0xEE);
         },
         MemberFault::packedSizeLeft},
        {"the packed size ends before the end code",
         [&](std::vector<uint8_t>& s) {
             HeaderAt a{s, archiveHeaderSize};
             MemberHeader h = a.get();
             setPackedSize(h, h.packedSizeValue() - 10);
             a.set(h);
         },
         MemberFault::none},
    };
    for (const auto& c0 : cases) {
        emptyDriveC();
        fs::create_directories(c() / "OUT");
        auto s = clean;
        c0.spoil(s);
        cut(c(), s, {});
        // The expander is made here rather than in expand because its memberFault and memberName
        // are read after the run; the name must still be that of the failed member.
        ArchiveExpander ex(*ctx);
        EXPECT_EQ(expand("C:\\OUT\\", &ex), explodeDamaged) << c0.name;
        EXPECT_EQ(ex.memberFault, c0.fault) << c0.name;
        EXPECT_EQ(ex.memberName.str(), "A.DAT") << c0.name;
        EXPECT_FALSE(fs::exists(c() / "OUT" / "A.DAT")) << c0.name;
        EXPECT_TRUE(keys->seen.empty()) << c0.name << ": no prompt expected";
    }
}

// Our builder's size and CRC-32 in the free header bytes are checked when the marker is
// there; a member that fails them is erased like any damaged one.
TEST_F(Expander, IntegrityDataIsVerifiedWhenPresent) {
    const std::vector<ArchiveMember> two = {{"A.DAT", corpus::text(9000, 18)},
                                            {"B.DAT", corpus::binary(30000, 19)}};
    const auto clean = stream(two);
    const size_t second = memberOffsets(clean)[1];
    struct Case {
        const char* name;
        std::function<void(MemberHeader&, const MemberIntegrity&)> change; // B's header
        uint16_t status;
    };
    // The cases change only B.DAT's header, never its data. Wrong values under a valid marker must
    // fail, while the same kind of wrong value without the marker must be ignored.
    const Case cases[] = {
        {"as written", [](MemberHeader&, const MemberIntegrity&) {}, 0},
        {"CRC-32 off by one",
         [](MemberHeader& h, const MemberIntegrity& i) {
             writeIntegrity(h, i.expandedSize, i.crc ^ 1);
         },
         explodeDamaged},
        {"size one short (the expansion stops there)",
         [](MemberHeader& h, const MemberIntegrity& i) {
             writeIntegrity(h, i.expandedSize - 1, i.crc);
         },
         explodeDamaged},
        {"size one more",
         [](MemberHeader& h, const MemberIntegrity& i) {
             writeIntegrity(h, i.expandedSize + 1, i.crc);
         },
         explodeDamaged},
        {"size 0", [](MemberHeader& h, const MemberIntegrity& i) { writeIntegrity(h, 0, i.crc); },
         explodeDamaged},
        {"no marker: a wrong CRC-32 is not looked at",
         [](MemberHeader& h, const MemberIntegrity& i) {
             writeIntegrity(h, i.expandedSize, i.crc ^ 1);
             // Flipping one bit of the marker is enough for the wrong CRC-32 written just before
             // to be disregarded.
             h.integrity[8] ^= 0x40;
         },
         0},
        {"the earlier builder's form: size only",
         [](MemberHeader& h, const MemberIntegrity& i) {
             // Clearing the whole area first removes the marker, so the size alone does not switch
             // the check on.
             std::memset(h.integrity, 0, sizeof h.integrity);
             std::memcpy(h.integrity, &i.expandedSize, 4);
         },
         0},
    };
    for (const auto& c0 : cases) {
        emptyDriveC();
        fs::create_directories(c() / "OUT");
        auto s = clean;
        HeaderAt b{s, second};
        MemberHeader h = b.get();
        const MemberIntegrity written = readIntegrity(h);
        // Without integrity data from the builder, the cases that change it would prove nothing.
        ASSERT_TRUE(written.present);
        ASSERT_EQ(written.expandedSize, two[1].data.size());
        c0.change(h, written);
        b.set(h);
        // The second volume starts 700 bytes behind the start of B.DAT's header, so the size and
        // CRC-32 have to be carried on across a change of volume.
        cut(c(), s, {at(s, 1) + 700});
        ArchiveExpander ex(*ctx);
        EXPECT_EQ(expand("C:\\OUT\\", &ex), c0.status) << c0.name;
        EXPECT_EQ(ex.memberFault, c0.status ? MemberFault::integrity : MemberFault::none)
            << c0.name;
        // A.DAT comes first with its own integrity data untouched, so it must be extracted in
        // every case.
        EXPECT_TRUE(readHostFile(c() / "OUT" / "A.DAT") == two[0].data) << c0.name;
        EXPECT_EQ(fs::exists(c() / "OUT" / "B.DAT"), c0.status == 0) << c0.name;
        if (c0.status == 0) expectExtracted(two, c0.name);
    }
}

// The stream's byte count is 64 bits: a sparse volume of more than 2 GiB is read to its end.
TEST_F(Expander, StreamCountPassesTwoGiB) {
    // Lies 100000 bytes past 2 GiB, so that more than one full read of 65535 bytes ends beyond the
    // range of a signed 32-bit count.
    const uint64_t size = (uint64_t{1} << 31) + 100000;
    const fs::path volume = c() / "KZ1.PRG";
    writeHostFile(volume, {0xFF, 0xFF, 0xFF, 0x7F}); // totalLength: the largest there is
    // Extends the four written bytes to the full size; where the host file system supports sparse
    // files, the gap takes up almost no disk space.
    fs::resize_file(volume, size);
    ArchiveExpander ex(*ctx);
    ASSERT_TRUE(ex.startArchive("KZ"));
    std::vector<uint8_t> buffer(65535);
    // Stops before a read that would pass the end of the volume, since that would make the
    // expander look for the next one.
    while (ex.status == 0 && static_cast<uint64_t>(ex.bytesRead) + buffer.size() <= size)
        ex.readArchive(buffer.data(), static_cast<uint16_t>(buffer.size()));
    EXPECT_EQ(ex.status, 0);
    EXPECT_GT(ex.bytesRead, int64_t{INT32_MAX});
    // bytesRead already includes the archive header when the loop starts. With its 4 bytes, 32770
    // full reads fit and 1694 bytes remain unread, which gives 2147581954.
    EXPECT_EQ(static_cast<uint64_t>(ex.bytesRead), size - (size - archiveHeaderSize) % 65535);
}

TEST_F(Expander, ReplacesAnExistingFileAndClosesTheLastVolume) {
    const std::vector<ArchiveMember> members = {{"README.TXT", corpus::text(500, 15)}};
    // The old file is longer than the new 500-byte text, so bytes left over from it would make the
    // comparison fail.
    writeHostFile(c() / "OUT" / "README.TXT", std::vector<uint8_t>(5000, 'x'));
    // The second volume, inside the member's packed data, comes from a diskette: the prompt
    // clears the screen in the middle of the member.
    cut(c(), stream(members), {archiveHeaderSize + memberHeaderSize + 100});
    moveVolume(1, "disk2");
    keys->presses = {{keySpace, insert('A', "disk2")}};
    ArchiveExpander ex(*ctx);
    // Given in lower case and without a final backslash; the progress line checked below shows it
    // as C:\OUT\.
    ex.addDirectoryMapping("", "", "c:\\out");
    ex.expandArchive("KZ");
    EXPECT_EQ(ex.status, 0);
    EXPECT_FALSE(ex.volumeOpen);
    EXPECT_EQ(ex.bytesRead, ex.totalLength);
    expectExtracted(members, "replaced");
    // The progress line of the member, drawn again after the prompt, stays on row 1, centred;
    // the prompt's rows are gone.
    EXPECT_EQ(shownRow(platform->screen, 1),
              kztest::centredRow("Expanding:  README.TXT  To:  C:\\OUT\\README.TXT"));
    // Row 1 is left out because it holds the progress line.
    for (int row = 2; row <= 25; ++row)
        EXPECT_EQ(shownRow(platform->screen, row), "") << "row " << row;
    EXPECT_EQ(keys->seen.size(), 1u);
}

TEST_F(Expander, WithoutAnyFirstVolumeTheLetterSeriesIsAskedFor) {
    // There is no volume on C: and no diskette is inserted, so the space finds nothing and the N
    // declines the question that follows.
    keys->presses = {{keySpace}, {charKey('N')}};
    EXPECT_EQ(expand(), expandDeclined);
    ASSERT_FALSE(keys->seen.empty());
    EXPECT_EQ(keys->seen[0][0], kztest::centredRow("Please insert Program into drive."));
}

TEST_F(Expander, DirectoryForMember) {
    using Row = std::array<const char*, 3>;
    struct Case {
        std::vector<Row> rows;
        const char* member;
        const char* directory;
    };
    // Listed from the general row to the exact one, so the first four cases each pick a different
    // row of the same table.
    const std::vector<Row> table = {{"", "", "C:\\KZ"},
                                    {"", ".DRV", "C:\\DRV"},
                                    {"README", "", "C:\\DOC"},
                                    {"SETUP", ".EXE", "C:\\BIN"}};
    // At this length the directory comes back without the final backslash that the shorter ones
    // are given.
    const std::string long67(67, 'D');
    // An exact match of name and extension beats a partial one even when the partial row comes
    // later, and of two equal exact rows the first wins. Of two catch-all rows the last wins, but
    // an extension row beats a catch-all that follows it. Member names are compared as they stand,
    // so "setup.exe" misses the SETUP row, and a mapping's name and extension are cut to 8 and 4
    // characters, so LONGNAMEX and .EXEC match LONGNAME.EXE.
    const Case cases[] = {
        {table, "SETUP.EXE", "C:\\BIN\\"},
        {table, "KZSYS.DRV", "C:\\DRV\\"},
        {table, "README.TXT", "C:\\DOC\\"},
        {table, "OTHER.DAT", "C:\\KZ\\"},
        {{{"", ".DRV", "C:\\DRV"}, {"", "", "C:\\KZ"}}, "KZSYS.DRV", "C:\\DRV\\"},
        // README without extension matches (README, empty) exactly: the first row wins.
        {{{"README", "", "C:\\ONE"}, {"README", "", "C:\\TWO"}}, "README", "C:\\ONE\\"},
        {{{"", "", "c:\\kz\\"}}, "A.B", "C:\\KZ\\"},
        {{}, "A.B", ""},
        {{{"SETUP", ".EXE", "C:\\ONE"}, {"SETUP", ".EXE", "C:\\TWO"}}, "SETUP.EXE", "C:\\ONE\\"},
        {{{"", ".EXE", "C:\\ONE"}, {"SETUP", "", "C:\\TWO"}}, "SETUP.EXE", "C:\\TWO\\"},
        {{{"", ".EXE", "C:\\ONE"}, {"SETUP", ".EXE", "C:\\TWO"}, {"", ".EXE", "C:\\THREE"}},
         "SETUP.EXE",
         "C:\\TWO\\"},
        {{{"", "", "C:\\ONE"}, {"", "", "C:\\TWO"}}, "OTHER.DAT", "C:\\TWO\\"},
        {{{"", "", "C:\\KZ"}, {"SETUP", ".EXE", "C:\\BIN"}}, "setup.exe", "C:\\KZ\\"},
        {{{"", "", long67.c_str()}}, "A.B", long67.c_str()},
        {{{"LONGNAMEX", ".EXEC", "C:\\CUT"}}, "LONGNAME.EXE", "C:\\CUT\\"},
    };
    for (const auto& c0 : cases) {
        ArchiveExpander ex(*ctx);
        for (const auto& r : c0.rows)
            ex.addDirectoryMapping(r[0], r[1], r[2]);
        // directoryForMember reads the name from this field, so it can be tested without an
        // archive.
        ex.memberName = c0.member;
        EXPECT_EQ(ex.directoryForMember().str(), c0.directory) << c0.member;
    }
}

} // namespace
} // namespace kz::test
