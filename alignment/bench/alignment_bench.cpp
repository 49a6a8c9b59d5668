// The alignment fits on targets generated from a known projector vector:
//   * the 24-candidate search of the initial alignment on four targets, with
//     its trace files and the discrepancy report of every fit (goal < 20 ms);
//   * the eight-unknown Gauss-Newton loop alone, on 8, 50 and 500 targets;
//   * the final fit as ALIGN_CALC_FINAL runs it (the loop, two discrepancy
//     reports over Targets.dat with their files, Tpirv.dat) on 8, 50 and
//     500 targets (goal: 500 targets < 50 ms).
// The files go to a fresh data root in the temporary directory. The loop's
// counter "allocations" counts the heap allocations of one fit (goal: 0).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "kpx/alignment/alignment_context.h"
#include "kpx/alignment/candidate_search.h"
#include "kpx/alignment/final_fit.h"
#include "kpx/alignment/projector_vector_file.h"
#include "kpx/paths/path_table.h"
#include "kpx/testsupport/scoped_data_root.h"
#include "synthetic_targets.h"

namespace {
std::atomic<long> allocations{0};
}  // namespace

// Counts, then allocates as the library's own pair does. Not inlined, so
// that the compiler pairs each delete with an operator new, not with malloc.
[[gnu::noinline]] void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace kpx::alignment {
namespace {

using testing::FourTargets;
using testing::GridPoints;
using testing::IdentityTables;
using testing::MakeTargetSet;
using testing::SyntheticTruth;

// A data root, settings with the truth's factory constants, and the
// context over them.
struct Bench {
  testsupport::ScopedDataRoot root;
  config::Settings settings;
  config::LinearityTables tables = IdentityTables();
  TargetSet set;
  AlignmentState state;
  Fitter fitter;
  projection::CoordinateMatrix coordinates;
  AlignmentContext context{settings, tables, set, state, fitter, coordinates};

  explicit Bench(const std::vector<projection::Vec3>& turned, int mounting) {
    settings.factoryCalibration = SectionFromVector(SyntheticTruth());
    config::WriteSettingsGroup(config::SettingsGroup::kFactoryCalibration,
                               paths::GetFilePath(paths::kFactoryCalibration), settings.factoryCalibration,
                               settings);
    set = MakeTargetSet(SyntheticTruth(), mounting, turned, tables);
  }

  // The working list as a final alignment builds it: turned coordinates,
  // mirror angles, rounded steps; Targets.dat written.
  std::vector<WorkingTarget> Working() {
    std::vector<WorkingTarget> working;
    for (int i = 0; i < set.count; ++i) {
      TargetRecord& t = set.targets[static_cast<size_t>(i)];
      WorkingTarget w = TakeTarget(t);
      const config::GalvoAngles a = StepAngles(tables, w.mx, w.my);
      t.gx = w.gx = RoundStep(w.mx);
      t.gy = w.gy = RoundStep(w.my);
      w.mx = a.x, w.my = a.y;
      working.push_back(w);
    }
    const std::vector<RotatedTarget> turned = WriteRotatedTargetList(set, ValidTargets(set), Matrix3{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}});
    for (size_t i = 0; i < working.size(); ++i) {
      working[i].x = static_cast<double>(turned[i].x);
      working[i].y = static_cast<double>(turned[i].y);
      working[i].z = static_cast<double>(turned[i].z);
    }
    return working;
  }
};

void BM_CandidateSearch(benchmark::State& st) {
  Bench b(FourTargets(), 1);
  std::vector<WorkingTarget> untouched;
  for (int i = 0; i < 4; ++i) {
    WorkingTarget w = TakeTarget(b.set.targets[static_cast<size_t>(i)]);
    const config::GalvoAngles a = StepAngles(b.tables, w.mx, w.my);
    w.mx = a.x, w.my = a.y;
    untouched.push_back(w);
  }
  int best = -1;
  for (auto _ : st) {
    std::vector<WorkingTarget> working = untouched;
    best = CandidateSearch(b.context, working, untouched);
    benchmark::DoNotOptimize(best);
  }
  if (best != 1) st.SkipWithError("the search did not find the mounting");
}
BENCHMARK(BM_CandidateSearch)->Unit(benchmark::kMillisecond);

// The start a final fit takes after an initial alignment: near the truth.
projection::ProjectorVector NearStart() {
  projection::ProjectorVector v = SyntheticTruth();
  v.X += 1.5, v.Y -= 2.0, v.Z += 3.0;
  v.omega += 0.01, v.phi -= 0.01, v.kappa += 0.02;
  v.alpha = v.beta = 0.0;
  return v;
}

void BM_EightUnknownLoop(benchmark::State& st) {
  const int n = static_cast<int>(st.range(0));
  Bench b(GridPoints(n, 0, 0, 40, 30), 0);
  const std::vector<WorkingTarget> working = b.Working();
  const projection::MirrorGeometry g = projection::SetupMirrorGeometry(config::SystemType::KPX1, 1);
  const projection::ProjectorVector start = NearStart();
  FitOutcome out;
  long allocated = 0;
  for (auto _ : st) {
    const long before = allocations.load(std::memory_order_relaxed);
    out = b.fitter.Fit(working, start, g, {FitUnknowns::kEight, true, kInchTolerance});
    allocated = allocations.load(std::memory_order_relaxed) - before;
    benchmark::DoNotOptimize(out.vector.X);
  }
  if (!out.converged) st.SkipWithError("the fit did not converge");
  st.counters["iterations"] = out.iterations;
  st.counters["allocations"] = static_cast<double>(allocated);
}
BENCHMARK(BM_EightUnknownLoop)->Arg(8)->Arg(50)->Arg(500)->Unit(benchmark::kMillisecond);

void BM_FinalFit(benchmark::State& st) {
  const int n = static_cast<int>(st.range(0));
  Bench b(GridPoints(n, 0, 0, 40, 30), 0);
  const std::vector<WorkingTarget> working = b.Working();
  projection::ProjectorVector v;
  long allocated = 0;
  for (auto _ : st) {
    b.state.initial = NearStart();
    b.state.initialFlag = true;
    const long before = allocations.load(std::memory_order_relaxed);
    v = FinalFit(b.context, working);
    allocated = allocations.load(std::memory_order_relaxed) - before;
    benchmark::DoNotOptimize(v.X);
  }
  if (v.result != kFinalAccepted) st.SkipWithError("the fit was not accepted");
  // The reports and their files allocate; the loop inside does not.
  st.counters["allocations"] = static_cast<double>(allocated);
}
BENCHMARK(BM_FinalFit)->Arg(8)->Arg(50)->Arg(500)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kpx::alignment

BENCHMARK_MAIN();
