// A fresh KPX_ROOT for one test: created empty, removed afterwards.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace kpx::testing {

class TempRoot {
 public:
  TempRoot() {
    // mkdtemp writes the chosen name over the six X characters, so it needs a writable buffer.
    std::string pattern = (std::filesystem::temp_directory_path() / "kpxroot-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
    // Unset and empty are both stored as an empty string; the destructor unsets the variable in
    // either case.
    previous_ = std::getenv("KPX_ROOT") ? std::getenv("KPX_ROOT") : "";
    setenv("KPX_ROOT", path_.c_str(), 1);
  }
  ~TempRoot() {
    // With an error code remove_all reports failure without throwing a filesystem error from the
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
    if (previous_.empty()) unsetenv("KPX_ROOT");
    else setenv("KPX_ROOT", previous_.c_str(), 1);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::string previous_;
};

}  // namespace kpx::testing
