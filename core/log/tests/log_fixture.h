// A fresh KPX_ROOT with the Data directory, fresh log settings, and the
// console captured for the whole test.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <fstream>
#include <sstream>
#include <string>

#include "kpx/log/log.h"
#include "kpx/paths/path_table.h"
#include "kpx/platform/fs.h"
#include "kpx/testsupport/scoped_data_root.h"

namespace kpx::log {

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must come before anything that logs, so that the paths resolve inside this test's own
    // directory.
    dataRoot_.emplace();
    root_ = dataRoot_->path();
    // Settings and the echo override are process-wide, so a level changed by one test would
    // otherwise carry over into the next.
    Settings() = LogSettings{};
    SetEchoOverride(false);
  }

  void TearDown() override {
    Settings() = LogSettings{};
    SetEchoOverride(false);
    dataRoot_.reset();
  }

  static std::string ReadFile(const std::string& path) {
    // A file that does not exist reads as an empty string, which lets tests compare with "" to
    // show that nothing was written.
    std::ifstream in(platform::NativePath(path), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  static std::string MainLogPath() { return paths::GetFilePath(paths::kMainLog); }
  static std::string ErrorLogPath() { return paths::GetFilePath(paths::kErrorLog); }

  std::optional<testsupport::ScopedDataRoot> dataRoot_;
  std::filesystem::path root_;
};

}  // namespace kpx::log
