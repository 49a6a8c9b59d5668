// The automatic focus and exposure on the simulated head. Its spot grows
// with the lens's distance from best focus, so the contrast of the scribe
// mark (a painted line thinner than the spot) is highest at best focus; an
// exposure is judged by the peak level of the raster that follows it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>

#include "kpx/feature/feature_scan.h"
#include "kpx/hw/port_map.h"
#include "kpx/paths/path_table.h"
#include "kpx/testsupport/feature_truth.h"
#include "kpx/testsupport/head_rig.h"
#include "kpx/testsupport/temp_root.h"

namespace kpx::feature {
namespace {

constexpr double kFullScale = 16383;
// The scribe mark is the default scene's second painted line.
constexpr size_t kScribe = 1;

class SimulatedHeadTest : public testsupport::TempRoot {
 protected:

  // The default scene as edited, unpaced, with the laser on and the focus
  // record where the lens stands.
  void Start(const testsupport::SceneEdit& edit = {}) {
    rig_ = std::make_unique<testsupport::HeadRig>([&](headsim::Scene& s) {
      s.detector.samplePeriodUs = 0;  // the test need not wait for the detector's real speed
      if (edit) edit(s);
    });
    rig_->ports().SetPortBit(hw::kPortLaserCtl, hw::kBitLaserEnable, true);
    state_.galvoLag = static_cast<int>(std::ceil(rig_->sim->GetScene().galvo.lagSamples));
    truth_ = testsupport::FeatureTruth::FromJson(rig_->sim->TruthJson());
    const headsim::FocusTruth& f = rig_->sim->GetScene().focus;
    settings_.focus.position = f.position;
    settings_.focus.steps = f.travelSteps;
    settings_.focus.valid = true;
  }

  FeatureScanner Scanner() { return FeatureScanner(*rig_->head, settings_, state_, last_); }

  static hw::GalvoPoint Rounded(testsupport::StepPoint p) {
    return {static_cast<uint16_t>(std::lround(p.x)), static_cast<uint16_t>(std::lround(p.y))};
  }
  hw::GalvoPoint Steps(headsim::Vec3 toolPoint) const {
    const auto s = rig_->sim->StepsForPoint(toolPoint).value();
    return Rounded({s.x, s.y});
  }
  void Aim(hw::GalvoPoint p) { rig_->ports().MoveGalvos(p.x, p.y); }

  // The highest level of both passes of a raster; -1 when it overloaded.
  int PeakOf(const RasterRequest& request) {
    FeatureRasterScan scan;
    if (Scanner().FeatureRaster(request, scan).error != 0) return -1;
    int peak = 0;
    for (const RasterCell& c : scan.cells) peak = std::max({peak, int{c.forward}, int{c.backward}});
    return peak;
  }

  std::unique_ptr<testsupport::HeadRig> rig_;
  config::Settings settings_;
  scan::ScanState state_;
  FeatureRasterScan last_;
  testsupport::FeatureTruth truth_;
};

// --- focus ---

struct FocusCase {
  const char* name;
  int start;  // the lens, steps
  int best;   // where it focuses sharpest
};

class AutoFocusClimb : public SimulatedHeadTest, public ::testing::WithParamInterface<FocusCase> {};

TEST_P(AutoFocusClimb, EndsWithinTwoStepsOfBestFocus) {
  const FocusCase c = GetParam();
  Start([&](headsim::Scene& s) {
    s.focus.position = c.start;
    s.focus.bestPosition = c.best;
  });
  ASSERT_GT(truth_.lines.size(), kScribe);
  ASSERT_EQ(truth_.bestFocus, c.best);
  const hw::GalvoPoint aim = Rounded(testsupport::MiddleOf(truth_.lines[kScribe]));
  Aim(aim);

  EXPECT_EQ(Scanner().AutoFocus(), 0);
  const int lens = rig_->sim->FocusPosition();
  EXPECT_LE(std::abs(lens - c.best), 2) << "ended at " << lens;
  EXPECT_EQ(settings_.focus.position, lens);
  config::Settings saved;  // and so on file
  config::ReadSettingsGroup(config::SettingsGroup::kFocus, paths::GetFilePath(paths::kProjectorIni), saved);
  EXPECT_EQ(saved.focus.position, lens);
  // Back where it was aimed, with the tube off.
  EXPECT_EQ(rig_->sim->GalvoDac().x, aim.x);
  EXPECT_EQ(rig_->sim->GalvoDac().y, aim.y);
  EXPECT_FALSE(rig_->sim->PmtEnabled());
}

// The lens travels 400 steps. Starting at a switch, the first move of 16
// steps runs into it; from the forward end the step is halved by it before
// the climb has begun. Much further than 100 steps from best the contrast of
// one line is lost in the detector's noise and the climb may stop short, so
// the starts near the ends lie within that of best.
INSTANTIATE_TEST_SUITE_P(
    Starts, AutoFocusClimb,
    ::testing::Values(FocusCase{"AtBest", 120, 120}, FocusCase{"BelowBest", 95, 120}, FocusCase{"AboveBest", 150, 120},
                      FocusCase{"NearTheBackwardEnd", 3, 120}, FocusCase{"OnTheBackwardSwitch", 0, 100},
                      FocusCase{"NearTheForwardEnd", 396, 306}, FocusCase{"OnTheForwardSwitch", 400, 320},
                      FocusCase{"BestHighInTheTravel", 200, 290}, FocusCase{"BestAtTheBackwardEnd", 60, 2},
                      FocusCase{"BestAtTheForwardEnd", 330, 398}),
    [](const ::testing::TestParamInfo<FocusCase>& info) { return std::string(info.param.name); });

// --- exposure ---

struct ExposeCase {
  const char* name;
  double reflectivity;  // the plate's
  bool onTarget;        // the raster lies on a retro-reflective target instead
  bool pmt;             // the detector it ends on: the PMT, else the photodiode
  double fraction;      // of full scale, where the peak is aimed
};

class AutoExposeWindow : public SimulatedHeadTest, public ::testing::WithParamInterface<ExposeCase> {};

TEST_P(AutoExposeWindow, PeakOfTheNextRasterLandsNearTheTarget) {
  const ExposeCase c = GetParam();
  Start([&](headsim::Scene& s) { s.surfaces[0].reflectivity = c.reflectivity; });
  hw::GalvoPoint at = Steps({45, 25, 0});  // bare plate, 10 in from the scribe mark
  if (c.onTarget) {
    const auto t = rig_->sim->TargetCentreSteps(1).value();
    at = Rounded({t.x, t.y});
  }
  const RasterRequest request{at.x, at.y, false, false, 100, 1, 2};

  EXPECT_EQ(Scanner().AutoExpose(request), kExposeGood);
  EXPECT_EQ(rig_->sim->PmtEnabled(), c.pmt);
  const int peak = PeakOf(request);
  EXPECT_GT(peak, 0.02 * kFullScale);
  EXPECT_LT(peak, kFullScale);
  EXPECT_NEAR(peak / kFullScale, c.fraction, 0.05) << peak;
}

// On the plate the PMT's medium gain serves (dark: its high gain); a retro
// target overloads the PMT even at its low gain, and the photodiode takes it.
INSTANTIATE_TEST_SUITE_P(Surfaces, AutoExposeWindow,
                         ::testing::Values(ExposeCase{"BrightPlate", 1.0, false, true, 0.8},
                                           ExposeCase{"DefaultPlate", 0.6, false, true, 0.8},
                                           ExposeCase{"DarkPlate", 0.01, false, true, 0.8},
                                           ExposeCase{"RetroTarget", 0.6, true, false, 0.99}),
                         [](const ::testing::TestParamInfo<ExposeCase>& info) { return std::string(info.param.name); });

// A head whose crowbar has tripped: setting the PMT's gain resets it, and
// the exposure goes on as on a sound head.
TEST_F(SimulatedHeadTest, AutoExposeResetsATrippedCrowbar) {
  Start([](headsim::Scene& s) { s.faults.crowbarTripped = true; });
  ASSERT_TRUE(rig_->sim->CrowbarEngaged());
  const hw::GalvoPoint at = Steps({45, 25, 0});
  const RasterRequest request{at.x, at.y, false, false, 100, 1, 2};
  rig_->head->photodetector().SetPmtEnable(true);
  ASSERT_EQ(PeakOf(request), -1) << "a raster on the PMT sees the overload";

  EXPECT_EQ(Scanner().AutoExpose(request), kExposeGood);
  EXPECT_FALSE(rig_->sim->CrowbarEngaged());
  EXPECT_TRUE(rig_->sim->PmtEnabled());
  EXPECT_NEAR(PeakOf(request) / kFullScale, 0.8, 0.05);
}

}  // namespace
}  // namespace kpx::feature
