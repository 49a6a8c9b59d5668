// Aiming speed: CalcAimAngleList over 80 000 points spread over the field,
// against the closed-form start angles of the same points, which any exact
// aim has to compute first.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "aim_list.h"
#include "aim_model.h"
#include "kpx/projection/aim.h"

namespace kpx::projection {
namespace {

constexpr int kPoints = 80000;

ProjectorVector BenchVector() {
  ProjectorVector v;
  v.X = 12.0;
  v.Y = -20.0;
  v.Z = 180.0;
  v.omega = 0.02;
  v.phi = -0.03;
  v.kappa = 0.05;
  v.alpha = 0.004;
  v.beta = -0.003;
  v.epsilon = 0.006;
  v.gamma = -0.008;
  v.rho = 0.005;
  v.fy = 0.03;
  v.fz = -0.04;
  return v;
}

// A 400 x 200 grid on the tool plane z = 0 reaching +-0.45 rad from the head.
std::vector<PointRecord> FieldPoints(const ProjectorVector& v) {
  std::vector<PointRecord> points(kPoints);
  const double reach = v.Z * std::tan(0.45);
  for (int i = 0; i < kPoints; ++i) {
    PointRecord& p = points[i];
    p.id = i;
    p.x = v.X + reach * (-1.0 + 2.0 * (i % 400) / 399.0);
    p.y = v.Y + reach * (-1.0 + 2.0 * (i / 400) / 199.0);
    p.z = 0.0;
  }
  return points;
}

void BM_CalcAimAngleList(benchmark::State& state) {
  ActiveAlignment active;
  active.Install(BenchVector());
  const ModelSettings settings;
  std::vector<PointRecord> points = FieldPoints(active.vector);
  int failed = 0;
  for (auto _ : state) {
    failed = CalcAimAngleList(active, settings, active.vector, points.data(), kPoints);
    benchmark::DoNotOptimize(points.data());
    benchmark::ClobberMemory();
  }
  state.counters["not_converged"] = failed;
  state.SetItemsProcessed(state.iterations() * kPoints);
}
BENCHMARK(BM_CalcAimAngleList)->Unit(benchmark::kMillisecond);

// The same list on the two-lane path that processors without AVX2 take.
void BM_AimListTwoLanes(benchmark::State& state) {
  ActiveAlignment active;
  active.Install(BenchVector());
  const detail::AimModel model(active.vector, SetupMirrorGeometry(ModelSettings{}));
  std::vector<PointRecord> points = FieldPoints(active.vector);
  const Vec3 origin{active.vector.X, active.vector.Y, active.vector.Z};
  for (auto _ : state) {
    detail::AimPointsBaseline(model, active.rotation, origin, points.data(), kPoints);
    benchmark::DoNotOptimize(points.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kPoints);
}
BENCHMARK(BM_AimListTwoLanes)->Unit(benchmark::kMillisecond);

// The floor: projector frame and closed-form start angles only, written into
// the same records.
void BM_StartAnglesOnly(benchmark::State& state) {
  ActiveAlignment active;
  active.Install(BenchVector());
  const detail::AimModel model(active.vector, SetupMirrorGeometry(ModelSettings{}));
  std::vector<PointRecord> points = FieldPoints(active.vector);
  const Vec3 origin{active.vector.X, active.vector.Y, active.vector.Z};
  for (auto _ : state) {
    for (PointRecord& p : points) {
      const Vec3 f = active.rotation * (Vec3{p.x, p.y, p.z} - origin);
      const AnglePair a = detail::Start(model, f.x, f.y, f.z);
      p.xAngle = a.x;
      p.yAngle = a.y;
    }
    benchmark::DoNotOptimize(points.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kPoints);
}
BENCHMARK(BM_StartAnglesOnly)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kpx::projection

BENCHMARK_MAIN();
