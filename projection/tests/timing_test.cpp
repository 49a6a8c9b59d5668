/*
 * Pins the projection's timing rules with small tables of cases: the turn angle at a point, the
 * class it falls in, and the limits and dwells chosen by mode. The first four tests call free
 * functions with plain values. The fixture tests fill shared points and delay settings, run
 * CalcAdaptiveDelays over them, and check the delay left in each point; one also reads back the
 * listing file.
 */
#include "kpx/projection/timing.h"

#include "chain_fixture.h"

namespace kpx::projection {
namespace {

// Bounds are tried at their value and just above it: 2.8125 is still class 1, 2.8126 already class
// 2. An exclusive comparison in the lookup would fail here.
TEST(TurnClass, BoundsIncludeTheirUpperEdge) {
  struct Case {
    double angle;
    int cls;
  } cases[] = {{0, 1},       {2.8125, 1},   {2.8126, 2},    {5.625, 2},   {5.6251, 3},
               {90, 17},     {174.375, 32}, {174.38, 33},   {177.1875, 33}, {177.19, 34},
               {180, 34}};
  for (const Case& c : cases) EXPECT_EQ(TurnAngleClass(c.angle), c.cls) << c.angle;
}

// The angle lies between the directions from the origin to the previous and the next point, so
// going straight on gives 180 and turning back gives 0.
TEST(TurnClass, TurnAngleIsInteriorAngle) {
  struct Case {
    double xp, yp, xn, yn, turn;
  } cases[] = {{-5, 0, 5, 0, 180}, {5, 0, 5, 0, 0}, {-5, 0, 0, 7, 90}, {0, -3, 4, 0, 90},
               {5, 0, -5, 0.0, 180}, {5, 5, 5, -5, 90}};
  for (const Case& c : cases)
    EXPECT_NEAR(CalcTurnAngle(c.xp, c.yp, 0, 0, c.xn, c.yn).turn, c.turn, 1e-9)
        << c.xp << "," << c.yp << " -> " << c.xn << "," << c.yn;
}

// Mode 7 gets the limits of mode 0. An active record image replaces vmax alone, and only in modes
// 0 and 1: mode 1 drops from 20 to 0.7 but keeps tau 2 and amax 200.
TEST(SegmentLimits, ModeSelectsSettingsAndRecordImageOverridesLitVelocity) {
  config::GalvoSettings g;
  g.tauOn = 1, g.tauText = 2, g.tauOff = 3;
  g.vMaxOn = 10, g.vMaxOnText = 20, g.vMaxOff = 30;
  g.accMaxOn = 100, g.accMaxOnText = 200, g.accMaxOff = 300;
  const RecordImageState off{}, on{true, 0.7};
  struct Case {
    int mode;
    RecordImageState ri;
    double tau, vmax, amax;
  } cases[] = {{0, off, 1, 10, 100}, {1, off, 2, 20, 200}, {2, off, 3, 30, 300},
               {7, off, 1, 10, 100}, {0, on, 1, 0.7, 100}, {1, on, 2, 0.7, 200},
               {2, on, 3, 30, 300}};
  for (const Case& c : cases) {
    const SegmentLimits l = SelectSegmentLimits(c.mode, g, c.ri);
    EXPECT_EQ(l.tau, c.tau);
    EXPECT_EQ(l.vmax, c.vmax);
    EXPECT_EQ(l.amax, c.amax);
  }
}

// Values 1 and 2 pass the caller's dwell of 42 through, 0 and -2 replace it with 75, and -1 gives
// 1 for CAD points and run edges alike.
TEST(Dwell, PolicyByAdap) {
  struct Case {
    int adap, cad, edge;
  } cases[] = {{1, 42, 63}, {2, 42, 63}, {0, 75, 63}, {-1, 1, 1}, {-2, 75, 63}};
  for (const Case& c : cases) {
    EXPECT_EQ(CadPointDwell(c.adap, 42), c.cad) << c.adap;
    EXPECT_EQ(RunEdgeDwell(c.adap), c.edge) << c.adap;
  }
}

using AdaptiveTest = ChainTest;

TEST_F(AdaptiveTest, DelaysByTurnClassWithListing) {
  // Class k gets delay 100 + k, so an expected 117 below means class 17; delayMax 99 lies outside
  // that range and marks the end points.
  for (int i = 0; i < config::kDelayCount; ++i) settings_.delays.entries[i].delay = 100 + i + 1;
  settings_.delays.delayMax = 99;
  // Optical angle pairs; 0.01 rad moves about 626 steps on either axis.
  const double angles[][2] = {{0, 0},      {0.01, 0},    {0.02, 0},
                              {0.02, 0.01}, {0.02, 0},   {0.03, 0}};
  const int n = 6;
  for (int i = 0; i < n; ++i) {
    state_.points[i].xAngle = angles[i][0];
    state_.points[i].yAngle = angles[i][1];
  }
  log::Settings().outputLevel = 3;
  CalcAdaptiveDelays(n, env_, state_);
  const int expected[] = {99, 134, 117, 101, 117, 99};  // max, straight, 90, reversal, 90, max
  for (int i = 0; i < n; ++i) EXPECT_EQ(state_.points[i].delay, expected[i]) << i;

  const std::vector<std::string> listing = ReadLines(DataFile(paths::kDebugAdapt));
  // A wrong size ends the test here, which keeps the indexing below in range.
  ASSERT_EQ(listing.size(), 1u + 34 + 2 + 1 + 4);
  EXPECT_EQ(listing[0], "FP_ADAPTIVE - 6 points");
  EXPECT_EQ(listing[1], "1 101 2.812500");
  EXPECT_EQ(listing[34], "34 134 180.000100");
  EXPECT_EQ(listing[35], "Point #  1 Delay 99");
  EXPECT_EQ(listing[36], "Point #  6 Delay 99");
  EXPECT_EQ(listing[37],
            "    Delay angle ***curr****  ***dPrev***  ***dNext****     angPrev     angNext      "
            "totang");
  // Point 2 sits 626 steps left of centre in X (X counts the other way).
  EXPECT_EQ(listing[38],
            "#  2 134   34   32142 32768    626      0   -626      0 * 0.000000 * 180.000000 * "
            "180.000000");
  EXPECT_EQ(listing[40].substr(0, 16), "#  4 101    1   ");

  CalcAdaptiveDelays(n, env_, state_);  // appended
  EXPECT_EQ(ReadLines(DataFile(paths::kDebugAdapt)).size(), 2 * listing.size());
}

TEST_F(AdaptiveTest, ShortListsGetDelayMaxOnly) {
  settings_.delays.delayMax = 77;
  // Both points start at a value other than delayMax, so a call that did nothing would fail.
  state_.points[0].delay = state_.points[1].delay = 5;
  CalcAdaptiveDelays(2, env_, state_);
  EXPECT_EQ(state_.points[0].delay, 77);
  EXPECT_EQ(state_.points[1].delay, 77);
}

}  // namespace
}  // namespace kpx::projection
