// A fresh KPX_ROOT with the Windows, Data and Debug directories, a fresh
// path table and log settings, and helpers to write and read files by their
// Windows-spelled names.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <fstream>
#include <sstream>
#include <string>

#include "kpx/config/settings.h"
#include "kpx/log/log.h"
#include "kpx/paths/path_table.h"
#include "kpx/platform/fs.h"
#include "kpx/testsupport/scoped_data_root.h"

namespace kpx::config {

class SettingsTest : public ::testing::Test {
 public:
  static std::string SysIni() { return paths::GetFilePath(paths::kKpxSysIni); }

 protected:
  void SetUp() override {
    dataRoot_.emplace();
    root_ = dataRoot_->path();
    platform::CreateDirectories("c:/Windows");
    log::Settings() = log::LogSettings{};
  }

  void TearDown() override {
    log::Settings() = log::LogSettings{};
    dataRoot_.reset();
  }

  static std::string ProjectorIni() { return paths::GetFilePath(paths::kProjectorIni); }

  static void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(platform::NativePath(path), std::ios::binary) << text;
  }

  static std::string ReadFile(const std::string& path) {
    std::ifstream in(platform::NativePath(path), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  static void WriteSys(const std::string& body) { WriteFile(SysIni(), "[KPX_SYS_PARM]\n" + body); }

  static std::string MainLog() { return ReadFile(paths::GetFilePath(paths::kMainLog)); }

  std::optional<testsupport::ScopedDataRoot> dataRoot_;
  std::filesystem::path root_;
  Settings settings_;
};

}  // namespace kpx::config
