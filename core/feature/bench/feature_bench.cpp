// A whole feature scan (exposure, raster, analysis of both passes) of a
// 495 x 495-step box on the simulated head in-process, with the detector
// unpaced so that what is measured is ours: the driver batches, the image
// building and the analysis. The simulated head's own tracing is included.
#include <benchmark/benchmark.h>

#include "kpx/feature/feature_scan.h"
#include "kpx/testsupport/head_rig.h"
#include "kpx/testsupport/scoped_data_root.h"

namespace kpx::feature {
namespace {

void BM_ScanFeatureDotInProcess(benchmark::State& st) {
  testsupport::ScopedDataRoot root;
  platform::SetTimeScale(0.01);
  testsupport::HeadRig rig([](headsim::Scene& s) { s.detector.samplePeriodUs = 0; });
  rig.ports().SetPortBit(hw::kPortLaserCtl, hw::kBitLaserEnable, true);
  config::Settings settings;
  scan::ScanState state;
  state.galvoLag = static_cast<int>(rig.sim->GetScene().galvo.lagSamples);
  FeatureRasterScan last;
  FeatureScanner scanner(*rig.head, settings, state, last);
  const auto hole = *rig.sim->StepsForPoint(rig.sim->GetScene().holes[st.range(0)].centre);
  const int x = static_cast<int>(hole.x) + 40, y = static_cast<int>(hole.y) - 25;
  long found = 0;
  for (auto _ : st) found += scanner.ScanFeature(kDot, x, y, {}, 495, 495, "0 0").found;
  st.counters["found"] = benchmark::Counter(double(found) / double(st.iterations()));
  st.counters["samples"] = benchmark::Counter(double(scanner.SamplesTaken()) / double(st.iterations()));
  platform::SetTimeScale(0);
}
// Around each of the default scene's holes, off-centre as a client's guess.
BENCHMARK(BM_ScanFeatureDotInProcess)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace kpx::feature

BENCHMARK_MAIN();
