// A fresh data root for one test: KPX_ROOT points at a new empty folder,
// SystemRoot is unset and the path table is rebuilt for that root, with the
// directories the test names already created. Everything goes away with the
// object, and the next test starts from nothing.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <initializer_list>
#include <string>

#include "kpx/paths/path_table.h"
#include "kpx/platform/fs.h"

namespace kpx::testsupport {

class ScopedDataRoot {
 public:
  explicit ScopedDataRoot(
      std::initializer_list<paths::PathId> directories = {paths::kDataDir, paths::kDebugDir}) {
    std::string pattern = (std::filesystem::temp_directory_path() / "kpxroot-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    ::setenv("KPX_ROOT", path_.c_str(), 1);
    ::unsetenv("SystemRoot");
    paths::ResetPathTable();
    for (paths::PathId entry : directories) platform::CreateDirectories(paths::GetFilePath(entry));
  }
  ~ScopedDataRoot() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    ::unsetenv("KPX_ROOT");
    paths::ResetPathTable();
  }
  ScopedDataRoot(const ScopedDataRoot&) = delete;
  ScopedDataRoot& operator=(const ScopedDataRoot&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace kpx::testsupport
