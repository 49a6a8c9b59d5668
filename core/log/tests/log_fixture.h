// A fresh KPX_ROOT with the Data directory, fresh log settings, and the
// console captured for the whole test.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "kpx/log/log.h"
#include "kpx/paths/path_table.h"
#include "kpx/platform/fs.h"

namespace kpx::log {

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "kpxlog-XXXXXX").string();
    root_ = mkdtemp(pattern.data());
    setenv("KPX_ROOT", root_.c_str(), 1);
    paths::ResetPathTable();
    platform::CreateDirectories(paths::GetFilePath(paths::kDataDir));
    platform::CreateDirectories(paths::GetFilePath(paths::kDebugDir));
    Settings() = LogSettings{};
    SetEchoOverride(false);
  }

  void TearDown() override {
    Settings() = LogSettings{};
    SetEchoOverride(false);
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
    unsetenv("KPX_ROOT");
    paths::ResetPathTable();
  }

  static std::string ReadFile(const std::string& path) {
    std::ifstream in(platform::NativePath(path), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  static std::string MainLogPath() { return paths::GetFilePath(paths::kMainLog); }
  static std::string ErrorLogPath() { return paths::GetFilePath(paths::kErrorLog); }

  std::filesystem::path root_;
};

}  // namespace kpx::log
