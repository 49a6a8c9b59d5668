// Any two texts as the teach pair Galvoxteach.dat and Galvoyteach.dat,
// loaded as triangulation loads them, then conversions through the pair.
// What must hold: the load takes both tables whole, every entry a finite
// number, or refuses and leaves the pair as it was; never a half-read pair.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "kpx/config/linearity.h"
#include "kpx/config/linearity_files.h"
#include "kpx/paths/path_table.h"
#include "kpx/platform/fs.h"
#include "kpx/testsupport/fuzzing.h"

namespace {

using namespace kpx::config;
using kpx::testsupport::FuzzCheck;
namespace paths = kpx::paths;

void WriteFile(uint16_t entry, const std::string& text) {
  std::ofstream(kpx::platform::NativePath(paths::GetFilePath(entry)), std::ios::binary | std::ios::trunc) << text;
}

bool AllFinite(const LinearityTable& t) {
  for (int i = 0; i < kLinearityEntries; ++i)
    if (!std::isfinite(t[i].nominal) || !std::isfinite(t[i].actual)) return false;
  return true;
}

bool Same(const LinearityTable& a, const LinearityTable& b) {
  for (int i = 0; i < kLinearityEntries; ++i)
    if (a[i].nominal != b[i].nominal || a[i].actual != b[i].actual) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kpx::testsupport::FuzzDataRoot();
  FuzzedDataProvider in(data, size);
  WriteFile(paths::kGalvoXTeach, in.ConsumeRandomLengthString(32768));
  WriteFile(paths::kGalvoYTeach, in.ConsumeRemainingBytesAsString());

  LinearityTables tables;
  FillIdentityTable(tables.teachX);
  FillIdentityTable(tables.teachY);
  const LinearityTables before = tables;
  if (LoadTeachLinearityTables(tables, false) != 0) {
    FuzzCheck(Same(tables.teachX, before.teachX) && Same(tables.teachY, before.teachY), "refused, yet changed");
    return 0;
  }
  FuzzCheck(AllFinite(tables.teachX) && AllFinite(tables.teachY), "a value that is not a finite number taken");
  for (uint16_t step : {uint16_t{0}, uint16_t{32768}, uint16_t{65535}}) {
    const GalvoAngles a = GalvoStepsToAngles(tables, step, step, true);
    AnglesToGalvoSteps(tables, a.x, a.y, true);
  }
  return 0;
}
