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
// its rounding alone; the measurement may add little more. (The raster scan
// sees the raised and steeply viewed targets an eighth of a step from the
// truth as well: the outline seen is not quite the projected disc.)
constexpr double kMostError = 0.65;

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
  uint64_t seed;  // the detector's noise
  bool compare;   // scan each target with the raster scan too
};

// (vault.json is left out: its targets stand where the plate's stood, half
// sunk in the vault, so what a scan sees of them is not the disc the truth
// tells.)
// The targets whose faults FailuresComeFromWhatTheHeadSees answers for.
bool IsFault(const std::string& name) { return name == "BIG" || name == "TINY" || name == "CENTRE"; }

class FastScanOnScenes : public FastScanTest, public ::testing::WithParamInterface<SceneCase> {};

TEST_P(FastScanOnScenes, EveryTargetAsTheRasterScanFindsIt) {
  const SceneCase& c = GetParam();
  SCOPED_TRACE(c.scene);
  SceneHead h = LoadScene(c.scene, c.seed);
  const auto& targets = h.sim->GetScene().targets;
  for (size_t i = 0; i < targets.size(); ++i) {
    const auto truth = h.sim->TargetCentreSteps(i);
    if (!truth || IsFault(targets[i].name)) continue;
    SCOPED_TRACE(targets[i].name);
    const int x = static_cast<int>(std::lround(truth->x)) + c.dx, y = static_cast<int>(std::lround(truth->y)) + c.dy;
    const Scan fast = Run(*h.head, h.lag, true, x, y);
    ASSERT_TRUE(fast.result.Found()) << fast.result.text;
    EXPECT_EQ(fast.outcome, Outcome::kVouched);
    EXPECT_NEAR(fast.result.centre.x, truth->x, kMostError);
    EXPECT_NEAR(fast.result.centre.y, truth->y, kMostError);
    EXPECT_EQ(fast.result.text.size(), static_cast<size_t>(kPictureCells));
    EXPECT_EQ(fast.result.solid, targets[i].innerDiameter == 0.0);
    if (!c.compare) continue;
    const Scan raster = Run(*h.head, h.lag, false, x, y);
    ASSERT_TRUE(raster.result.Found()) << raster.result.text;
    EXPECT_EQ(fast.result.solid, raster.result.solid);
    EXPECT_NEAR(fast.result.centre.x, raster.result.centre.x, 2);
    EXPECT_NEAR(fast.result.centre.y, raster.result.centre.y, 2);
    EXPECT_NEAR(fast.result.edgeCentre.x, raster.result.edgeCentre.x, 2);
    EXPECT_NEAR(fast.result.edgeCentre.y, raster.result.edgeCentre.y, 2);
  }
}

INSTANTIATE_TEST_SUITE_P(Scenes, FastScanOnScenes,
                         ::testing::Values(SceneCase{"default.json", 150, 0, 1, true},
                                           SceneCase{"default.json", -100, 110, 7, false},
                                           SceneCase{"default.json", 0, -150, 23, false},
                                           SceneCase{"default.json", -106, -106, 5, false},
                                           SceneCase{"ring.json", 130, -70, 3, true},
                                           SceneCase{"ring.json", -120, 90, 11, false},
                                           SceneCase{"wall.json", 90, 110, 2, true},
                                           SceneCase{"ceiling.json", -140, 40, 4, true},
                                           SceneCase{"awkward.json", 60, -140, 6, false},
                                           SceneCase{"secondary.json", 100, 100, 9, false},
                                           SceneCase{"secondary_shifted.json", -80, 120, 10, false},
                                           SceneCase{"shared_tool_left.json", 140, -20, 12, false},
                                           SceneCase{"shared_tool_right.json", -30, 145, 13, false},
                                           SceneCase{"calibration.json", 120, 80, 14, false},
                                           SceneCase{"blind_spot.json", 70, -130, 15, false},
                                           SceneCase{"scan_faults.json", -150, -40, 16, true}));

// ----- Synthetic shapes ---------------------------------------------------

struct ShapeCase {
  const char* name;
  std::vector<Disc> discs;
  std::vector<Bar> bars;
  double headLag;  // what the galvos do
  int knownLag;    // what the scan state believes
  bool vouched;    // else the raster scan answers
};

class FastScanOnShapes : public FastScanTest, public ::testing::WithParamInterface<ShapeCase> {};

TEST_P(FastScanOnShapes, MeasuresWhatItCanVouchForAndHandsTheRestOver) {
  const ShapeCase& c = GetParam();
  const Disc& target = c.discs.front();
  const int x = static_cast<int>(target.x) + 120, y = static_cast<int>(target.y) - 60;
  auto scan = [&](bool fast) {
    ShapeRig rig(c.discs, c.headLag);
    rig.world->bars = c.bars;
    settings_ = {};
    return Run(*rig.head, c.knownLag, fast, x, y);
  };
  const Scan raster = scan(false), fast = scan(true);
  ASSERT_TRUE(raster.result.Found()) << raster.result.text;
  if (!c.vouched) {
    // The raster scan carried on from the same search: the same answer.
    EXPECT_EQ(fast.outcome, Outcome::kFellBack);
    EXPECT_EQ(fast.result.text, raster.result.text);
    EXPECT_EQ(fast.result.centre, raster.result.centre);
    return;
  }
  ASSERT_TRUE(fast.result.Found()) << fast.result.text;
  EXPECT_EQ(fast.outcome, Outcome::kVouched);
  EXPECT_NEAR(fast.result.centre.x, target.x, kMostError);
  EXPECT_NEAR(fast.result.centre.y, target.y, kMostError);
  EXPECT_EQ(fast.result.solid, raster.result.solid);
  EXPECT_EQ(fast.result.text.size(), raster.result.text.size());
  EXPECT_LT(fast.samples * 4, raster.samples);
}

const Disc kDisc{kCentre + 7000.3, kCentre - 5000.6, 100};

INSTANTIATE_TEST_SUITE_P(
    Shapes, FastScanOnShapes,
    ::testing::Values(ShapeCase{"solid", {kDisc}, {}, 6, 6, true},
                      ShapeCase{"no lag", {kDisc}, {}, 0, 0, true},
                      ShapeCase{"a long lag", {kDisc}, {}, 12, 12, true},
                      ShapeCase{"a lag longer than was measured", {kDisc}, {}, 7, 6, true},
                      ShapeCase{"ring", {Disc{kDisc.x, kDisc.y, 100, 45}}, {}, 6, 6, true},
                      ShapeCase{"slanted", {Disc{kDisc.x, kDisc.y, 80, 0, 1.5, 0.6}}, {}, 6, 6, true},
                      ShapeCase{"slanted ring", {Disc{kDisc.x, kDisc.y, 90, 30, 1.3, -1.1}}, {}, 6, 6, true},
                      ShapeCase{"small", {Disc{kDisc.x, kDisc.y, 20}}, {}, 6, 6, true},
                      // Glare beyond the dark that ends a walk, and glare on the target.
                      ShapeCase{"glare beside", {kDisc}, {Bar{kDisc.x + 240, kDisc.y - 400, kDisc.x + 600,
                                                              kDisc.y + 400}}, 6, 6, true},
                      ShapeCase{"glare touching", {kDisc}, {Bar{kDisc.x + 95, kDisc.y - 300, kDisc.x + 400,
                                                                kDisc.y + 300}}, 6, 6, false},
                      ShapeCase{"a square", {Disc{kDisc.x, kDisc.y, 1}}, {Bar{kDisc.x - 90, kDisc.y - 90,
                                                                              kDisc.x + 90, kDisc.y + 90}}, 6, 6,
                                false},
                      ShapeCase{"two targets side by side", {kDisc, Disc{kDisc.x + 150, kDisc.y + 40, 60}}, {}, 6,
                                6, false}));

}  // namespace
}  // namespace kpx::scan
