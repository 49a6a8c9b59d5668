// Clipping a 20000-point job: by a box, and by the galvo-angle and the
// surface-normal tests with 2 and with 16 projector entries, against the
// direct chain's build of the same job. Each clipping run reports its share
// of one build (counter build_share, in CPU time, which other work on a
// shared machine disturbs less than the wall clock); the goal is below 10 %.
#include <benchmark/benchmark.h>

#include <time.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>

#include "kpx/config/linearity.h"
#include "kpx/config/settings.h"
#include "kpx/headsim/scene.h"
#include "kpx/paths/path_table.h"
#include "kpx/platform/fs.h"
#include "kpx/projection/chain.h"
#include "kpx/projection/chain_model_active.h"
#include "kpx/projection/clipping.h"
#include "kpx/testsupport/head_rig.h"
#include "kpx/testsupport/scoped_data_root.h"

namespace kpx::projection {
namespace {

constexpr int kJobPoints = 20000;

struct Bench {
  Bench() {
    config::FillIdentityTable(linearity.x);
    config::FillIdentityTable(linearity.y);
    settings.delays = config::DefaultDelayTable(0, config::SystemType::KPX1);
    active.Install(testsupport::TruePoseVector(headsim::DefaultScene()));
    // 4000 closed 3 in squares over the default plate, normals up.
    int id = 1;
    for (int k = 0; id <= kJobPoints; ++k) {
      const double x = 5 + (k % 18) * 5 + 0.01 * (k / 180), y = 5 + (k / 18 % 10) * 5;
      const double corners[5][2] = {{x, y}, {x + 3, y}, {x + 3, y + 3}, {x, y + 3}, {x, y}};
      for (int i = 0; i < 5 && id <= kJobPoints; ++i) {
        CadPoint& p = job.records[static_cast<size_t>(id - 1)];
        p.id = id++;
        p.x = corners[i][0], p.y = corners[i][1], p.z = 0;
        p.vz = 1;
        p.mark = i == 0 ? '*' : i == 4 ? '#' : ' ';
        p.kind = 'p';
      }
    }
    job.count = kJobPoints;
    job.records[kJobPoints] = CadPoint{};
  }
  testsupport::ScopedDataRoot root{{paths::kDataDir, paths::kDebugDir, paths::kProjectionDataDir}};
  config::Settings settings;
  config::LinearityTables linearity;
  ActiveAlignment active;
  ModelSettings modelSettings;
  ActiveChainModel model{active, modelSettings};
  ChainEnv env{settings, linearity, model};
  ChainState state;
  CadPointTable job;
  ClipState clip;
};

double CpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

Bench& TheBench() {
  static Bench bench;
  return bench;
}

void BuildChain(Bench& b) {
  std::copy(b.job.records.begin(), b.job.records.end(), b.state.cad.records.begin());
  b.state.cad.count = b.job.count;
  ChainRun run(b.env, b.state);
  BuildDirectChain(b.job.count, run);
}

// One build of the job by the direct chain, without clipping, in CPU seconds.
double BuildSeconds() {
  static const double seconds = [] {
    Bench& b = TheBench();
    BuildChain(b);  // warm
    double best = 1e9;
    for (int i = 0; i < 3; ++i) {
      const double start = CpuSeconds();
      BuildChain(b);
      best = std::min(best, CpuSeconds() - start);
    }
    return best;
  }();
  return seconds;
}

void BM_ChainBuild(benchmark::State& state) {
  Bench& b = TheBench();
  for (auto _ : state) BuildChain(b);
  state.counters["points"] = kJobPoints;
}
BENCHMARK(BM_ChainBuild)->Unit(benchmark::kMillisecond)->Iterations(3);

void WriteClipData(const std::string& text) {
  std::ofstream(platform::NativePath(paths::GetFilePath(paths::kClipData))) << text;
}

// Projector entries of n heads 150 in above the plate on a grid, this one
// the first; the plate's left part is this head's alone.
std::string Entries(int n) {
  const ProjectorVector own = testsupport::TruePoseVector(headsim::DefaultScene());
  std::string text;
  char line[512];
  for (int i = 0; i < n; ++i) {
    ProjectorVector v = own;
    if (i > 0) {
      v.X = 30 + 40 * (i % 4);
      v.Y = 10 + 15 * (i / 4 % 4);
    }
    std::snprintf(line, sizeof line, "%d 0\n%f %f %f\n%f %f %f\n%f %f\n%f %f %f\n%f %f\n", i + 1,
                  v.X, v.Y, v.Z, v.omega, v.phi, v.kappa, v.alpha, v.beta, v.gamma, v.epsilon,
                  v.rho, v.fy, v.fz);
    text += line;
  }
  return text;
}

void RunClip(benchmark::State& state, const std::string& clipData) {
  Bench& b = TheBench();
  const double build = BuildSeconds();
  WriteClipData(clipData);
  ClipContext context;
  int written = 0;
  const double start = CpuSeconds();
  for (auto _ : state) {
    const ClipResult r = ClipPoints(b.job, b.job.count, context, b.clip);
    written = r.written;
    benchmark::DoNotOptimize(written);
  }
  const double each = (CpuSeconds() - start) / static_cast<double>(state.iterations());
  state.counters["written"] = written;
  state.counters["build_ms"] = build * 1000;
  state.counters["build_share"] = each / build;
}

void BM_ClipByBox(benchmark::State& state) { RunClip(state, "1\n20 70 I I I I\n"); }
BENCHMARK(BM_ClipByBox)->Unit(benchmark::kMillisecond);

void BM_ClipByGalvoAngle(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  RunClip(state, "2\n" + std::to_string(n) + " 1 60\n" + Entries(n));
}
BENCHMARK(BM_ClipByGalvoAngle)->Arg(2)->Arg(16)->Unit(benchmark::kMillisecond);

void BM_ClipByNormal(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  RunClip(state, "3\n" + std::to_string(n) + " 1 60\n" + Entries(n));
}
BENCHMARK(BM_ClipByNormal)->Arg(2)->Arg(16)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kpx::projection

BENCHMARK_MAIN();
