// Target scans on the simulated head, judged against its truth: the galvo
// steps at which the beam meets each target's centre.
#include <gtest/gtest.h>

#include <cmath>

#include "kpx/scan/target_scan.h"
#include "kpx/testsupport/head_rig.h"
#include "kpx/testsupport/temp_root.h"

namespace kpx::scan {
namespace {

class SimulatedHeadScan : public testsupport::TempRoot {
 protected:
  void SetUp() override {
    TempRoot::SetUp();
  }
  void Scan(testsupport::HeadRig& rig, int dx, int dy) {
    rig.ReadyForTargets();
    state_.galvoLag = static_cast<int>(std::ceil(rig.sim->GetScene().galvo.lagSamples));
    TargetScanner scanner(*rig.head, settings_, state_, [](std::string_view) {});
    const headsim::Scene& scene = rig.sim->GetScene();
    for (size_t i = 0; i < scene.targets.size(); ++i) {
      SCOPED_TRACE(scene.targets[i].name);
      const auto truth = rig.sim->TargetCentreSteps(i);
      ASSERT_TRUE(truth.has_value());
      const ScanResult r =
          scanner.ScanTarget(static_cast<int>(std::lround(truth->x)) + dx, static_cast<int>(std::lround(truth->y)) + dy,
                             1.0, 1.0);
      ASSERT_TRUE(r.Found()) << r.text;
      EXPECT_NEAR(r.centre.x, truth->x, 1.0);
      EXPECT_NEAR(r.centre.y, truth->y, 1.0);
      EXPECT_EQ(r.solid, scene.targets[i].innerDiameter == 0.0);
    }
  }
  config::Settings settings_;
  ScanState state_;
};

TEST_F(SimulatedHeadScan, EveryTargetOfTheDefaultSceneWithinOneStepOfTheTruth) {
  for (const auto& [dx, dy] : {std::pair{150, 0}, std::pair{-100, 110}, std::pair{0, -150}}) {
    SCOPED_TRACE(testing::Message() << dx << "," << dy);
    // Unpaced: the head samples as fast as it is asked; its lag in samples
    // is the scene's all the same.
    testsupport::HeadRig rig([](headsim::Scene& scene) { scene.detector.samplePeriodUs = 0; });
    Scan(rig, dx, dy);
  }
}

}  // namespace
}  // namespace kpx::scan
