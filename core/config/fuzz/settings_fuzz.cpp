// Fuzzes the start-up load of every settings group over arbitrary
// KpxSys.ini, Projector.ini and FactoryCalibration.dat contents, then checks
// that the working alignment survives a write and a read: the settings
// reader must never fault on a broken file, and what it writes must read
// back as it was (to the twelve decimals of the file).
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "kpx/config/settings.h"
#include "kpx/log/log.h"
#include "kpx/paths/path_table.h"
#include "kpx/platform/fs.h"

namespace {

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "settings fuzz: %s\n", what);
    std::abort();
  }
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(kpx::platform::NativePath(path), std::ios::binary | std::ios::trunc) << text;
}

// The file keeps twelve decimals; beyond that the value is as close as a
// double can be to the decimal text.
bool SameAfterFile(double a, double b) {
  if (std::isnan(a)) return std::isnan(b);
  if (std::isinf(a)) return a == b;
  return std::fabs(a - b) <= 5e-13 + std::fabs(a) * 1e-15;
}

int Setup() {
  // Every run writes a dozen files: keep them in memory when possible.
  const std::filesystem::path base =
      std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
  std::string dir = (base / "kpx-settings-fuzz-XXXXXX").string();
  if (mkdtemp(dir.data()) == nullptr) std::abort();
  setenv("KPX_ROOT", dir.c_str(), 1);
  unsetenv("SystemRoot");
  kpx::paths::ResetPathTable();
  kpx::platform::CreateDirectories("c:/Windows");
  kpx::platform::CreateDirectories(kpx::paths::GetFilePath(kpx::paths::kDataDir));
  kpx::platform::CreateDirectories(kpx::paths::GetFilePath(kpx::paths::kDebugDir));
  std::fclose(std::freopen("/dev/null", "w", stdout));  // the log echo
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int ready = Setup();
  (void)ready;
  namespace paths = kpx::paths;
  using namespace kpx::config;

  FuzzedDataProvider in(data, size);
  WriteFile(paths::GetFilePath(paths::kKpxSysIni), in.ConsumeRandomLengthString(4096));
  WriteFile(paths::GetFilePath(paths::kFactoryCalibration), in.ConsumeRandomLengthString(2048));
  WriteFile(paths::GetFilePath(paths::kProjectorIni), in.ConsumeRemainingBytesAsString());
  kpx::platform::RemoveFile(paths::GetFilePath(paths::kMainLog));

  Settings settings;
  LoadStartupSettings(settings);
  for (SettingsGroup group : {SettingsGroup::kInitialAlignment, SettingsGroup::kFocus}) ReadSettingsGroup(group, paths::GetFilePath(paths::kProjectorIni), settings);
  kpx::log::Settings() = kpx::log::LogSettings{};

  settings.uom = 1;  // lengths as they are
  const AlignmentSection& written = settings.finalAlignment;
  const std::string copy = paths::GetFilePath(paths::kDataDir) + "copy.ini";
  kpx::platform::RemoveFile(copy);
  if (WriteSettingsGroup(SettingsGroup::kFinalAlignment, copy, settings) != kSettingsOk) return 0;
  AlignmentSection read;
  ReadSettingsGroup(SettingsGroup::kFinalAlignment, copy, read, settings);
  const double AlignmentSection::*fields[] = {
      &AlignmentSection::px,    &AlignmentSection::py,      &AlignmentSection::pz,
      &AlignmentSection::omega, &AlignmentSection::phi,     &AlignmentSection::kappa,
      &AlignmentSection::alpha, &AlignmentSection::beta,    &AlignmentSection::epsilon,
      &AlignmentSection::gamma, &AlignmentSection::rho,     &AlignmentSection::fy,
      &AlignmentSection::fz,    &AlignmentSection::rms,     &AlignmentSection::ind};
  for (auto field : fields) Check(SameAfterFile(written.*field, read.*field), "real changed");
  Check(read.result == written.result && read.setting == written.setting &&
            read.status == written.status,
        "integer changed");
  return 0;
}
