// The direct chain (read DisplayList.dat, build, write Projectiondata.dat /
// .txt) for the sample job and for a synthetic job that fills the 20000-line
// budget, with the aim of the real projector model. Beside the build time
// each run reports the time the controller needs to draw the written list
// once (FrameRate of both files) and the build's share of that time; the
// goal is a build of at most 5 % of one frame.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "kpx/config/linearity.h"
#include "kpx/config/settings.h"
#include "kpx/paths/path_table.h"
#include "kpx/platform/fs.h"
#include "kpx/testsupport/head_rig.h"
#include "kpx/testsupport/scoped_data_root.h"
#include "kpx/projection/chain.h"
#include "kpx/projection/chain_model_active.h"
#include "kpx/projection/display_list.h"

namespace kpx::projection {
namespace {

// The pose of the default scene's head, as a final alignment finds it.
ProjectorVector SceneVector() { return testsupport::TruePoseVector(headsim::DefaultScene()); }

struct Bench {
  Bench() {
    config::FillIdentityTable(linearity.x);
    config::FillIdentityTable(linearity.y);
    settings.delays = config::DefaultDelayTable(0, config::SystemType::KPX1);
    active.Install(SceneVector());
  }
  testsupport::ScopedDataRoot root;
  config::Settings settings;
  config::LinearityTables linearity;
  ActiveAlignment active;
  ModelSettings modelSettings;
  ActiveChainModel model{active, modelSettings};
  ChainEnv env{settings, linearity, model};
  ChainState state;
};

Bench& TheBench() {
  static Bench bench;
  return bench;
}

std::string SampleJobPoints() {
  std::ifstream in(std::string(KPX_EXAMPLES_DIR) + "/jobs/LumenarPoints.dat");
  std::string header, line, out;
  std::getline(in, header);
  while (std::getline(in, line)) out += line + "\n";
  return out;
}

// n closed 3 in squares on a grid over the plate.
std::string SquaresJob(int n) {
  std::string out;
  int id = 1;
  char line[128];
  for (int k = 0; k < n; ++k) {
    const double x = 5 + (k % 18) * 5, y = 5 + (k / 18 % 10) * 5;
    const double corners[5][2] = {{x, y}, {x + 3, y}, {x + 3, y + 3}, {x, y + 3}, {x, y}};
    for (int i = 0; i < 5; ++i) {
      const char mark = i == 0 ? '*' : i == 4 ? '#' : ' ';
      std::snprintf(line, sizeof line, "%d, %.4f, %.4f, 0.0, 0.0, 0.0, 1.0,%c,p\n", id++,
                    corners[i][0], corners[i][1], mark);
      out += line;
    }
  }
  return out;
}

void WriteDisplayListFile(const std::string& text) {
  std::ofstream(platform::NativePath(paths::GetFilePath(paths::kDisplayList))) << text;
}

int BuildOnce() {
  Bench& b = TheBench();
  ChainRun run(b.env, b.state);
  BuildFromPointList(false, CoordinateMatrix{}, run);
  std::FILE* f = platform::OpenFile(paths::GetFilePath(paths::kProjectionData), "r");
  int p = 0, t = 0;
  if (f != nullptr) {
    if (std::fscanf(f, "%d", &p) != 1) p = 0;
    std::fclose(f);
  }
  f = platform::OpenFile(paths::GetFilePath(paths::kProjectionText), "r");
  if (f != nullptr) {
    if (std::fscanf(f, "%d", &t) != 1) t = 0;
    std::fclose(f);
  }
  return p + t;
}

// The most squares whose display list stays within the budget.
std::string BudgetJob() {
  int lo = 1, hi = 400;
  while (lo < hi) {
    const int mid = (lo + hi + 1) / 2;
    WriteDisplayListFile(SquaresJob(mid));
    if (BuildOnce() <= kDisplayLineBudget) lo = mid;
    else hi = mid - 1;
  }
  return SquaresJob(lo);
}

double FrameSeconds() {
  double seconds = 0;
  for (paths::PathId id : {paths::kProjectionData, paths::kProjectionText}) {
    const double rate = FrameRate(paths::GetFilePath(id), false);
    if (rate > 0) seconds += 1 / rate;
  }
  return seconds;
}

void RunChain(benchmark::State& state, const std::string& job) {
  TheBench();
  WriteDisplayListFile(job);
  int lines = 0;
  double buildSeconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    lines = BuildOnce();
    buildSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  const double build = buildSeconds / static_cast<double>(state.iterations());
  const double frame = FrameSeconds();
  state.counters["lines"] = lines;
  state.counters["build_ms"] = build * 1e3;
  state.counters["frame_ms"] = frame * 1e3;
  state.counters["build_per_frame_pct"] = frame > 0 ? 100 * build / frame : 0;
}

void BM_DirectChainSampleJob(benchmark::State& state) { RunChain(state, SampleJobPoints()); }
void BM_DirectChainBudgetJob(benchmark::State& state) {
  static const std::string job = (TheBench(), BudgetJob());
  RunChain(state, job);
}

BENCHMARK(BM_DirectChainSampleJob)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DirectChainBudgetJob)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kpx::projection

BENCHMARK_MAIN();
