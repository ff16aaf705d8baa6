// Output that is put in place whole or not at all: written into a staging folder inside the
// output folder, then each of its entries renamed into place once everything is written. A
// failure leaves the output folder as it was, and one made for this output is removed again.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kzdemo {

class StagedOutput {
  public:
    StagedOutput() = default;
    StagedOutput(const StagedOutput&) = delete;
    StagedOutput& operator=(const StagedOutput&) = delete;
    // Removes the staging folder; after a failure, also the folders made for the output.
    ~StagedOutput();

    // Makes `dir` (and its missing parents) and a staging folder in it.
    bool open(const std::filesystem::path& dir, std::string& error);
    const std::filesystem::path& staging() const { return staging_; }
    // Moves each name from the staging folder into the output folder, replacing a file or a
    // folder that has that name there.
    bool putInPlace(const std::vector<std::string>& names, std::string& error);

  private:
    std::filesystem::path dir_, staging_;
    std::filesystem::path made_; // the outermost folder that open() created, or empty
    bool placed_ = false;
};

// Writes `bytes` into a new file `path`; false with the system's reason when it cannot.
bool writeHostFile(const std::filesystem::path& path, const std::string& bytes, std::string& error);

} // namespace kzdemo
