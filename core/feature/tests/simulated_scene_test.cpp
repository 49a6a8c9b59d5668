// Every feature of the default scene found by the whole feature scan on the
// simulated head, judged against where the head says the feature is.
#include <gtest/gtest.h>

#include <cmath>

#include "kpx/feature/feature_scan.h"
#include "kpx/hw/port_map.h"
#include "kpx/testsupport/feature_truth.h"
#include "kpx/testsupport/head_rig.h"
#include "kpx/testsupport/temp_root.h"

namespace kpx::feature {
namespace {

using testsupport::StepPoint;

class SimulatedScene : public testsupport::TempRoot {
 protected:
  void SetUp() override {
    TempRoot::SetUp();
    // Unpaced, so the test does not wait for the detector's real speed.
    rig_ = std::make_unique<testsupport::HeadRig>([](headsim::Scene& s) { s.detector.samplePeriodUs = 0;});
    rig_->ports().SetPortBit(hw::kPortLaserCtl, hw::kBitLaserEnable, true);
    state_.galvoLag = static_cast<int>(std::ceil(rig_->sim->GetScene().galvo.lagSamples));
    truth_ = testsupport::FeatureTruth::FromJson(rig_->sim->TruthJson());
  }

  FeatureResult Scan(int type, StepPoint at, const char* parameters) {
    FeatureScanner scanner(*rig_->head, settings_, state_, last_);
    return scanner.ScanFeature(type, static_cast<int>(std::lround(at.x)), static_cast<int>(std::lround(at.y)), {},
                               495, 495, parameters);
  }
  static StepPoint Steps(GalvoPoint p) { return {double(p.x), double(p.y)}; }

  std::unique_ptr<testsupport::HeadRig> rig_;
  config::Settings settings_;
  scan::ScanState state_;
  FeatureRasterScan last_;
  testsupport::FeatureTruth truth_;
};

TEST_F(SimulatedScene, HolesAreDotsWithinOneStep) {
  ASSERT_EQ(truth_.holeCentres.size(), 2u);
  for (const StepPoint centre : truth_.holeCentres) {
    // The box is off-centre, as a client's guess would be.
    const FeatureResult r = Scan(kDot, {centre.x + 40, centre.y - 25}, "0 0");
    ASSERT_TRUE(r.found) << centre.x << " " << centre.y;
    EXPECT_LE(testsupport::Distance(Steps(r.points[0]), centre), 1.0) << r.points[0].x << " " << r.points[0].y;
  }
}

TEST_F(SimulatedScene, TheEdgeLiesWithinOneStep) {
  const FeatureResult r = Scan(kEdge, testsupport::MiddleOf(truth_.edges[0]), "0 0");
  ASSERT_TRUE(r.found);
  ASSERT_EQ(r.points.size(), 2u);
  for (const GalvoPoint p : r.points) EXPECT_LE(testsupport::DistanceToPolyline(Steps(p), truth_.edges[0]), 1.0);
  EXPECT_GT(testsupport::Distance(Steps(r.points[0]), Steps(r.points[1])), 200);
}

TEST_F(SimulatedScene, ThePaintedLineLiesWithinOneStep) {
  const FeatureResult r = Scan(kLine, testsupport::MiddleOf(truth_.lines[0]), "0 0");
  ASSERT_TRUE(r.found);
  ASSERT_EQ(r.points.size(), 3u);
  for (const GalvoPoint p : r.points) EXPECT_LE(testsupport::DistanceToPolyline(Steps(p), truth_.lines[0]), 1.0);
}

TEST_F(SimulatedScene, APatchCornerIsAnIntersectionWithinOneAndAHalfSteps) {
  const StepPoint corner = truth_.patchCorners[0][0];
  const FeatureResult r = Scan(kIntersection, {corner.x + 30, corner.y + 20}, "0 0 0");
  ASSERT_TRUE(r.found);
  EXPECT_LE(testsupport::Distance(Steps(r.points[0]), corner), 1.5) << r.points[0].x << " " << r.points[0].y;
}

TEST_F(SimulatedScene, AHoleContourFollowsItsRimWithinOneAndAHalfSteps) {
  const FeatureResult r = Scan(kRawContour, truth_.holeCentres[1], "0 0");
  ASSERT_TRUE(r.found);
  ASSERT_GE(r.points.size(), 64u);
  double worst = 0;
  for (const GalvoPoint p : r.points) worst = std::max(worst, testsupport::DistanceToPolyline(Steps(p), truth_.holeRims[1]));
  EXPECT_LE(worst, 1.5);
}

// Lines along y (ScanReverse) see the same features, displaced along y.
TEST_F(SimulatedScene, LinesAlongYFindTheSame) {
  settings_.scan.scanReverse = 1;
  const FeatureResult dot = Scan(kDot, {truth_.holeCentres[1].x - 30, truth_.holeCentres[1].y + 35}, "0 0");
  ASSERT_TRUE(dot.found);
  EXPECT_LE(testsupport::Distance(Steps(dot.points[0]), truth_.holeCentres[1]), 1.0);
  const FeatureResult line = Scan(kLine, testsupport::MiddleOf(truth_.lines[0]), "0 0");
  ASSERT_TRUE(line.found);
  for (const GalvoPoint p : line.points) EXPECT_LE(testsupport::DistanceToPolyline(Steps(p), truth_.lines[0]), 1.0);
}

// The lag the two passes show is the head's, whatever the scan assumed.
TEST_F(SimulatedScene, ThePassesMeasureTheHeadsLag) {
  const double truth = rig_->sim->GetScene().galvo.lagSamples;
  for (int assumed : {3, 9}) {
    state_.galvoLag = assumed;
    ASSERT_TRUE(Scan(kDot, truth_.holeCentres[0], "0 0").found) << assumed;
    EXPECT_NEAR(state_.galvoLag, truth, 1.0) << assumed;
  }
}

// Found in both passes of an empty piece of plate, nothing is.
TEST_F(SimulatedScene, BarePlateHoldsNoDot) {
  const StepPoint centre = truth_.holeCentres[1];
  EXPECT_FALSE(Scan(kDot, {centre.x + 3000, centre.y + 3000}, "0 0").found);
}

}  // namespace
}  // namespace kpx::feature
