// Background creation of the top-layer display lists of a 200-layer job
// (levels 1, 2 repeated: 100 top layers of two layers each, every layer a
// 48-point outline), and the wait a command sees at the creation lock while
// creation runs, beside the same commands with no creation running.
//
// Goal: the worst wait stays below one top layer's build time plus the
// thread's 1 s pause, and the median wait within 2 ms of the idle median.
// The counters report, in milliseconds: top_layer_ms (mean build time of
// one top layer), wait_median_ms, wait_worst_ms, and the goal bound.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "kpx/config/linearity.h"
#include "kpx/config/settings.h"
#include "kpx/paths/path_table.h"
#include "kpx/platform/fs.h"
#include "kpx/testsupport/head_rig.h"
#include "kpx/testsupport/scoped_data_root.h"
#include "kpx/projection/creation.h"

namespace kpx::projection {
namespace {

constexpr int kLayers = 200;
constexpr int kPointsPerLayer = 48;
constexpr int kCommands = 400;
constexpr int kCommandSpacingMs = 5;

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The pose of the default scene's head, as a final alignment finds it.
ProjectorVector SceneVector() { return testsupport::TruePoseVector(headsim::DefaultScene()); }

struct Job {
  testsupport::ScopedDataRoot root{paths::kDataDir, paths::kDebugDir, paths::kProjectionDataDir};
  Job() {
    WriteFiles();
    config::FillIdentityTable(env.linearity.x);
    config::FillIdentityTable(env.linearity.y);
    env.settings.delays = config::DefaultDelayTable(0, config::SystemType::KPX1);
    env.alignment.Install(SceneVector());
    env.hostName = "BENCH";
  }
  // Layer k: an ellipse of kPointsPerLayer points whose size steps with k.
  void WriteFiles() const {
    std::ofstream points(platform::NativePath(paths::GetFilePath(paths::kLumenarPoints)));
    std::ofstream index(platform::NativePath(paths::GetFilePath(paths::kLumenarPointsIndex)));
    points << "0 creation benchmark job\n";
    index << kLayers << ",1\n";
    int line = 1;
    for (int k = 0; k < kLayers; ++k) {
      const double rx = 10 + (k % 20) * 1.5, ry = 6 + (k % 20);
      const int first = line;
      for (int i = 0; i < kPointsPerLayer; ++i, ++line) {
        const double a = 2 * M_PI * i / (kPointsPerLayer - 1);
        char text[160];
        std::snprintf(text, sizeof text, "%d, %.4f, %.4f, 0.0, 0.0, 0.0, 1.0,%c,p\n", line,
                      50 + rx * std::cos(a), 30 + ry * std::sin(a), i == 0 ? '*' : ' ');
        points << text;
      }
      index << (k % 2 == 0 ? 1 : 2) << "," << first << "," << line - 1 << ",ALL\n";
    }
  }
  CreationEnv env;
};

void CreateAll(Creation& c, const Job& job) {
  c.TerminateCreation();  // nothing runs: a reset, so the next start builds everything
  c.StartCreation([&job] { return job.env; });
  c.JoinThreads();
}

void BM_CreateAllTopLayers(benchmark::State& state) {
  Job job;
  Creation c;
  double totalMs = 0;
  for (auto _ : state) {
    const Clock::time_point t0 = Clock::now();
    CreateAll(c, job);
    totalMs += Ms(Clock::now() - t0);
  }
  state.counters["top_layers"] = c.TopLayerCount();
  state.counters["top_layer_ms"] =
      totalMs / static_cast<double>(state.iterations()) / std::max(1, c.TopLayerCount());
}
BENCHMARK(BM_CreateAllTopLayers)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The waits of kCommands commands at the creation lock, kCommandSpacingMs apart.
std::vector<double> CommandWaits(Creation& c) {
  std::vector<double> waits;
  for (int i = 0; i < kCommands; ++i) {
    const Clock::time_point start = Clock::now();
    c.LockCreation();
    waits.push_back(Ms(Clock::now() - start));
    c.UnlockCreation();
    std::this_thread::sleep_for(std::chrono::milliseconds(kCommandSpacingMs));
  }
  std::sort(waits.begin(), waits.end());
  return waits;
}

void BM_CommandWait(benchmark::State& state) {
  const bool creating = state.range(0) != 0;
  Job job;
  Creation c;
  // One top layer's build time, measured on its own first.
  const Clock::time_point t0 = Clock::now();
  CreateAll(c, job);
  const double topLayerMs = Ms(Clock::now() - t0) / std::max(1, c.TopLayerCount());
  std::vector<double> waits;
  for (auto _ : state) {
    if (creating) {
      c.TerminateCreation();
      c.StartCreation([&job] { return job.env; });
      while (!c.Running()) std::this_thread::yield();
    }
    waits = CommandWaits(c);
    state.PauseTiming();
    c.TerminateCreation();
    c.JoinThreads();
    state.ResumeTiming();
  }
  state.counters["top_layer_ms"] = topLayerMs;
  state.counters["wait_median_ms"] = waits[waits.size() / 2];
  state.counters["wait_worst_ms"] = waits.back();
  state.counters["worst_bound_ms"] = topLayerMs + kCreatorPauseMs;
}
BENCHMARK(BM_CommandWait)->Arg(0)->Arg(1)->ArgNames({"creating"})->Iterations(1)
    ->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace kpx::projection

BENCHMARK_MAIN();
