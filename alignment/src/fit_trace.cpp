/*
 * Appends the result of one fit to a trace file as a text block: the RMS, the iteration count and
 * the six pose values.
 */
#include "kpx/paths/path_table.h"
#include "trace_file.h"

namespace kpx::alignment::detail {
namespace {

constexpr const char* kBlockRule = "\n************************\n";
constexpr const char* kLoopFormat = "Will Loop For %d angles.\n";
constexpr const char* kAngleFormat = "Angle  %d\n";
constexpr const char* kRmsFormat = "RMS    %.12f\n";
constexpr const char* kIterFormat = "ITER   %d\n";
constexpr const char* kPoseFormats[6] = {"X      %.12f\n", "Y      %.12f\n", "Z      %.12f\n",
                                         "omega  %.12f\n", "phi    %.12f\n", "kappa  %.12f\n"};
constexpr const char* kBestFormat = "BEST FIT is %d\n";

}  // namespace

void AppendFitRecord(const projection::ProjectorVector& v) {
  TraceFile f(paths::GetFilePath(paths::kDebugTpirv), "a");
  f.Print("%s", kBlockRule);
  // A record holds one angle, numbered 0, which is therefore also the one named as best fit at the
  // end.
  f.Print(kLoopFormat, 1);
  f.Print("%s", kBlockRule);
  f.Print(kAngleFormat, 0);
  f.Print(kRmsFormat, v.rms);
  f.Print(kIterFormat, v.iterations);
  // The order must match kPoseFormats, as label and value are paired by index alone.
  const double pose[6] = {v.X, v.Y, v.Z, v.omega, v.phi, v.kappa};
  for (int i = 0; i < 6; ++i) f.Print(kPoseFormats[i], pose[i]);
  f.Print(kBestFormat, 0);
}

}  // namespace kpx::alignment::detail
