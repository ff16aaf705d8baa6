// A product file that is there but cannot be reached (too many open files, a read fault of a
// damaged medium) is reported as unavailable, not as missing.
#include <gtest/gtest.h>

#include "platform/drives/drive.h"
#include "settings/product_fixture.h"
#include "settings/setup_settings.h"
#include "support/forwarding_drive.h"

using namespace kz;

namespace {

// Opening KZ.EXE fails with `openError`, or reading it fails with `readError`.
class FaultyDrive : public kztest::ForwardingDrive {
  public:
    FaultyDrive(std::shared_ptr<Drive> below, uint16_t openError, uint16_t readError)
        : ForwardingDrive(std::move(below)), openError_(openError), readError_(readError) {}
    // An open error is returned without asking the drive below; a read error lets the open succeed
    // and wraps the file it gave. Other files open as usual.
    uint16_t open(const DosPath& p, OpenMode m, std::unique_ptr<DriveFile>& out) override {
        // The path may be empty, so that is tested before back() is called.
        bool exe = !p.empty() && p.back() == "KZ.EXE";
        if (exe && openError_) return openError_;
        if (uint16_t err = ForwardingDrive::open(p, m, out)) return err;
        // The wrapper takes over the opened file and replaces it in `out`, so the caller's reads
        // reach FailingReads.
        if (exe && readError_) out = std::make_unique<FailingReads>(std::move(out), readError_);
        return dosOk;
    }

  private:
    struct FailingReads : kztest::ForwardingFile {
        FailingReads(std::unique_ptr<DriveFile> f, uint16_t e)
            : ForwardingFile(std::move(f)), error(e) {}
        uint16_t read(uint64_t, void*, uint32_t, uint32_t& got) override {
            got = 0;
            return error;
        }
        uint16_t error;
    };
    // 0 means that this step does not fail.
    uint16_t openError_, readError_;
};

TEST(UnreachableProduct, LoadingTellsAMissingProductFromAnUnreachableOne) {
    struct Case {
        const char* what;
        uint16_t openError, readError;
        uint8_t state;
    };
    // Access denied on opening counts as a missing product, just as not found does; the other
    // errors count as unavailable files. In the last case the open succeeds and only the reads
    // fail.
    const Case cases[] = {
        {"not found", dosFileNotFound, 0, stateProductMissing},
        {"read-only", dosAccessDenied, 0, stateProductMissing},
        {"too many open files", dosTooManyOpenFiles, 0, stateFilesUnavailable},
        {"read fault on open", dosReadFault, 0, stateFilesUnavailable},
        {"read fault while searching", 0, dosReadFault, stateFilesUnavailable},
    };
    for (const Case& c : cases) {
        kztest::ProductMachine p;
        DosServices& dos = p.m.dos();
        // The faulty drive takes over the letter C and keeps the drive it replaces beneath it,
        // with the demo product still there.
        dos.mapDrive('C', std::make_shared<FaultyDrive>(dos.drive('C'), c.openError, c.readError));
        ASSERT_EQ(dos.changeDirectory("C:\\KZ"), dosOk);
        loadSettings(p.ctx());
        EXPECT_EQ(p.ctx().state, c.state) << c.what;
    }
}

} // namespace
