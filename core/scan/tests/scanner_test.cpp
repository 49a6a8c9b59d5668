// The scan algorithms on a synthetic head whose returns are discs and bars
// in galvo steps, seen through lagging galvos.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "kpx/scan/target_scan.h"
#include "kpx/testsupport/temp_root.h"
#include "shape_head.h"

namespace kpx::scan {
namespace {

using testing::Bar;
using testing::Disc;
using testing::ShapeRig;

constexpr int kCentre = 0x8000;

class ScannerTest : public testsupport::TempRoot {
 protected:
  TargetScanner Scanner(ShapeRig& rig) {
    state_.galvoLag = static_cast<int>(rig.world->lag);
    return TargetScanner(*rig.head, settings_, state_, [this](std::string_view t) { console_ += t; });
  }
  config::Settings settings_;
  ScanState state_;
  std::string console_;
};

TEST_F(ScannerTest, SpiralStepsAndRingsFollowTheSearchBox) {
  // SearchBox 1600: mode 3 walks steps of 18 over 45 rings, mode 2 steps of
  // 12 over 67; ring r has legs of 2r+1, 2r+1, 2r+2, 2r+2 points.
  struct Case {
    int mode, step, rings;
  };
  for (const Case c : {Case{3, 18, 45}, Case{2, 12, 67}}) {
    SCOPED_TRACE(c.mode);
    ShapeRig rig({});
    TargetScanner scanner = Scanner(rig);
    EXPECT_FALSE(scanner.SpiralSearch(kCentre, kCentre, c.mode).found);
    const auto& tested = rig.world->tested;
    ASSERT_EQ(tested.size(), static_cast<size_t>(4 * c.rings * c.rings + 2 * c.rings));
    int x = kCentre, y = kCentre;
    for (const hw::GalvoPoint& p : tested) {
      EXPECT_EQ(std::abs(p.x - x) + std::abs(p.y - y), c.step);
      x = p.x, y = p.y;
    }
    EXPECT_EQ(tested[0].y, kCentre + c.step);  // the first leg goes up
  }
}

TEST_F(ScannerTest, SpiralFindsATargetAndBacktracksOntoIt) {
  ShapeRig rig({Disc{kCentre + 100, kCentre - 60, 40}}, 6);
  TargetScanner scanner = Scanner(rig);
  const SearchResult r = scanner.SpiralSearch(kCentre, kCentre, 3);
  ASSERT_TRUE(r.found);
  // The beam trails the commanded point by the lag; the point is on the target or at its rim.
  EXPECT_LE(std::hypot(r.point.x - (kCentre + 100), r.point.y - (kCentre - 60)), 40 + 6);
}

TEST_F(ScannerTest, PatternTestMovesHalfTheLagBeforeEachSample) {
  for (const auto& [lag, moves] : {std::pair{3, 2}, std::pair{10, 5}, std::pair{0, 2}}) {
    SCOPED_TRACE(lag);
    ShapeRig rig({Disc{kCentre, kCentre, 100}}, lag);
    TargetScanner scanner = Scanner(rig);
    rig.world->movesBeforeSample.clear();
    EXPECT_EQ(scanner.ConfirmHitPattern(kCentre, kCentre, 10), 9);
    EXPECT_EQ(rig.world->movesBeforeSample, std::vector<int>(9, moves));
  }
  ShapeRig rig({Disc{kCentre, kCentre, 15}}, 0);
  EXPECT_EQ(Scanner(rig).ConfirmHitPattern(kCentre, kCentre, 18), 1);  // only the middle lies on it
  EXPECT_EQ(Scanner(rig).ConfirmHitPattern(1, 500, 1), 0);             // a coordinate below 2
}

TEST_F(ScannerTest, WalksFindEdgesAndCentres) {
  ShapeRig rig({Disc{kCentre, kCentre, 20}}, 0);
  TargetScanner scanner = Scanner(rig);
  int counter = 0;
  EXPECT_NEAR(scanner.FindXCentre(kCentre + 7, kCentre, 1, counter), kCentre, 1);
  EXPECT_NEAR(counter, 41 + 1, 2);  // both walks count the start
  EXPECT_NEAR(scanner.FindYCentre(kCentre, kCentre - 9, 1, counter), kCentre, 1);

  counter = 5;  // a walk that starts off the target stays where it began
  EXPECT_EQ(scanner.FindXEdge(kCentre + 200, kCentre, +1, 1, counter, true), kCentre + 200);
  EXPECT_EQ(counter, 5);

  ShapeRig lagging({Disc{kCentre, kCentre, 20}}, 3);
  TargetScanner lagged = Scanner(lagging);
  EXPECT_NEAR(lagged.FindXCentre(kCentre - 5, kCentre, 1, counter), kCentre, 1);
}

TEST_F(ScannerTest, HollowTargetsAreWalkedOverTheirDarkMiddle) {
  ShapeRig rig({Disc{kCentre + 300, kCentre + 100, 40, 18}}, 0);
  TargetScanner scanner = Scanner(rig);
  int counter = 0;
  EXPECT_NEAR(scanner.FindXCentre(kCentre + 305, kCentre + 100, 0, counter), kCentre + 300, 1);
  EXPECT_NEAR(counter, 37 + 1, 2);
}

TEST_F(ScannerTest, BacktrackGivesUpAfterTwiceTheLag) {
  // Lit for the whole walk (21 returns and 6 misses), dark from then on.
  ShapeRig rig({Disc{kCentre, kCentre, 20}}, 0);
  TargetScanner scanner = Scanner(rig);
  state_.galvoLag = 4;
  rig.world->vanishAfter = 27;
  int counter = 0;
  EXPECT_EQ(scanner.FindXEdge(kCentre, kCentre, +1, 1, counter, true), -1);
  EXPECT_EQ(rig.world->tested.size(), 27u + 9u);  // tests at 0, -1 ... -8
  EXPECT_EQ(console_, "\nERROR: FindXEdge, backtrack missed!\n");
}

TEST_F(ScannerTest, TargetBoxFromTheClimbs) {
  ShapeRig rig({Disc{kCentre + 5000, kCentre - 3000, 60}}, 3);
  TargetScanner scanner = Scanner(rig);
  const TargetBox box = scanner.MeasureTargetBox(kCentre + 5000 + 30, kCentre - 3000 - 20);
  EXPECT_FALSE(box.tooBig || box.edgeError);
  EXPECT_NEAR(box.Width(), 120, 4);
  EXPECT_NEAR(box.Height(), 120, 4);
  EXPECT_NEAR(box.Centre().x, kCentre + 5000, 2);
  EXPECT_NEAR(box.Centre().y, kCentre - 3000, 2);

  ShapeRig wide({}, 0);
  wide.world->bars = {Bar{kCentre - 400, kCentre - 20, kCentre + 400, kCentre + 20}};
  const TargetBox big = Scanner(wide).MeasureTargetBox(kCentre, kCentre);
  EXPECT_TRUE(big.tooBig);
  EXPECT_EQ(big.top, 0);  // measured no further
  EXPECT_EQ(big.bottom, 0);
}

TEST_F(ScannerTest, BlindSpotReachesTwoThousandStepsFromTheCentre) {
  struct Case {
    int x, y;
    std::string_view reason;
  };
  for (const Case c : {Case{kCentre + 1999, kCentre - 1999, "Target in blind spot"},
                       Case{kCentre + 2000, kCentre, "Target too big"},
                       Case{kCentre, kCentre - 2000, "Target too big"},
                       Case{kCentre - 1999, kCentre + 1999, "Target in blind spot"}}) {
    SCOPED_TRACE(c.x);
    EXPECT_EQ(SizeFailureReason({c.x, c.y}), c.reason);
  }
}

struct ScanCase {
  const char* name;
  Disc disc;
  int dx, dy;  // where the scan starts, from the disc's centre
  bool solid;
};

// Each scan below runs as the raster scan and as the fast scan
// (FastTargetScan), which must answer alike.
class ScanBothWays : public ScannerTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    ScannerTest::SetUp();
    settings_.scan.fastTargetScan = GetParam();
  }
  // What the fast scan must have done: vouched, fallen back, or not been
  // reached (no return found).
  void ExpectFast(const TargetScanner& scanner, TargetScanner::FastOutcome outcome) const {
    EXPECT_EQ(scanner.LastFastOutcome(), GetParam() ? outcome : TargetScanner::FastOutcome::kNotTried);
  }
};
INSTANTIATE_TEST_SUITE_P(Settings, ScanBothWays, ::testing::Values(false, true));

TEST_P(ScanBothWays, ScanFindsTheCentreFromAnywhereInTheSearchBox) {
  for (const ScanCase& c : {ScanCase{"small solid", Disc{kCentre + 6000, kCentre + 4000, 35}, 150, -90, true},
                            ScanCase{"large solid", Disc{kCentre - 9000, kCentre + 2000, 110}, -120, 140, true},
                            ScanCase{"ring", Disc{kCentre + 3000, kCentre - 7000, 90, 40}, 100, 100, false}}) {
    SCOPED_TRACE(c.name);
    ShapeRig rig({c.disc}, 3);
    TargetScanner scanner = Scanner(rig);
    const ScanResult r = scanner.ScanTarget(int(c.disc.x) + c.dx, int(c.disc.y) + c.dy, 1.0, 1.0);
    ASSERT_TRUE(r.Found()) << r.text;
    EXPECT_NEAR(r.centre.x, c.disc.x, 1.0);
    EXPECT_NEAR(r.centre.y, c.disc.y, 1.0);
    EXPECT_EQ(r.solid, c.solid);
    EXPECT_NEAR(r.edgeCentre.x, c.disc.x, 3.0);
    EXPECT_NEAR(r.edgeCentre.y, c.disc.y, 3.0);
    EXPECT_EQ(r.text.size(), 2704u);
    EXPECT_EQ(rig.world->dac.x, r.centre.x);  // the beam is left on the centre
    ExpectFast(scanner, TargetScanner::FastOutcome::kVouched);
  }
}

TEST_F(ScannerTest, ATargetWiderThanTheFirstRasterIsBoxedAndScannedAgain) {
  // 300 steps across and a first raster of 81 x 3: it touches the border.
  ShapeRig rig({Disc{kCentre + 4000, kCentre + 4000, 150}}, 3);
  TargetScanner scanner = Scanner(rig);
  const ScanResult r = scanner.ScanTarget(kCentre + 4000 + 60, kCentre + 4000, 1.0, 1.0);
  ASSERT_TRUE(r.Found()) << r.text;
  EXPECT_NEAR(r.centre.x, kCentre + 4000, 1.0);
  EXPECT_NEAR(r.centre.y, kCentre + 4000, 1.0);
  EXPECT_GT(settings_.scan.scanStepSize, 3);  // adapted to the box, and kept
  EXPECT_FALSE(state_.rasterFailed);
}

TEST_P(ScanBothWays, FailuresAnswerWithTheirReasonAndReturnTheGalvos) {
  struct Case {
    const char* name;
    std::vector<Disc> discs;
    std::vector<Bar> bars;
    long vanishAfter;
    int x, y;
    std::string text;
  };
  const int far = kCentre + 8000;
  for (const Case& c : {
           Case{"nothing there", {}, {}, -1, far, far, "False\n"},
           Case{"too big", {Disc{far, far, 500}}, {}, -1, far, far, "False\nTarget too big"},
           Case{"blind spot", {Disc{kCentre + 900, kCentre - 900, 500}}, {}, -1, kCentre + 900, kCentre - 900,
                "False\nTarget in blind spot"},
           Case{"too small", {}, {Bar{far - 300, far - 2, far + 300, far + 2}}, -1, far, far - 40,
                "False\nTarget too small"},
           Case{"blank first raster", {Disc{far, far, 60}}, {}, 40, far + 50, far,
                "False\nLASER: Search found a target, but scan was blank."},
       }) {
    SCOPED_TRACE(c.name);
    ShapeRig rig(c.discs, 3);
    rig.world->bars = c.bars;
    TargetScanner scanner = Scanner(rig);
    // Vanishing counts from the start of the scan.
    rig.world->tested.clear();
    rig.world->vanishAfter = c.vanishAfter;
    const ScanResult r = scanner.ScanTarget(c.x, c.y, 1.0, 1.0);
    EXPECT_EQ(r.text, c.text);
    EXPECT_FALSE(r.Found());
    EXPECT_EQ(rig.world->dac.x, c.x);
    EXPECT_EQ(rig.world->dac.y, c.y);
    ExpectFast(scanner, c.discs.empty() && c.bars.empty() ? TargetScanner::FastOutcome::kNotTried
                                                          : TargetScanner::FastOutcome::kFellBack);
  }
}

}  // namespace
}  // namespace kpx::scan

namespace kpx::scan {
namespace {

// A scan state that under-estimates the lag makes the box's backtracks miss:
// the final raster is then taken around the search's point, at the edge of
// the target, and cannot hold it whole. A centre from such a raster would be
// off by what it cut off, so the scan re-centres or fails, never reports it.
TEST_F(ScannerTest, AfterAnEdgeErrorNoCentreComesFromARasterThatCutTheTargetOff) {
  for (const double radius : {100.0, 150.0}) {
    SCOPED_TRACE(radius);
    const Disc disc{kCentre + 5000, kCentre - 4000, radius};
    ShapeRig rig({disc}, 8);
    TargetScanner scanner = Scanner(rig);
    state_.galvoLag = 1;
    console_.clear();
    const ScanResult r = scanner.ScanTarget(int(disc.x) + 140, int(disc.y), 1.0, 1.0);
    EXPECT_NE(console_.find("Edge Error."), std::string::npos) << console_;
    if (r.Found()) {
      EXPECT_NEAR(r.centre.x, disc.x, 2.0);
      EXPECT_NEAR(r.centre.y, disc.y, 2.0);
    } else {
      EXPECT_EQ(r.text, "False\nTarget too big");
    }
  }
}

}  // namespace
}  // namespace kpx::scan

namespace kpx::scan {
namespace {

// With a fixed step the raster's size follows the target instead: n covers
// the box with the lag's margin at ScanStepSize.
TEST_F(ScannerTest, FixedScanResolutionSizesTheRasterToTheBox) {
  settings_.scan.fixedScanResolution = true;
  const Disc disc{kCentre - 6000, kCentre - 6000, 60};
  ShapeRig rig({disc}, 3);
  TargetScanner scanner = Scanner(rig);
  const ScanResult r = scanner.ScanTarget(int(disc.x) + 100, int(disc.y) - 50, 1.0, 1.0);
  ASSERT_TRUE(r.Found()) << r.text;
  EXPECT_NEAR(r.centre.x, disc.x, 1.0);
  EXPECT_NEAR(r.centre.y, disc.y, 1.0);
  EXPECT_EQ(settings_.scan.scanStepSize, 3);
  EXPECT_NEAR(settings_.scan.scanResolution, (2 * 3 + 2 + 120) / 3, 2);
}

}  // namespace
}  // namespace kpx::scan
