// A fresh KPX_ROOT per test, with the command directory created, the path
// table rebuilt for it and the log threshold chosen by the test.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "kpx/log/log.h"
#include "kpx/platform/clock.h"
#include "kpx/paths/path_table.h"
#include "kpx/platform/fs.h"
#include "kpx/server/transport.h"

namespace kpx::server::testing {

class TempRoot : public ::testing::Test {
 protected:
  // The order matters: the root must be in the environment before the path table is reset, and the
  // table must be reset before any path is asked for, or the paths would not lie below the new
  // root.
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/kpx-server-XXXXXX";
    root_ = ::mkdtemp(pattern);
    ::setenv("KPX_ROOT", root_.c_str(), 1);
    ::unsetenv("SystemRoot");
    paths::ResetPathTable();
    platform::CreateDirectories(paths::GetFilePath(paths::kDataDir));
    platform::CreateDirectories(paths::GetFilePath(paths::kDebugDir));
    dir_ = CommandDirectory();
    savedLevel_ = log::Settings().outputLevel;
    log::Settings().outputLevel = 2;
    platform::SetTimeScale(0.02);  // the protocol's retry pauses, shortened
  }
  void TearDown() override {
    log::Settings().outputLevel = savedLevel_;
    platform::SetTimeScale(0);
    std::filesystem::remove_all(root_);
  }

  // The name is appended as it is, so dir_ must end with a separator; a name such as "../Debug/x"
  // reaches a neighbouring directory.
  std::string Path(const std::string& name) const { return dir_ + name; }
  bool Exists(const std::string& name) const { return std::filesystem::exists(Path(name)); }

  void WriteFile(const std::string& name, const std::string& text) const {
    // The stream is a temporary that closes at the end of the statement, so the text is on disk
    // before the next call.
    std::ofstream(Path(name), std::ios::binary) << text;
  }
  // A file that cannot be opened reads as empty text, so use Exists where missing and empty must
  // be told apart.
  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string MainLog() const {
    return ReadFile(platform::NativePath(paths::GetFilePath(paths::kMainLog)));
  }

  std::string root_;
  std::string dir_;
  int savedLevel_ = 0;
};

}  // namespace kpx::server::testing
