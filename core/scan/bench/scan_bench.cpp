// One ScanTarget per target of the default scene, started 120 steps from
// the target, on the in-process head and over the kpx-headsim socket; each
// on the scene as it is (the detector paced at its sample period, as a real
// head samples) and unpaced (the head answers as fast as it is asked, so
// what is left is the scan's own work and the transport).
// The paced default, wall and ceiling heads are scanned once more with each
// setting of FastTargetScan (BM_Alignment*: the eight scans of an alignment).
// Counters per target: samples taken, wall milliseconds, and the largest
// centre error against the head's truth (steps), wall milliseconds and the
// milliseconds left after the scan's fixed pauses (10, 2, 1 ms): its own work
// and the head's sampling.
//
//   build/default/core/scan/bench_scan --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>

#include "kpx/headsim/port_devices.h"
#include "kpx/headsim/scene.h"
#include "kpx/headsim/socket_client.h"
#include "kpx/headsim/socket_server.h"
#include "kpx/hw/head.h"
#include "kpx/platform/clock.h"
#include "kpx/scan/target_scan.h"
#include "kpx/testsupport/scoped_data_root.h"

namespace {
using namespace kpx;

constexpr int kStartOffset = 120;

headsim::Scene BenchScene(bool paced) {
  headsim::Scene scene = headsim::DefaultScene();
  if (!paced) scene.detector.samplePeriodUs = 0;
  return scene;
}

// An example scene as it stands: paced at its detector's sample period.
headsim::Scene ExampleScene(const std::string& name) {
  return headsim::LoadSceneFile(std::string(KPX_SCENES_DIR) + "/" + name + ".json");
}

struct Fixture {
  explicit Fixture(bool paced, const std::string& name = "")
      : sim(std::make_shared<headsim::SimulatedHead>(name.empty() ? BenchScene(paced) : ExampleScene(name))) {
    path = "/tmp/kpx-bench-scan-" + std::to_string(::getpid()) + (paced ? "-paced" : "") + name + ".sock";
    server = std::make_unique<headsim::HeadServer>(sim, path);
    std::string error;
    if (!server->Start(error)) std::fprintf(stderr, "%s\n", error.c_str());
  }
  testsupport::ScopedDataRoot root;  // the step adaptation writes the settings file
  std::shared_ptr<headsim::SimulatedHead> sim;
  std::string path;
  std::unique_ptr<headsim::HeadServer> server;
};

Fixture& Shared(bool paced) {
  static Fixture pacedHead(true), unpacedHead(false);
  return paced ? pacedHead : unpacedHead;
}

std::unique_ptr<hw::Head> MakeHead(Fixture& f, bool socket) {
  std::unique_ptr<hw::PortDevice> device;
  if (socket)
    device = std::make_unique<headsim::SocketPortDevice>(f.path);
  else
    device = std::make_unique<headsim::SimPortDevice>(f.sim);
  auto head = std::make_unique<hw::Head>(std::move(device));
  head->ports().InitPorts();
  head->photodetector().SetPhotodiodeGain(25);
  head->ports().SetPortBit(hw::kPortLaserCtl, hw::kBitLaserEnable, true);
  return head;
}

void ScanEveryTarget(benchmark::State& state, bool socket, bool paced, bool fast = false,
                     Fixture* sceneHead = nullptr) {
  Fixture& f = sceneHead ? *sceneHead : Shared(paced);
  auto head = MakeHead(f, socket);
  const headsim::Scene& scene = f.sim->GetScene();
  platform::SetTimeScale(1.0);
  long samples = 0, scans = 0, pausedMs = 0;
  double worst = 0, wallUs = 0;
  for (auto _ : state) {
    for (size_t i = 0; i < scene.targets.size(); ++i) {
      config::Settings settings;
      settings.scan.fastTargetScan = fast;
      scan::ScanState scanState;
      scanState.galvoLag = static_cast<int>(std::ceil(scene.galvo.lagSamples));  // as start-up measures it
      scan::TargetScanner scanner(*head, settings, scanState, [](std::string_view) {});
      const auto truth = f.sim->TargetCentreSteps(i);
      const uint64_t start = platform::TickCountUs();
      const scan::ScanResult r = scanner.ScanTarget(static_cast<int>(truth->x) + kStartOffset,
                                                    static_cast<int>(truth->y) - kStartOffset, 1.0, 1.0);
      wallUs += platform::TickCountUs() - start;
      samples += scanner.SamplesTaken();
      pausedMs += scanner.PausedMs();
      ++scans;
      if (!r.Found()) state.SkipWithError(("not found: " + scene.targets[i].name).c_str());
      const double error = std::max(std::abs(r.centre.x - truth->x), std::abs(r.centre.y - truth->y));
      if (error > 1.0)
        std::fprintf(stderr, "%s: centre %d %d, truth %.1f %.1f\n", scene.targets[i].name.c_str(), r.centre.x,
                     r.centre.y, truth->x, truth->y);
      worst = std::max(worst, error);
    }
  }
  platform::SetTimeScale(0);
  state.counters["samples"] = double(samples) / scans;
  state.counters["wall_ms"] = wallUs / 1000.0 / scans;
  state.counters["work_ms"] = (wallUs / 1000.0 - pausedMs) / scans;
  state.counters["worst_error"] = worst;
}

void Alignment(benchmark::State& s, const std::string& scene, bool fast) {
  static std::map<std::string, std::unique_ptr<Fixture>> heads;
  auto& f = heads[scene];
  if (!f) f = std::make_unique<Fixture>(true, scene);
  ScanEveryTarget(s, false, true, fast, f.get());
  s.counters["alignment_s"] = s.counters["wall_ms"] * double(f->sim->GetScene().targets.size()) / 1000.0;
}

void BM_ScanInProcess(benchmark::State& s) { ScanEveryTarget(s, false, true); }
BENCHMARK_CAPTURE(Alignment, default_raster, std::string("default"), false)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(Alignment, default_fast, std::string("default"), true)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(Alignment, wall_raster, std::string("wall"), false)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(Alignment, wall_fast, std::string("wall"), true)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(Alignment, ceiling_raster, std::string("ceiling"), false)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(Alignment, ceiling_fast, std::string("ceiling"), true)->Unit(benchmark::kMillisecond)->Iterations(1);
void BM_ScanSocket(benchmark::State& s) { ScanEveryTarget(s, true, true); }
void BM_ScanInProcessUnpaced(benchmark::State& s) { ScanEveryTarget(s, false, false); }
void BM_ScanSocketUnpaced(benchmark::State& s) { ScanEveryTarget(s, true, false); }
BENCHMARK(BM_ScanInProcess)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ScanSocket)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ScanInProcessUnpaced)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ScanSocketUnpaced)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
