// A test fixture over a fresh data root: KPX_ROOT and the path table set
// for it, the command directory created, the log threshold chosen by the test
// and the protocol's pauses shortened; file helpers for the command directory.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "kpx/log/log.h"
#include "kpx/platform/clock.h"
#include "kpx/paths/path_table.h"
#include "kpx/platform/fs.h"
#include "kpx/testsupport/files.h"
#include "kpx/testsupport/scoped_data_root.h"

namespace kpx::testsupport {

class TempRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    dataRoot_.emplace();
    root_ = dataRoot_->path();
    dir_ = platform::NativePath(paths::GetFilePath(paths::kDataDir)) + "/";
    savedLevel_ = log::Settings().outputLevel;
    log::Settings().outputLevel = 2;
    platform::SetTimeScale(0.02);  // the protocol's retry pauses, shortened
  }
  void TearDown() override {
    log::Settings().outputLevel = savedLevel_;
    platform::SetTimeScale(0);
    dataRoot_.reset();
  }

  std::string Path(const std::string& name) const { return dir_ + name; }
  bool Exists(const std::string& name) const { return std::filesystem::exists(Path(name)); }

  void WriteFile(const std::string& name, const std::string& text) const {
    std::ofstream(Path(name), std::ios::binary) << text;
  }
  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string MainLog() const { return testsupport::MainLog(); }

  std::optional<ScopedDataRoot> dataRoot_;
  std::string root_;
  std::string dir_;
  int savedLevel_ = 0;
};

}  // namespace kpx::testsupport
