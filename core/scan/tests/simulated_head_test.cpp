// Target scans on the simulated head, judged against its truth: the galvo
// steps at which the beam meets each target's centre; and the start-up
// measurement of the lag those scans rely on.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "kpx/scan/galvo_lag.h"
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

// A driver on a machine whose other work holds the core nine turns in ten:
// such a request waits a millisecond of real time (not a declared pause)
// before it reaches the head.
class BusyMachineDevice : public headsim::SimPortDevice {
 public:
  using SimPortDevice::SimPortDevice;
  uint32_t MoveAndRead(uint16_t x, uint16_t y, uint16_t& level) override {
    WaitForTurn();
    return SimPortDevice::MoveAndRead(x, y, level);
  }
  uint32_t MoveAndReadBatch(std::span<const hw::GalvoPoint> points, std::span<uint16_t> levels,
                            std::size_t& done) override {
    WaitForTurn();
    return SimPortDevice::MoveAndReadBatch(points, levels, done);
  }

 private:
  void WaitForTurn() {
    if (++requests_ % 10 != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  int requests_ = 0;
};

TEST(GalvoLagMeasurement, CountsTheHeadsOwnPaceNotTheTurnsOfABusyMachine) {
  // Timed 2000 requests end to end, the turns alone (1800 x 1 ms) would
  // count a lag of 1 against the head's 6, and every backtrack would stop short.
  const auto sim = testsupport::SimulatedHeadWith();
  hw::Head head(std::make_unique<BusyMachineDevice>(sim));
  head.ports().InitPorts();
  const int headLag = static_cast<int>(std::ceil(sim->GetScene().galvo.lagSamples));
  const int measured = MeasureGalvoLag(head.ports());
  EXPECT_GE(measured, (headLag + 1) / 2) << "the head lags " << headLag << " samples";
  EXPECT_LE(measured, headLag + 1);
}

}  // namespace
}  // namespace kpx::scan
