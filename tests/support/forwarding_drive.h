// Test support: a drive that passes everything to the drive below, for tests that make one
// operation of a real drive fail.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/drives/drive.h"

namespace kztest {

// A test derives from this class, overrides the operation that should fail and calls the version
// here for the cases that should work. Apart from takeProblem(), which also looks at problems
// noted on this object, the operations hand back just what the drive below answers.
class ForwardingDrive : public kz::Drive {
  public:
    // The drive below must not be null, since the calls go to it unchecked.
    explicit ForwardingDrive(std::shared_ptr<kz::Drive> below) : below_(std::move(below)) {}
    std::string describe() const override { return below_->describe(); }
    std::string label() const override { return below_->label(); }
    // Work done directly in this host folder does not pass through the drive, so an overridden
    // operation has no effect on it.
    std::optional<std::filesystem::path> hostFolder() const override {
        return below_->hostFolder();
    }
    std::optional<uint64_t> mediumFreeBytes() override { return below_->mediumFreeBytes(); }
    uint16_t lookup(const kz::DosPath& p, kz::DriveNode& n) override {
        return below_->lookup(p, n);
    }
    uint16_t open(const kz::DosPath& p, kz::OpenMode m,
                  std::unique_ptr<kz::DriveFile>& out) override {
        return below_->open(p, m, out);
    }
    uint16_t create(const kz::DosPath& p, std::unique_ptr<kz::DriveFile>& out) override {
        return below_->create(p, out);
    }
    uint16_t erase(const kz::DosPath& p) override { return below_->erase(p); }
    uint16_t rename(const kz::DosPath& a, const kz::DosPath& b) override {
        return below_->rename(a, b);
    }
    uint16_t makeDirectory(const kz::DosPath& p) override { return below_->makeDirectory(p); }
    uint16_t removeDirectory(const kz::DosPath& p) override { return below_->removeDirectory(p); }
    uint16_t list(const kz::DosPath& p, std::vector<kz::DriveEntry>& e) override {
        return below_->list(p, e);
    }
    std::string fileIdentity(const kz::DosPath& p) override { return below_->fileIdentity(p); }
    std::filesystem::path hostPathOf(const kz::DosPath& p) override {
        return below_->hostPathOf(p);
    }
    uint16_t commit() override { return below_->commit(); }
    // Both problems are taken on each call, even when the own one wins; the inner one is then
    // dropped.
    kz::HostProblem takeProblem() override {
        kz::HostProblem own = Drive::takeProblem();
        kz::HostProblem inner = below_->takeProblem();
        // An empty reason means that nothing was noted here, whatever the path says.
        return own.reason.empty() ? inner : own;
    }

  protected:
    // Lets a derived drive report a problem of its own, which takeProblem() prefers to one from
    // the drive below.
    void note(std::string hostPath, std::string reason) {
        noteProblem(std::move(hostPath), std::move(reason));
    }

  private:
    std::shared_ptr<kz::Drive> below_;
};

// A file that passes everything to the file below; tests override what should fail.
class ForwardingFile : public kz::DriveFile {
  public:
    // Unlike the drive, the file below has a single owner: it is destroyed with this wrapper.
    explicit ForwardingFile(std::unique_ptr<kz::DriveFile> below) : below_(std::move(below)) {}
    uint64_t size() const override { return below_->size(); }
    // An override that does not call this version leaves the file below untouched, and must then
    // set `got` itself.
    uint16_t read(uint64_t o, void* b, uint32_t c, uint32_t& got) override {
        return below_->read(o, b, c, got);
    }
    uint16_t write(uint64_t o, const void* b, uint32_t c, uint32_t& w) override {
        return below_->write(o, b, c, w);
    }
    uint16_t close() override { return below_->close(); }
    std::string identity() const override { return below_->identity(); }
    Room reserve(uint64_t offset, uint64_t length) override {
        return below_->reserve(offset, length);
    }
    void releaseRoom(uint64_t end) override { below_->releaseRoom(end); }

  private:
    std::unique_ptr<kz::DriveFile> below_;
};

} // namespace kztest
