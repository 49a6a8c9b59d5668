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
#include "kpx/testsupport/files.h"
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
    testsupport::WriteMappedFile(path, text);
  }

  static std::string ReadFile(const std::string& path) { return testsupport::ReadMappedFile(path); }

  static void WriteSys(const std::string& body) { WriteFile(SysIni(), "[KPX_SYS_PARM]\n" + body); }

  static std::string MainLog() { return testsupport::MainLog(); }

  std::optional<testsupport::ScopedDataRoot> dataRoot_;
  std::filesystem::path root_;
  Settings settings_;
};

}  // namespace kpx::config
