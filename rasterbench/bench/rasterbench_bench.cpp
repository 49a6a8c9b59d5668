// The testbed's speed while a raster runs: how long the document's scan of
// the default box takes on the simulated head, and how often the window
// repaints meanwhile, with the raster on its worker thread and the window on
// the offscreen platform.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>

#include <cmath>
#include <memory>

#include "kpx/rasterbench/rasterbench_doc.h"
#include "kpx/testsupport/feature_truth.h"
#include "kpx/testsupport/head_rig.h"
#include "main_frame.h"

namespace {

using kpx::rasterbench::RasterBenchDoc;

struct Bench {
  explicit Bench(double samplePeriodUs)
      : rig([samplePeriodUs](kpx::headsim::Scene& s) { s.detector.samplePeriodUs = samplePeriodUs; }) {
    kpx::platform::SetTimeScale(1.0);
    doc = std::make_unique<RasterBenchDoc>(*rig.head, settings);
    doc->Start();
    doc->SetGalvoLag(static_cast<int>(std::ceil(rig.sim->GetScene().galvo.lagSamples)));
    const auto truth = kpx::testsupport::FeatureTruth::FromJson(rig.sim->TruthJson());
    rig.ports().MoveGalvos(static_cast<uint16_t>(std::lround(truth.holeCentres[1].x)),
                           static_cast<uint16_t>(std::lround(truth.holeCentres[1].y)));
  }
  kpx::config::Settings settings = [] {
    kpx::config::Settings s;
    s.focus = {120, 400, true};
    return s;
  }();
  kpx::testsupport::HeadRig rig;
  std::unique_ptr<RasterBenchDoc> doc;
};

// The document's scan alone: exposure rasters, the raster, display, lag.
void BM_ScanDefaultBox(benchmark::State& state) {
  Bench b(static_cast<double>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(b.doc->Scan());
  state.counters["pixels"] = 165 * 165;
}
// 0: the head answers as fast as it can (the testbed's own work); 118: the
// default scene's detector, a sample every 118 us as on the projector.
BENCHMARK(BM_ScanDefaultBox)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ScanDefaultBox)->Arg(118)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// Message boxes would wait for a hand.
struct QuietPrompts : kpx::rasterbench::Prompts {
  void ShowMessage(QWidget*, const QString&, const QString&) override {}
  QString AskSaveName(QWidget*) override { return {}; }
};

// The window during a scan: the scan on the worker, the repaints counted
// while it runs.
void BM_WindowDuringScan(benchmark::State& state) {
  Bench b(static_cast<double>(state.range(0)));
  QuietPrompts quiet;
  kpx::rasterbench::MainFrame frame(*b.doc, "bench", &quiet);
  frame.show();
  double paintsPerSecond = 0, seconds = 0;
  for (auto _ : state) {
    const long before = frame.View()->Paints();
    QElapsedTimer clock;
    clock.start();
    frame.Run(kpx::rasterbench::kCmdScan);
    while (frame.Busy()) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    const double s = clock.nsecsElapsed() / 1e9;
    seconds += s;
    paintsPerSecond += (frame.View()->Paints() - before) / s;
  }
  state.counters["repaints_per_s"] = paintsPerSecond / static_cast<double>(state.iterations());
  state.counters["scan_s"] = seconds / static_cast<double>(state.iterations());
}
BENCHMARK(BM_WindowDuringScan)->Arg(118)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// Building the window's copy of a finished 165 x 165 scan (the work of
// one timer tick while a raster runs).
void BM_Snapshot(benchmark::State& state) {
  Bench b(0);
  b.doc->Scan();
  for (auto _ : state) benchmark::DoNotOptimize(b.doc->Snapshot());
}
BENCHMARK(BM_Snapshot)->Unit(benchmark::kMicrosecond);

// What a tick costs the window while a raster runs: the samples of the
// raster so far taken out and stretched afresh.
void BM_LiveFrame(benchmark::State& state) {
  Bench b(0);
  b.doc->Scan();
  const kpx::feature::FeatureRasterScan scan = b.doc->ScanData();
  for (auto _ : state)
    benchmark::DoNotOptimize(kpx::rasterbench::BuildDisplay(RasterBenchDoc::Samples(scan, false), false));
}
BENCHMARK(BM_LiveFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
