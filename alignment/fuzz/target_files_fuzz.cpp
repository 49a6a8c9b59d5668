// Any bytes as Targets.dat, the rotated target list the discrepancy report
// reads back: the reader ends the list at a line it cannot take whole, so
// every entry it gives holds finite coordinates (as the report's doubles),
// and the report takes every entry the reader gives.
#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "kpx/alignment/discrepancy_report.h"
#include "kpx/alignment/targets.h"
#include "kpx/paths/path_table.h"
#include "kpx/platform/fs.h"
#include "kpx/testsupport/fuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kpx::alignment;
  using kpx::testsupport::FuzzCheck;
  kpx::testsupport::FuzzDataRoot();
  const std::string path = kpx::platform::NativePath(kpx::paths::GetFilePath(kpx::paths::kTargets));
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));

  const std::vector<RotatedTarget> read = ReadRotatedTargetList();
  for (const RotatedTarget& t : read) {
    FuzzCheck(std::isfinite(static_cast<double>(t.x)) && std::isfinite(static_cast<double>(t.y)) &&
                  std::isfinite(static_cast<double>(t.z)),
              "an entry whose coordinates are not finite doubles");
  }
  const std::vector<ReportTarget> report = ReportTargetsFromFile();
  FuzzCheck(report.size() == read.size(), "the report does not take the entries the reader gives");
  for (size_t i = 0; i < report.size(); ++i) {
    FuzzCheck(report[i].gx == read[i].gx && report[i].gy == read[i].gy &&
                  report[i].x == static_cast<double>(read[i].x),
              "the report's entry differs from the reader's");
  }
  return 0;
}
