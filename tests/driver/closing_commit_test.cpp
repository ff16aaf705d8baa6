// Changes a drive keeps until the run ends (a disk image) that cannot be made durable are not
// reported as a save or a clean exit.
#include <gtest/gtest.h>

#include "driver/setup_context.h"
#include "platform/drives/drive.h"
#include "support/forwarding_drive.h"
#include "support/test_machine.h"

using namespace kz;

namespace {

// Committing fails as it does for an image changed by another program.
class RefusingCommit : public kztest::ForwardingDrive {
  public:
    using ForwardingDrive::ForwardingDrive;
    uint16_t commit() override {
        note("hd.img", "the image was changed by another program");
        return dosAccessDenied;
    }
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
