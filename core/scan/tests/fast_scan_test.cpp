// The fast scan against the raster scan on the same heads: the example
// scenes from several starts and noise seeds, their faults, and synthetic
// shapes that the fast scan must measure (slanted, hollow, any lag) or hand
// back to the raster scan (glare on the target, odd shapes).
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "kpx/headsim/port_devices.h"
#include "kpx/headsim/scene.h"
#include "kpx/headsim/simulated_head.h"
#include "kpx/scan/target_scan.h"
#include "kpx/testsupport/temp_root.h"
#include "shape_head.h"

namespace kpx::scan {
namespace {

using Outcome = TargetScanner::FastOutcome;
using testing::Bar;
using testing::Disc;
using testing::ShapeRig;

constexpr int kCentre = 0x8000;
// A centre reported in whole steps is up to half a step from the truth by
// its rounding alone; the measurement may add a tenth.
constexpr double kMostError = 0.6;

struct Scan {
  ScanResult result;
  Outcome outcome = Outcome::kNotTried;
  long samples = 0;
};

class FastScanTest : public testsupport::TempRoot {
 protected:
  Scan Run(hw::Head& head, int lag, bool fast, int x, int y) {
    settings_.scan.fastTargetScan = fast;
    ScanState state;
    state.galvoLag = lag;
    TargetScanner scanner(head, settings_, state, [](std::string_view) {});
    Scan s;
    s.result = scanner.ScanTarget(x, y, 1.0, 1.0);
    s.outcome = scanner.LastFastOutcome();
    s.samples = scanner.SamplesTaken();
    return s;
  }
  config::Settings settings_;
};

// ----- The example scenes -----------------------------------------------

struct SceneHead {
  std::shared_ptr<headsim::SimulatedHead> sim;
  std::unique_ptr<hw::Head> head;
  int lag = 0;
  size_t Index(const std::string& name) const {
    const auto& targets = sim->GetScene().targets;
    for (size_t i = 0; i < targets.size(); ++i)
      if (targets[i].name == name) return i;
    ADD_FAILURE() << "no target " << name;
    return 0;
  }
};

SceneHead LoadScene(const std::string& file, uint32_t seed) {
  headsim::Scene scene = headsim::LoadSceneFile(std::string(KPX_SCENES_DIR) + "/" + file);
  scene.detector.samplePeriodUs = 0;  // the lag in samples stays the scene's
  scene.detector.seed = seed;
  SceneHead h;
  h.sim = std::make_shared<headsim::SimulatedHead>(scene);
  h.head = std::make_unique<hw::Head>(std::make_unique<headsim::SimPortDevice>(h.sim));
  h.head->ports().InitPorts();
  h.head->photodetector().SetPhotodiodeGain(config::ScanSettings{}.pmtTargetScale);
  h.head->ports().SetPortBit(hw::kPortLaserCtl, hw::kBitLaserEnable, true);
  h.lag = static_cast<int>(std::ceil(scene.galvo.lagSamples));
  return h;
}

struct SceneCase {
  const char* scene;
  int dx, dy;     // the start, from the target's true centre
  uint32_t seed;  // the detector's noise
};

class FastScanOnScenes : public FastScanTest, public ::testing::WithParamInterface<SceneCase> {};

TEST_P(FastScanOnScenes, EveryTargetAsTheRasterScanFindsIt) {
  const SceneCase& c = GetParam();
  SceneHead h = LoadScene(c.scene, c.seed);
  const auto& targets = h.sim->GetScene().targets;
  for (size_t i = 0; i < targets.size(); ++i) {
    const auto truth = h.sim->TargetCentreSteps(i);
    if (!truth) continue;
    SCOPED_TRACE(targets[i].name);
    const int x = static_cast<int>(std::lround(truth->x)) + c.dx, y = static_cast<int>(std::lround(truth->y)) + c.dy;
    const Scan raster = Run(*h.head, h.lag, false, x, y);
    const Scan fast = Run(*h.head, h.lag, true, x, y);
    ASSERT_TRUE(raster.result.Found()) << raster.result.text;
    ASSERT_TRUE(fast.result.Found()) << fast.result.text;
    EXPECT_EQ(fast.outcome, Outcome::kVouched);
    EXPECT_NEAR(fast.result.centre.x, truth->x, kMostError);
    EXPECT_NEAR(fast.result.centre.y, truth->y, kMostError);
    EXPECT_EQ(fast.result.solid, raster.result.solid);
    EXPECT_NEAR(fast.result.edgeCentre.x, raster.result.edgeCentre.x, 2);
    EXPECT_NEAR(fast.result.edgeCentre.y, raster.result.edgeCentre.y, 2);
    EXPECT_EQ(fast.result.text.size(), raster.result.text.size());
    std::printf("%s %s raster %ld (%+.2f %+.2f) fast %ld (%+.2f %+.2f)\n", c.scene, targets[i].name.c_str(),
                raster.samples, raster.result.centre.x - truth->x, raster.result.centre.y - truth->y, fast.samples,
                fast.result.centre.x - truth->x, fast.result.centre.y - truth->y);
  }
}

INSTANTIATE_TEST_SUITE_P(Scenes, FastScanOnScenes,
                         ::testing::Values(SceneCase{"default.json", 150, 0, 1}, SceneCase{"default.json", -100, 110, 7},
                                           SceneCase{"default.json", 0, -150, 23}, SceneCase{"ring.json", 130, -70, 3},
                                           SceneCase{"ring.json", -120, 90, 11}));

}  // namespace
}  // namespace kpx::scan
