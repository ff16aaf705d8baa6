// A product file that is there but cannot be reached (too many open files, a read fault of a
// damaged medium) is reported as unavailable, not as missing.
#include <gtest/gtest.h>

#include "platform/drives/drive.h"
#include "settings/product_fixture.h"
#include "settings/setup_settings.h"

using namespace kz;

namespace {

// Passes everything to the drive below, except that opening KZ.EXE fails with `openError`, or
// reading it fails with `readError`.
class FaultyDrive : public Drive {
  public:
    FaultyDrive(std::shared_ptr<Drive> below, uint16_t openError, uint16_t readError)
        : below_(std::move(below)), openError_(openError), readError_(readError) {}
    std::string describe() const override { return below_->describe(); }
    uint16_t lookup(const DosPath& p, DriveNode& n) override { return below_->lookup(p, n); }
    uint16_t open(const DosPath& p, OpenMode m, std::unique_ptr<DriveFile>& out) override {
        bool exe = !p.empty() && p.back() == "KZ.EXE";
        if (exe && openError_) return openError_;
        if (uint16_t err = below_->open(p, m, out)) return err;
        if (exe && readError_) out = std::make_unique<FailingReads>(std::move(out), readError_);
        return dosOk;
    }
    uint16_t create(const DosPath& p, std::unique_ptr<DriveFile>& out) override {
        return below_->create(p, out);
    }
    uint16_t erase(const DosPath& p) override { return below_->erase(p); }
    uint16_t rename(const DosPath& a, const DosPath& b) override { return below_->rename(a, b); }
    uint16_t makeDirectory(const DosPath& p) override { return below_->makeDirectory(p); }
    uint16_t removeDirectory(const DosPath& p) override { return below_->removeDirectory(p); }
    uint16_t list(const DosPath& p, std::vector<DriveEntry>& e) override {
        return below_->list(p, e);
    }
    std::string fileIdentity(const DosPath& p) override { return below_->fileIdentity(p); }

  private:
    struct FailingReads : DriveFile {
        FailingReads(std::unique_ptr<DriveFile> f, uint16_t e) : file(std::move(f)), error(e) {}
        uint64_t size() const override { return file->size(); }
        uint16_t read(uint64_t, void*, uint32_t, uint32_t& got) override {
            got = 0;
            return error;
        }
        uint16_t write(uint64_t o, const void* b, uint32_t c, uint32_t& w) override {
            return file->write(o, b, c, w);
        }
        uint16_t close() override { return file->close(); }
        std::unique_ptr<DriveFile> file;
        uint16_t error;
    };
    std::shared_ptr<Drive> below_;
    uint16_t openError_, readError_;
};

TEST(UnreachableProduct, LoadingTellsAMissingProductFromAnUnreachableOne) {
    struct Case {
        const char* what;
        uint16_t openError, readError;
        uint8_t state;
    };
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
        dos.mapDrive('C', std::make_shared<FaultyDrive>(dos.drive('C'), c.openError, c.readError));
        ASSERT_EQ(dos.changeDirectory("C:\\KZ"), dosOk);
        loadSettings(p.ctx());
        EXPECT_EQ(p.ctx().state, c.state) << c.what;
    }
}

} // namespace
