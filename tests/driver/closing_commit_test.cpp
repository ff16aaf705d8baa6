// Changes a drive keeps until the run ends (a disk image) that cannot be made durable are not
// reported as a save or a clean exit.
#include <gtest/gtest.h>

#include "driver/setup_context.h"
#include "platform/drives/drive.h"
#include "support/test_machine.h"

using namespace kz;

namespace {

// The drive below, except that committing fails as an image changed by another program does.
class RefusingCommit : public Drive {
  public:
    explicit RefusingCommit(std::shared_ptr<Drive> below) : below_(std::move(below)) {}
    std::string describe() const override { return below_->describe(); }
    uint16_t lookup(const DosPath& p, DriveNode& n) override { return below_->lookup(p, n); }
    uint16_t open(const DosPath& p, OpenMode m, std::unique_ptr<DriveFile>& out) override {
        return below_->open(p, m, out);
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
    uint16_t commit() override {
        noteProblem("hd.img", "the image was changed by another program");
        return dosAccessDenied;
    }

  private:
    std::shared_ptr<Drive> below_;
};

TEST(ClosingScreen, ChangesThatCannotBeKeptAreReportedAsFilesUnavailable) {
    struct Case {
        const char* what;
        SetupState state;
        bool refuse;
        SetupState endState;
        int row;
        std::string text;
    };
    const Case cases[] = {
        {"save kept", stateSaveRequested, false, stateSaveRequested, 11,
         "Your selections have been setup in KZ.EXE"},
        {"save lost", stateSaveRequested, true, stateFilesUnavailable, 7,
         "One or more files was not available for installation."},
        {"leaving after an installation that was lost", stateAbandoned, true, stateFilesUnavailable,
         7, "One or more files was not available for installation."},
        {"leaving kept", stateAbandoned, false, stateAbandoned, 7, "Returning to DOS"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kztest::TestMachine m;
        DosServices& dos = m.dos();
        if (c.refuse) dos.mapDrive('C', std::make_shared<RefusingCommit>(dos.drive('C')));
        m.ctx().productExecutable = "KZ.EXE";
        m.ctx().state = c.state;
        showClosingScreen(m.ctx());
        EXPECT_EQ(m.ctx().state, c.endState);
        EXPECT_NE(m.row(c.row).find(c.text), std::string::npos) << m.row(c.row);
        EXPECT_EQ(dos.hostFailures().empty(), !c.refuse);
    }
}

} // namespace
