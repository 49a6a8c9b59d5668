// The calibration's fit and the extended alignment's grid, on targets
// generated from a known projector vector:
//   * the thirteen-parameter fit from the fixed start on a board of 40, 200
//     and 599 targets at two depths, measured to the step (goal: 599
//     targets < 100 ms);
//   * ALIGN_CALC_EXTENDED on the fine grid with a tolerance no grid point
//     meets, so that all 280 candidate searches run with their trace files
//     (goal < 2 s).
// The files go to a fresh data root in the temporary directory.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kpx/alignment/calibration.h"
#include "kpx/alignment/extended_alignment.h"
#include "kpx/alignment/projector_vector_file.h"
#include "kpx/paths/path_table.h"
#include "kpx/testsupport/scoped_data_root.h"
#include "synthetic_targets.h"

namespace kpx::alignment {
namespace {

using testing::GridPoints;
using testing::IdentityTables;
using testing::MakeTargetSet;
using testing::SyntheticTruth;

struct Bench {
  testsupport::ScopedDataRoot root;
  config::Settings settings;
  config::LinearityTables tables = IdentityTables();
  TargetSet set;
  AlignmentState state;
  Fitter fitter;
  projection::CoordinateMatrix coordinates;
  AlignmentContext context{settings, tables, set, state, fitter, coordinates};

  explicit Bench(const std::vector<projection::Vec3>& turned) {
    settings.factoryCalibration = SectionFromVector(SyntheticTruth());
    config::WriteSettingsGroup(config::SettingsGroup::kFactoryCalibration,
                               paths::GetFilePath(paths::kFactoryCalibration), settings.factoryCalibration,
                               settings);
    set = MakeTargetSet(SyntheticTruth(), 0, turned, tables);
  }
};

// n targets over 60 x 44 in, every other one on a stand 25 in nearer.
std::vector<projection::Vec3> Board(int n) {
  std::vector<projection::Vec3> points = GridPoints(n, -8.0, -6.0, 60.0, 44.0);
  for (size_t i = 0; i < points.size(); i += 2) points[i].z += 25.0;
  return points;
}

void BM_ThirteenParameterFit(benchmark::State& st) {
  const int n = static_cast<int>(st.range(0));
  Bench b(Board(n));
  std::vector<WorkingTarget> working;
  for (int i = 0; i < b.set.count; ++i) {
    const TargetRecord& t = b.set.targets[static_cast<size_t>(i)];
    WorkingTarget w = TakeTarget(t);
    const config::GalvoAngles a = StepAngles(b.tables, w.mx, w.my);
    w.mx = a.x, w.my = a.y;
    working.push_back(w);
  }
  FitOutcome out;
  for (auto _ : st) {
    out = ThirteenParameterFit(b.context, working);
    benchmark::DoNotOptimize(out.vector.fz);
  }
  if (!out.converged) st.SkipWithError("the fit did not converge");
  st.counters["iterations"] = out.iterations;
}
BENCHMARK(BM_ThirteenParameterFit)->Arg(40)->Arg(200)->Arg(599)->Unit(benchmark::kMillisecond);

void BM_ExtendedFineGrid(benchmark::State& st) {
  const std::vector<projection::Vec3> five = {{2, 1, 0}, {41, 3, 0}, {39, 30, 2.5}, {1, 28, 0}, {20, 15, 1}};
  Bench b(five);
  b.settings.orientation.extTol = -1.0;  // no grid point passes: the whole grid runs
  std::string line = std::to_string(kFineGridMode);
  for (int i = 0; i < 5; ++i) {
    const TargetRecord& t = b.set.targets[static_cast<size_t>(i)];
    char text[160];
    std::snprintf(text, sizeof text, " %.4f %.4f %.4f %.0f %.0f", t.x, t.y, t.z, t.mx, t.my);
    line += text;
  }
  ExtendedOutcome out;
  for (auto _ : st) {
    out = CalcExtendedAlignment(b.context, line);
    benchmark::DoNotOptimize(out.code);
  }
  if (out.trials != 280) st.SkipWithError("the fine grid did not run whole");
  st.counters["searches"] = out.trials;
}
BENCHMARK(BM_ExtendedFineGrid)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace kpx::alignment

BENCHMARK_MAIN();
