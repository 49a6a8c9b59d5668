// The scan's answers on the example scenes: hollow targets, the glare of the
// blind spot, a target too big and one too small, and an empty area; each as
// the raster scan and as the fast scan (FastTargetScan) answers it.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "kpx/headsim/port_devices.h"
#include "kpx/headsim/scene.h"
#include "kpx/headsim/simulated_head.h"
#include "kpx/scan/target_scan.h"
#include "kpx/testsupport/head_rig.h"
#include "kpx/testsupport/temp_root.h"

namespace kpx::scan {
namespace {

// Runs whole target scans on simulated heads built from scene files and checks centre, solidity,
// failure text and which scan answered. Each test runs twice, with the fast scan off and on, and
// the expected answers are the same for both. A test calls Load first, since ScanNear needs the
// head and the simulator's true target centres; ScanNear then leaves its outcome in fastOutcome_.
class ExampleSceneScan : public testsupport::TempRoot, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    TempRoot::SetUp();
    settings_.scan.fastTargetScan = GetParam();
  }
  void Load(const std::string& file) {
    headsim::Scene scene = headsim::LoadSceneFile(std::string(KPX_SCENES_DIR) + "/" + file);
    scene.detector.samplePeriodUs = 0;  // the lag in samples stays the scene's
    sim_ = std::make_shared<headsim::SimulatedHead>(scene);
    head_ = std::make_unique<hw::Head>(std::make_unique<headsim::SimPortDevice>(sim_));
    head_->ports().InitPorts();
    head_->photodetector().SetPhotodiodeGain(settings_.scan.pmtTargetScale);
    head_->ports().SetPortBit(hw::kPortLaserCtl, hw::kBitLaserEnable, true);
    // Rounded up to whole samples, so a lag of 5.2 counts as 6 and the scanner never assumes less
    // lag than the scene has.
    state_.galvoLag = static_cast<int>(std::ceil(scene.galvo.lagSamples));
  }
  // An unknown name fails the test but does not stop it: the scan goes on with target 0.
  size_t Index(const std::string& name) const {
    const auto& targets = sim_->GetScene().targets;
    for (size_t i = 0; i < targets.size(); ++i)
      if (targets[i].name == name) return i;
    ADD_FAILURE() << "no target " << name;
    return 0;
  }
  // The start is the true centre, rounded to whole steps, plus the offset. The target must have a
  // centre in galvo steps, as the optional is dereferenced unchecked.
  ScanResult ScanNear(const std::string& name, int dx, int dy) {
    const headsim::GalvoSteps t = *sim_->TargetCentreSteps(Index(name));
    TargetScanner scanner(*head_, settings_, state_, [](std::string_view) {});
    const ScanResult r = scanner.ScanTarget(static_cast<int>(std::lround(t.x)) + dx,
                                            static_cast<int>(std::lround(t.y)) + dy, 1.0, 1.0);
    // Copied out because the scanner ends with this call.
    fastOutcome_ = scanner.LastFastOutcome();
    return r;
  }

  // Shared by all scans of one test: a step size adapted by one scan is still there for the next,
  // and Load does not reset it.
  config::Settings settings_;
  ScanState state_;
  std::shared_ptr<headsim::SimulatedHead> sim_;
  std::unique_ptr<hw::Head> head_;
  TargetScanner::FastOutcome fastOutcome_ = TargetScanner::FastOutcome::kNotTried;
};
INSTANTIATE_TEST_SUITE_P(Settings, ExampleSceneScan, ::testing::Values(false, true));

TEST_P(ExampleSceneScan, HollowTargetsAreFoundAsCloselyAsSolidOnes) {
  Load("ring.json");
  for (const char* name : {"T1", "T4", "T6", "T8"}) {
    SCOPED_TRACE(name);
    // Starts about 148 steps off centre, so the search has to find the target first.
    const ScanResult r = ScanNear(name, 130, -70);
    ASSERT_TRUE(r.Found()) << r.text;
    const headsim::GalvoSteps t = *sim_->TargetCentreSteps(Index(name));
    EXPECT_NEAR(r.centre.x, t.x, 1.0);
    EXPECT_NEAR(r.centre.y, t.y, 1.0);
    EXPECT_FALSE(r.solid);
  }
}

TEST_P(ExampleSceneScan, FailuresComeFromWhatTheHeadSees) {
  struct Case {
    const char* scene;
    const char* target;
    int dx, dy;
    const char* text;
    bool searchFinds;  // else the fast scan is never reached
  };
  for (const Case& c : {Case{"blind_spot.json", "CENTRE", 60, 40, "False\nTarget in blind spot", true},
                        Case{"scan_faults.json", "BIG", 0, 0, "False\nTarget too big", true},
                        Case{"scan_faults.json", "TINY", 0, 0, "False\n", false},
                        Case{"default.json", "T2", 0, 3000, "False\n", false}}) {
    SCOPED_TRACE(std::string(c.scene) + " " + c.target);
    Load(c.scene);
    const ScanResult r = ScanNear(c.target, c.dx, c.dy);
    EXPECT_EQ(r.text, c.text);
    using Outcome = TargetScanner::FastOutcome;
    // With the fast scan on, a found return must end in kFellBack, so the raster scan gives the
    // failure text.
    EXPECT_EQ(fastOutcome_, GetParam() && c.searchFinds ? Outcome::kFellBack : Outcome::kNotTried);
  }
}

}  // namespace
}  // namespace kpx::scan
