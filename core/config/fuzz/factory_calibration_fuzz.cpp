// Any text as the factory calibration file (or a backup of it), read as
// start-up reads it and judged as SYSTEM_RESET_FACT_CALIB judges a backup.
// What must hold: whatever the text, the record the reader leaves holds
// finite numbers only; a section judged whole is taken (never refused), and
// it survives a write and a read, still whole, to the twelve decimals of
// the file.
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
#include "kpx/testsupport/fuzzing.h"

namespace {

using namespace kpx::config;
using kpx::testsupport::FuzzCheck;
namespace paths = kpx::paths;

constexpr double AlignmentSection::*kReals[] = {
    &AlignmentSection::px,    &AlignmentSection::py,   &AlignmentSection::pz,      &AlignmentSection::omega,
    &AlignmentSection::phi,   &AlignmentSection::kappa, &AlignmentSection::alpha,  &AlignmentSection::beta,
    &AlignmentSection::epsilon, &AlignmentSection::gamma, &AlignmentSection::rho,  &AlignmentSection::fy,
    &AlignmentSection::fz,    &AlignmentSection::rms,  &AlignmentSection::ind};

// A record no file gives: a refusal must leave it so.
AlignmentSection Sentinel() {
  AlignmentSection s;
  for (auto field : kReals) s.*field = -12345.25;
  s.dateTime = "sentinel";
  return s;
}

bool SameAfterFile(double a, double b) { return std::fabs(a - b) <= 5e-13 + std::fabs(a) * 1e-15; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kpx::testsupport::FuzzDataRoot();
  const std::string file = paths::GetFilePath(paths::kFactoryCalibration);
  std::ofstream(kpx::platform::NativePath(file), std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));

  Settings settings;
  settings.uom = 1;  // lengths as they are
  AlignmentSection read = Sentinel();
  const int status = ReadSettingsGroup(SettingsGroup::kFactoryCalibration, file, read, settings);
  kpx::log::Settings() = kpx::log::LogSettings{};
  for (auto field : kReals) FuzzCheck(std::isfinite(read.*field), "a value that is not a finite number taken");
  const std::string problem = VectorSectionProblem(SettingsGroup::kFactoryCalibration, file);
  if (!problem.empty()) return 0;
  FuzzCheck(status == kSettingsOk, "a whole section refused");

  const std::string copy = paths::GetFilePath(paths::kDataDir) + "copy.dat";
  kpx::platform::RemoveFile(copy);
  if (WriteSettingsGroup(SettingsGroup::kFactoryCalibration, copy, read, settings) != kSettingsOk) return 0;
  FuzzCheck(VectorSectionProblem(SettingsGroup::kFactoryCalibration, copy).empty(), "the written section is not whole");
  AlignmentSection again = Sentinel();
  FuzzCheck(ReadSettingsGroup(SettingsGroup::kFactoryCalibration, copy, again, settings) == kSettingsOk,
        "the written section is refused");
  for (auto field : kReals) FuzzCheck(SameAfterFile(read.*field, again.*field), "a value changed");
  return 0;
}
