// A host folder drive against what its folder may hold: links, FIFOs, devices, sockets, hard
// links to files outside, read-only files and folders, a descriptor table that is full, and
// names that change on the host while the drive runs. Each way to the host is taken twice: with
// openat2 where the kernel has it, and with the walk.
#include "platform/drives/host_folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>

#include "demo_diskettes.h"
#include "platform/dos_services.h"
#include "support/test_machine.h"

using namespace kz;
using kztest::readFile;
using kztest::TempDir;
using kztest::writeFile;
namespace fs = std::filesystem;

namespace {

const char kDecoy[] = "the user's own file\n";

class HostFolder : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        fs::create_directories(c());
        fs::create_directories(outside() / "dir");
        writeFile(outside() / "decoy", kDecoy);
        writeFile(outside() / "dir" / "INNER.TXT", kDecoy);
        before_ = tree(outside());
    }
    fs::path c() const { return root_ / "c"; }
    fs::path outside() const { return root_ / "outside"; }
    std::shared_ptr<HostFolderDrive> drive(bool diskette = false) {
        std::string error;
        auto d = HostFolderDrive::open(c(), error, {diskette, GetParam()});
        EXPECT_TRUE(d) << error;
        return d;
    }
    // Every name and byte below a folder.
    static std::map<std::string, std::string> tree(const fs::path& root) {
        std::map<std::string, std::string> t;
        for (const auto& e : fs::recursive_directory_iterator(root))
            t[fs::relative(e.path(), root).string()] = e.is_symlink()     ? "link"
                                                       : e.is_directory() ? "<dir>"
                                                                          : readFile(e.path());
        return t;
    }
    void expectOutsideUntouched() { EXPECT_EQ(tree(outside()), before_); }

    TempDir root_;
    std::map<std::string, std::string> before_;
};

INSTANTIATE_TEST_SUITE_P(Ways, HostFolder, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "openat2" : "walk"; });

struct Op {
    const char* what;
    std::function<uint16_t(Drive&, const DosPath&)> run;
};

const Op kOps[] = {
    {"lookup",
     [](Drive& d, const DosPath& p) {
         DriveNode n;
         return d.lookup(p, n);
     }},
    {"open for reading",
     [](Drive& d, const DosPath& p) {
         std::unique_ptr<DriveFile> f;
         return d.open(p, OpenMode::read, f);
     }},
    {"open for writing",
     [](Drive& d, const DosPath& p) {
         std::unique_ptr<DriveFile> f;
         uint16_t err = d.open(p, OpenMode::readWrite, f);
         uint32_t n = 0;
         if (f) f->write(0, "x", 1, n);
         return err;
     }},
    {"create",
     [](Drive& d, const DosPath& p) {
         std::unique_ptr<DriveFile> f;
         uint16_t err = d.create(p, f);
         uint32_t n = 0;
         if (f) f->write(0, "x", 1, n);
         return err;
     }},
    {"erase", [](Drive& d, const DosPath& p) { return d.erase(p); }},
    {"rename", [](Drive& d, const DosPath& p) { return d.rename(p, {"MOVED.TXT"}); }},
    {"rename onto",
     [](Drive& d, const DosPath& p) {
         std::unique_ptr<DriveFile> f;
         d.create({"SOURCE.TXT"}, f);
         return d.rename({"SOURCE.TXT"}, p);
     }},
    {"make directory", [](Drive& d, const DosPath& p) { return d.makeDirectory(p); }},
    {"remove directory", [](Drive& d, const DosPath& p) { return d.removeDirectory(p); }},
    {"list",
     [](Drive& d, const DosPath& p) {
         std::vector<DriveEntry> e;
         return d.list(p, e);
     }},
};

// A link under the DOS name itself, under another spelling, as a directory on the way, and
// dangling: every operation gives 5 and nothing outside is read, written or made.
TEST_P(HostFolder, NothingPassesThroughALink) {
    struct Plant {
        const char* host;
        fs::path target;
        DosPath dos;
    };
    const Plant plants[] = {
        {"FILE.TXT", outside() / "decoy", {"FILE.TXT"}},
        {"file.txt", outside() / "decoy", {"FILE.TXT"}},
        {"DIR", outside() / "dir", {"DIR"}},
        {"DIR", outside() / "dir", {"DIR", "INNER.TXT"}},
        {"dir", outside() / "dir", {"DIR", "NEW.TXT"}},
        {"DANGLE.TXT", outside() / "new", {"DANGLE.TXT"}},
    };
    for (const Plant& p : plants) {
        for (const Op& op : kOps) {
            SCOPED_TRACE(std::string(p.host) + " -> " + p.target.string() + ", " + op.what);
            for (const auto& e : fs::directory_iterator(c()))
                fs::remove_all(e.path());
            fs::create_symlink(p.target, c() / p.host);
            auto d = drive();
            EXPECT_EQ(op.run(*d, p.dos), dosAccessDenied);
            expectOutsideUntouched();
            EXPECT_TRUE(fs::is_symlink(c() / p.host));
        }
    }
    // Not listed either.
    std::vector<DriveEntry> entries;
    ASSERT_EQ(drive()->list({}, entries), dosOk);
    for (const DriveEntry& e : entries)
        EXPECT_NE(e.name, "DIR");
}

// The folder, or one on the way, replaced by a link after the drive was opened.
TEST_P(HostFolder, AFolderReplacedByALinkIsNotFollowed) {
    fs::create_directories(c() / "KZ");
    auto d = drive();
    std::unique_ptr<DriveFile> f;
    ASSERT_EQ(d->create({"KZ", "A.TXT"}, f), dosOk);
    f.reset();
    fs::rename(c() / "KZ", root_ / "kz.moved");
    fs::create_directory_symlink(outside() / "dir", c() / "KZ");
    EXPECT_EQ(d->create({"KZ", "B.TXT"}, f), dosAccessDenied);
    EXPECT_EQ(d->open({"KZ", "INNER.TXT"}, OpenMode::read, f), dosAccessDenied);
    expectOutsideUntouched();
    // The drive's own folder replaced: the drive stays on the folder it was given.
    fs::rename(c(), root_ / "c.moved");
    fs::create_directory_symlink(outside(), c());
    EXPECT_EQ(d->create({"DECOY"}, f), dosOk);
    f.reset();
    EXPECT_TRUE(fs::exists(root_ / "c.moved" / "DECOY"));
    expectOutsideUntouched();
}

// FIFOs, sockets and devices are no DOS files: refused at once, never waited on.
TEST_P(HostFolder, OnlyRegularFilesAndDirectoriesAreFiles) {
    ASSERT_EQ(::mkfifo((c() / "FIFO.PRG").c_str(), 0644), 0);
    int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string sock = (c() / "SOCKET").string();
    ASSERT_LT(sock.size(), sizeof addr.sun_path);
    std::copy(sock.begin(), sock.end(), addr.sun_path);
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    std::vector<DosPath> names = {{"FIFO.PRG"}, {"SOCKET"}};
    if (::geteuid() == 0 && ::mknod((c() / "ZERO").c_str(), S_IFCHR | 0644, makedev(1, 5)) == 0)
        names.push_back({"ZERO"});
    auto d = drive();
    for (const DosPath& name : names) {
        for (const Op& op : kOps) {
            if (std::string(op.what) == "make directory") continue; // the name exists: 5 anyway
            SCOPED_TRACE(name[0] + ", " + op.what);
            EXPECT_EQ(op.run(*d, name), dosAccessDenied);
            EXPECT_FALSE(fs::is_regular_file(c() / name[0]));
        }
        EXPECT_FALSE(d->takeProblem().reason.empty()) << "told in the diagnostics";
    }
    std::vector<DriveEntry> entries;
    ASSERT_EQ(d->list({}, entries), dosOk);
    for (const DriveEntry& e : entries)
        EXPECT_EQ(e.name, "SOURCE.TXT") << "only the file the renames made";
    ::close(s);
}

// A file with another name outside the folder: read as it is, never written or truncated in
// place; creating over it makes a new file under the name inside.
TEST_P(HostFolder, AFileWithAnotherNameIsNeverChangedInPlace) {
    fs::create_hard_link(outside() / "decoy", c() / "KZ.EXE");
    auto d = drive();
    std::unique_ptr<DriveFile> f;
    ASSERT_EQ(d->open({"KZ.EXE"}, OpenMode::read, f), dosOk);
    char buffer[64] = {};
    uint32_t got = 0;
    ASSERT_EQ(f->read(0, buffer, sizeof buffer, got), dosOk);
    EXPECT_EQ(std::string(buffer, got), kDecoy);
    f.reset();
    EXPECT_EQ(d->open({"KZ.EXE"}, OpenMode::readWrite, f), dosAccessDenied);
    EXPECT_EQ(d->open({"KZ.EXE"}, OpenMode::write, f), dosAccessDenied);
    // On a diskette drive it is a write-protected diskette's file.
    auto a = drive(true);
    ASSERT_EQ(a->open({"KZ.EXE"}, OpenMode::readWrite, f), dosOk);
    uint32_t written = 0;
    EXPECT_EQ(f->write(0, "xx", 2, written), dosWriteProtected);
    f.reset();
    ASSERT_EQ(d->create({"KZ.EXE"}, f), dosOk);
    ASSERT_EQ(f->write(0, "new", 3, written), dosOk);
    f.reset();
    EXPECT_EQ(readFile(c() / "KZ.EXE"), "new");
    expectOutsideUntouched();
    fs::create_hard_link(outside() / "decoy", c() / "OTHER.EXE");
    EXPECT_EQ(d->erase({"OTHER.EXE"}), dosOk); // the name only
    expectOutsideUntouched();
}

// Read-only host files and folders: the read-only attribute on a hard disk, a write-protected
// diskette on a diskette drive. Root is held to the owner-write bit as everyone else.
TEST_P(HostFolder, ReadOnlyFilesAndWriteProtectedDiskettes) {
    writeFile(c() / "KZ1.PRG", "volume");
    writeFile(c() / "SUB" / "KZ2.PRG", "volume 2");
    writeFile(c() / "SUB" / "W.TXT", "writable");
    fs::create_directories(c() / "SUB" / "EMPTY");
    ::chmod((c() / "KZ1.PRG").c_str(), 0444);
    ::chmod((c() / "SUB" / "KZ2.PRG").c_str(), 0444);
    ::chmod((c() / "SUB").c_str(), 0555);
    struct Case {
        const char* what;
        std::function<uint16_t(Drive&)> run;
        uint16_t hardDisk, diskette;
    } cases[] = {
        {"open for reading and writing",
         [](Drive& d) {
             std::unique_ptr<DriveFile> f;
             return d.open({"KZ1.PRG"}, OpenMode::readWrite, f);
         },
         dosAccessDenied, dosOk},
        {"write to it",
         [](Drive& d) {
             std::unique_ptr<DriveFile> f;
             d.open({"KZ1.PRG"}, OpenMode::readWrite, f);
             uint32_t n = 0;
             return f ? f->write(0, "x", 1, n) : uint16_t{0xFFFF};
         },
         0xFFFF, dosWriteProtected},
        {"open for writing",
         [](Drive& d) {
             std::unique_ptr<DriveFile> f;
             return d.open({"KZ1.PRG"}, OpenMode::write, f);
         },
         dosAccessDenied, dosWriteProtected},
        {"create over it",
         [](Drive& d) {
             std::unique_ptr<DriveFile> f;
             return d.create({"KZ1.PRG"}, f);
         },
         dosAccessDenied, dosWriteProtected},
        {"erase it", [](Drive& d) { return d.erase({"KZ1.PRG"}); }, dosAccessDenied,
         dosWriteProtected},
        {"create in a read-only folder",
         [](Drive& d) {
             std::unique_ptr<DriveFile> f;
             return d.create({"SUB", "NEW.TXT"}, f);
         },
         dosOk, dosWriteProtected},
        {"make a directory in it",
         [](Drive& d) {
             return d.makeDirectory({"SUB", "NEW"});
         },
         dosOk, dosWriteProtected},
        {"rename in it",
         [](Drive& d) {
             return d.rename({"SUB", "KZ2.PRG"}, {"SUB", "X.PRG"});
         },
         dosAccessDenied, dosWriteProtected},
        {"erase a writable file in it",
         [](Drive& d) {
             return d.erase({"SUB", "W.TXT"});
         },
         dosAccessDenied, dosWriteProtected},
        {"remove a directory in it",
         [](Drive& d) {
             return d.removeDirectory({"SUB", "EMPTY"});
         },
         dosAccessDenied, dosWriteProtected},
    };
    // In a read-only folder on a hard disk, root may change names, as the host lets it; a user
    // gets 5 from the host.
    const uint16_t inFolder = ::geteuid() == 0 ? dosOk : dosAccessDenied;
    cases[5].hardDisk = cases[6].hardDisk = cases[7].hardDisk = cases[8].hardDisk =
        cases[9].hardDisk = inFolder;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(k.run(*drive(true)), k.diskette) << "diskette";
        if (k.hardDisk != 0xFFFF) {
            EXPECT_EQ(k.run(*drive(false)), k.hardDisk) << "hard disk";
        }
        fs::remove(c() / "SUB" / "NEW.TXT");
        fs::remove(c() / "SUB" / "NEW");
    }
    EXPECT_EQ(readFile(c() / "KZ1.PRG"), "volume");
}

// A full descriptor table is error 4 (never "not found") and is told in the diagnostics.
TEST_P(HostFolder, TooManyOpenFilesIsItsOwnError) {
    writeFile(c() / "KZ" / "KZ.EXE", "exe");
    DosServices dos;
    ASSERT_EQ(dos.mapDrive('C', drive()), dosOk);
    // The same calls once with descriptors to spare (the sanitizers' type checks need one the
    // first time).
    uint16_t h = 0;
    ASSERT_EQ(dos.open("C:\\KZ\\KZ.EXE", OpenMode::read, h), dosOk);
    dos.close(h);
    ASSERT_EQ(dos.create("C:\\KZ\\OLD.TXT", h), dosOk);
    dos.close(h);
    rlimit was{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &was), 0);
    rlimit low = was;
    low.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> spent;
    for (int fd; (fd = ::open("/", O_PATH | O_CLOEXEC)) >= 0;)
        spent.push_back(fd);
    uint16_t opened = dos.open("C:\\KZ\\KZ.EXE", OpenMode::read, h);
    uint16_t made = dos.create("C:\\KZ\\NEW.TXT", h);
    for (int fd : spent)
        ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &was);
    EXPECT_EQ(opened, dosTooManyOpenFiles);
    EXPECT_EQ(made, dosTooManyOpenFiles);
    ASSERT_FALSE(dos.hostFailures().empty());
    EXPECT_EQ(dos.hostFailures().front().reason, std::strerror(EMFILE));
    EXPECT_EQ(dos.hostFailures().front().error, dosTooManyOpenFiles);
}

// Names are matched regardless of case, also after the host folder changed under the drive,
// and after the drive's own changes.
TEST_P(HostFolder, NamesFollowTheHostFolder) {
    writeFile(c() / "readme.txt", "r");
    auto d = drive();
    auto exists = [&](const DosPath& p) {
        DriveNode n;
        EXPECT_EQ(d->lookup(p, n), dosOk);
        return n.exists;
    };
    EXPECT_TRUE(exists({"README.TXT"}));
    fs::rename(c() / "readme.txt", c() / "ReadMe.Txt");
    EXPECT_TRUE(exists({"README.TXT"}));
    EXPECT_EQ(d->hostPathOf({"README.TXT"}), c() / "ReadMe.Txt");
    fs::remove(c() / "ReadMe.Txt");
    EXPECT_FALSE(exists({"README.TXT"}));
    writeFile(c() / "later.dat", "l");
    EXPECT_TRUE(exists({"LATER.DAT"}));
    ASSERT_EQ(d->rename({"LATER.DAT"}, {"MOVED.DAT"}), dosOk);
    EXPECT_FALSE(exists({"LATER.DAT"}));
    EXPECT_TRUE(exists({"MOVED.DAT"}));
    EXPECT_EQ(readFile(c() / "MOVED.DAT"), "l");
    ASSERT_EQ(d->erase({"MOVED.DAT"}), dosOk);
    EXPECT_FALSE(exists({"MOVED.DAT"}));
    fs::create_directories(c() / "sub");
    writeFile(c() / "sub" / "x.txt", "x");
    EXPECT_TRUE(exists({"SUB", "X.TXT"}));
}

} // namespace

namespace {

// A first installation from diskette folders the user cannot write: copied from a CD as root
// (files 444, folders 555), or root's diskettes (644, 755) installed by an unprivileged user.
// The volumes open as on write-protected diskettes and the installation completes.
TEST(HostErrors, EachHostFailureIsTheDosErrorDosWouldGive) {
    const struct {
        int err;
        uint16_t dos;
    } cases[] = {
        {ENOENT, dosFileNotFound}, // as the operation tells a missing name
        {ENOTDIR, dosPathNotFound}, {EMFILE, dosTooManyOpenFiles}, {ENFILE, dosTooManyOpenFiles},
        {EXDEV, dosNotSameDevice},  {EROFS, dosWriteProtected},    {EIO, dosReadFault},
        {EACCES, dosAccessDenied},  {EPERM, dosAccessDenied},      {ELOOP, dosAccessDenied},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kz::errnoToDos(c.err, dosFileNotFound), c.dos) << std::strerror(c.err);
    EXPECT_EQ(kz::errnoToDos(ENOENT, dosPathNotFound), dosPathNotFound);
}

TEST(ReadOnlyDiskettes, AnInstallationFromDiskettesTheUserCannotWriteCompletes) {
    if (::geteuid() != 0) GTEST_SKIP() << "root makes the diskettes and changes to another user";
    struct Case {
        const char* what;
        bool unprivileged;
        fs::perms files, folders;
    } cases[] = {
        {"files 444 and folders 555, as root", false, fs::perms(0444), fs::perms(0555)},
        {"root's files 644 and folders 755, as a user", true, fs::perms(0644), fs::perms(0755)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        TempDir t;
        fs::permissions(t.path(), fs::perms(0755));
        std::string error;
        ASSERT_TRUE(kzdemo::writeDemoDiskettes(t / "dist", error)) << error;
        const fs::path c = t / "c", logs = t / "logs";
        fs::create_directories(c);
        fs::create_directories(logs);
        if (k.unprivileged) {
            ASSERT_EQ(::chown(c.c_str(), 65534, 65534), 0);
            ASSERT_EQ(::chown(logs.c_str(), 65534, 65534), 0);
        }
        std::string set, keys = "Enter";
        for (int i = 1; i <= kzdemo::demoDisketteCount; ++i) {
            const fs::path disk = t / "dist" / ("DISK" + std::to_string(i));
            for (const auto& e : fs::directory_iterator(disk))
                fs::permissions(e.path(), k.files);
            fs::permissions(disk, k.folders);
            set += (i > 1 ? "," : "") + disk.string();
            if (i > 1) keys += " @A=" + disk.string() + " Enter";
        }
        fs::permissions(t / "dist", k.folders);
        std::string command =
            k.unprivileged ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
        command += std::string(KZSETUP_EXE) + " --drive 'A=" + set + "' --drive 'C=" + c.string() +
                   "' --cd 'A:\\' --keys '" + keys + " Esc' --screen-log '" +
                   (logs / "screen.log").string() + "' >/dev/null 2>&1";
        const int status = std::system(command.c_str());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
        // Every member in place (the network files then removed, as a single-user
        // installation does).
        for (const kzdemo::DemoFile& f : kzdemo::demoArchiveMembers())
            if (fs::exists(c / "KZ" / f.name)) {
                EXPECT_TRUE(readFile(c / "KZ" / f.name) == f.bytes) << f.name;
            }
        for (const char* name : {"KZ.EXE", "ROMAN.KZF", "KZSETUP.EXE"})
            EXPECT_TRUE(fs::exists(c / "KZ" / name)) << name;
        EXPECT_TRUE(fs::exists(c / "KZ.BAT"));
        const std::string log = readFile(logs / "screen.log");
        EXPECT_EQ(log.find("is not in the current directory"), std::string::npos);
    }
}

} // namespace
