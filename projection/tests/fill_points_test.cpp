/*
 * Checks the steps that turn CAD points into timed fill points between them. TransformPoints
 * orders, closes and aims the records in the shared chain state; BuildFillLists then takes each
 * segment's limits from its marks and stores a range of fill nodes for it, and CountDisplayPoints
 * totals points and nodes by kind. The single steps, segment mode, motion profile and fill list,
 * are also tested on their own with hand-made input. The last run mark lives in the state and
 * carries over from one projection to the next, so tests that depend on it set it before
 * BuildFillLists.
 */
#include "kpx/projection/fill_points.h"

#include "chain_fixture.h"
#include "kpx/projection/timing.h"

namespace kpx::projection {
namespace {

using TransformTest = ChainTest;

// Writes each record as id, mark, kind and a separating blank. An unmarked record therefore shows
// a blank inside it too: "2 p " is point 2 with mark ' ' and kind 'p'.
std::string Sequence(const ChainState& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    const PointRecord& r = s.points[i];
    out += std::to_string(r.id) + r.mark + r.kind + " ";
  }
  return out;
}

TEST_F(TransformTest, ClosesOutlineOnlyWhenLastDiffersFromFirst) {
  struct Case {
    double lastZ;
    // Only Z differs between the cases, and by as little as 0.0001, so the comparison must include
    // Z and must not round such a difference away.
    int expected;
  } cases[] = {{-3, 3}, {-3.0001, 4}};
  for (const Case& c : cases) {
    std::vector<CadPoint> in = {Cad(1, 1, 2, -3, '*', 'p'), Cad(2, 5, 2, -3, ' ', 'p'),
                                Cad(3, 1, 2, c.lastZ, ' ', 'p')};
    const PointCounts counts = TransformPoints(in, env_, state_);
    EXPECT_EQ(counts.total, c.expected);
    EXPECT_EQ(counts.projection, c.expected);
    if (c.expected == 4) {
      // The closing record is a copy of the first point under its own id, with the mark changed to
      // '#'.
      EXPECT_EQ(Sequence(state_, 4), "1*p 2 p 3 p 1#p ");
    }
  }
}

TEST_F(TransformTest, ConnectTextOrders) {
  // The kinds are interleaved on purpose: the output has the projection points first and the text
  // points after them, each group in input order. The point of kind 'q' is dropped.
  const std::vector<CadPoint> in = {Cad(1, 0, 0, 0, '*', 'p'), Cad(11, 0, 0, 1, ' ', 't'),
                                    Cad(2, 1, 0, 0, ' ', 'p'), Cad(12, 0, 1, 1, ' ', 't'),
                                    Cad(3, 1, 1, 0, ' ', 'p'), Cad(50, 9, 9, 9, '*', 'q')};
  struct Case {
    int connect;
    const char* order;
  } cases[] = {{1, "1*p 2 p 3 p 1#p 1#t 11 t 12 t 1#t "}, {0, "1*p 2 p 3 p 1#p 11 t 12 t 11#t "}};
  // With 1, the text starts and ends at the first projection point, giving 4 + 4 = 8 records. With
  // 0, it closes on its own first point, 11, giving 4 + 3 = 7. The projection count is 4 both
  // times.
  for (const Case& c : cases) {
    settings_.galvo.connectText = c.connect;
    const PointCounts counts = TransformPoints(in, env_, state_);
    EXPECT_EQ(Sequence(state_, counts.total), c.order) << "ConnectText " << c.connect;
    EXPECT_EQ(counts.projection, 4);
  }
}

TEST_F(TransformTest, AimsAndFramesEveryRecordAndWritesListingAboveLevel2) {
  log::Settings().outputLevel = 3;
  const std::vector<CadPoint> in = {Cad(1, 10, 20, 0, '*', 'p'), Cad(2, 60, 20, 0, '#', 'p')};
  const PointCounts counts = TransformPoints(in, env_, state_);
  ASSERT_EQ(counts.total, 3);
  // Frame coordinates are relative to the projector, which the fixture has at (50, 30, 150). Point
  // 2 at X = 60, Z = 0 gets u = 60 - 50 = 10 and w = 0 - 150 = -150.
  EXPECT_DOUBLE_EQ(state_.points[1].u, 10);
  EXPECT_DOUBLE_EQ(state_.points[1].w, -150);
  EXPECT_GT(state_.points[1].xAngle, 0);
  // The listing shows CAD coordinates, not the projector frame. Its columns are a running number,
  // the point id, X, Y, Z, mark and kind, so the closing record is number 3 with id 1.
  EXPECT_EQ(ReadLines(DataFile(paths::kDebugTransformpts)),
            (std::vector<std::string>{"Transform Points - 3 Proj 3 Text 0",
                                      "1 1 10.000000 20.000000 0.000000 * p",
                                      "2 2 60.000000 20.000000 0.000000 # p",
                                      "3 1 10.000000 20.000000 0.000000 # p"}));
}

TEST(SegmentMode, FollowsMarksAndRemembersLastRunMark) {
  struct Step {
    char mark, kind;
    int mode;
    char after;
  } steps[] = {{' ', 'p', 0, '?'}, {' ', 't', 1, '?'}, {'#', 'p', 2, '#'}, {' ', 't', 2, '#'},
               {'*', 't', 1, '*'}, {' ', 'p', 0, '*'}, {'*', 'q', 0, '*'}, {'#', 't', 2, '#'}};
  // Declared outside the loop because the steps form one sequence. After '#' the unmarked text
  // point gets mode 2 instead of 1, and this lasts until a '*' replaces the remembered mark.
  char last = '?';
  for (const Step& s : steps) {
    EXPECT_EQ(SegmentModeOf(s.mark, s.kind, last), s.mode) << s.mark << s.kind;
    EXPECT_EQ(last, s.after);
  }
}

using FillTest = ChainTest;

// A profile of total time T whose points stay at start (no motion).
SegmentProfile StillProfile(double total) {
  SegmentProfile p;
  p.total = total;
  // Half the time accelerating and half decelerating leaves no cruise phase, so the phases add up
  // to the total.
  p.tAcc = p.tDec = total / 2;
  return p;
}

TEST_F(FillTest, FillPointCountAroundOnePeriod) {
  const double tau = settings_.galvo.tauOn;
  struct Case {
    double total;
    uint32_t count;
  } cases[] = {{0, 0}, {tau, 0}, {tau * 1.0001, 1}, {tau * 2, 1}, {tau * 2.5, 2}};
  for (const Case& c : cases) {
    const FillList f = CalcFillPointList(StillProfile(c.total), tau, {1, 2, -100}, env_, state_);
    EXPECT_EQ(f.count, c.count) << c.total / tau;
  }
}

TEST_F(FillTest, NodeAtFrameOriginIsAimedAtZeroWithoutIteration) {
  const FillList f =
      CalcFillPointList(StillProfile(settings_.galvo.tauOn * 3), settings_.galvo.tauOn, {0, 0, 0},
                        env_, state_);
  ASSERT_EQ(f.count, 2u);
  // The profile has no motion, so both nodes stay at the origin. They must get zero angles
  // directly, without a single iteration of the model.
  EXPECT_EQ(model_.iterations, 0);
  EXPECT_EQ(state_.nodes[f.begin].x, 0);
  EXPECT_EQ(state_.nodes[f.begin].y, 0);
}

TEST_F(FillTest, NonConvergedNodeKeepsStartAnglesLogsAndDumps) {
  // This old line must vanish at the first failure; if the dump were appended to it, the file
  // would have 17 lines instead of 16.
  WriteFile(DataFile(paths::kDebugAngErr), "left over from before\n");
  model_.failAt = [](double, double, double) { return true; };
  const FillList f = CalcFillPointList(StillProfile(settings_.galvo.tauOn * 2.5),
                                       settings_.galvo.tauOn, {10, 5, -100}, env_, state_);
  ASSERT_EQ(f.count, 2u);
  double x0, y0;
  // The angles the iteration starts from are the fallback, so a node that does not converge still
  // gets a usable position and the list keeps its full count.
  model_.StartAngles(10, 5, -100, x0, y0);
  EXPECT_DOUBLE_EQ(state_.nodes[f.begin].x, x0);
  EXPECT_DOUBLE_EQ(state_.nodes[f.begin].y, y0);
  const std::string log = MainLog();
  EXPECT_NE(log.find("Iterative Angle Calc Failure\n"), std::string::npos);
  const std::vector<std::string> dump = ReadLines(DataFile(paths::kDebugAngErr));
  ASSERT_EQ(dump.size(), 2u * 8);  // new on the first failure, appended after
  EXPECT_EQ(dump[0], "Angle Iteration Error - CalcFillPointList function");
  EXPECT_EQ(dump[1], "Xp = 10.000000 Yp = 5.000000 Zp = -100.000000");
  EXPECT_EQ(dump[2], "  --------------- Projector Vector Elements --------");
  EXPECT_EQ(dump[3], " ProjectorX = 50.000000 ProjectorY = 30.000000 ProjectorZ = 150.000000");
  EXPECT_EQ(dump[7], "fy = 0.000000 fz = 0.000000 result = 0");
  EXPECT_EQ(dump[8], dump[0]);
}

TEST_F(FillTest, FillPointsRunAlongTheSegmentInTimeOrder) {
  // Long enough for a trapezoid at the projection limits, and a short triangle.
  for (double length : {60.0, 2.0}) {
    std::vector<CadPoint> in = {Cad(1, 20, 30, 0, '*', 'p'), Cad(2, 20 + length, 30, 0, '#', 'p')};
    const PointCounts counts = TransformPoints(in, env_, state_);
    // BuildFillLists starts from the mark left by the previous pass. Without this reset, the
    // second length would begin with the mark left by the first.
    state_.lastRunMark = '?';
    BuildFillLists(counts.total, env_, state_);
    const PointRecord& a = state_.points[0];
    const PointRecord& b = state_.points[1];
    // Recomputes the first segment's profile from the transformed records, with the limits of mode
    // 0 for a marked projection start, to get the expected count independently.
    const SegmentProfile p = CalcSegmentProfile({a.xAngle, a.yAngle, a.u, a.v, a.w},
                                                {b.xAngle, b.yAngle, b.u, b.v, b.w},
                                                SelectSegmentLimits(0, settings_.galvo, {}));
    const double tau = settings_.galvo.tauOn;
    const FillList& fill = state_.fills[0];
    EXPECT_EQ(fill.count, static_cast<uint32_t>(std::ceil(p.total / tau) - 1)) << length;
    double previous = a.u;
    for (uint32_t i = 0; i < fill.count; ++i) {
      const FillNode& n = state_.nodes[fill.begin + i];
      // Strict bounds on both sides: a node may repeat neither the segment's ends nor the node
      // before it.
      EXPECT_GT(n.u, previous);
      EXPECT_LT(n.u, b.u);
      // Both points have the same Y and Z, so the whole motion is along u, and any change in v or
      // w would be an error in the interpolation.
      EXPECT_DOUBLE_EQ(n.v, a.v);
      EXPECT_DOUBLE_EQ(n.w, a.w);
      previous = n.u;
    }
  }
}

TEST_F(FillTest, UnmarkedStartAfterRunEndUsesLaserOffLimitsAcrossProjections) {
  settings_.galvo.tauOff = 1.0;  // laser-off segments get no fill points
  // The last point equals the first, so no closing record with a '#' is added, and the carried
  // mark alone decides the first segment's mode.
  const std::vector<CadPoint> in = {Cad(1, 20, 30, 0, ' ', 'p'), Cad(2, 30, 30, 0, ' ', 'p'),
                                    Cad(3, 20, 30, 0, ' ', 'p')};
  struct Case {
    char carried;
    bool filled;
  } cases[] = {{'?', true}, {'#', false}, {'*', true}};
  for (const Case& c : cases) {
    const PointCounts counts = TransformPoints(in, env_, state_);
    state_.lastRunMark = c.carried;  // what the previous projection left
    BuildFillLists(counts.total, env_, state_);
    EXPECT_EQ(state_.fills[0].count > 0, c.filled) << c.carried;
  }
}

TEST(CountDisplay, CountsPointsAndFillNodesByKind) {
  std::vector<DisplayPoint> d(4);
  d[0].kind = 'p', d[0].fill.count = 3;
  d[1].kind = 'p';
  d[2].kind = 't', d[2].fill.count = 2;
  d[3].kind = 'x', d[3].fill.count = 7;
  // A point counts as one plus its fill nodes: 'p' gives (1 + 3) + 1 = 5 and 't' gives 1 + 2 = 3.
  // The 'x' point and its 7 nodes count nowhere.
  const DisplayCounts c = CountDisplayPoints(d);
  EXPECT_EQ(c.projection, 5);
  EXPECT_EQ(c.text, 3);
}

}  // namespace
}  // namespace kpx::projection

namespace kpx::projection {
namespace {

TEST(SegmentProfileShape, TrapezoidTriangleAndStill) {
  const SegmentLimits limits{1e-4, 10, 100};  // vmax^2 / amax = 1 mirror radian
  struct Case {
    double xEnd, yEnd;  // optical angles; the mirrors turn by half
    double tAcc, tCruise, total, fAcc, fCruise;
  } cases[] = {
      {0.5, 6, 0.1, 0.2, 0.4, 1.0 / 6, 2.0 / 3},  // |D| = 3 > 1: trapezoid on Y
      {-0.5, 0.2, 0.05, 0, 0.1, 0.5, 0},          // |D| = 0.25 on X: triangle
      {0, 0, 0, 0, 0, 0, 0},                      // no motion
  };
  // The axis with the larger turn sets the times. For D = 3, speeding up takes 10 / 100 = 0.1 s
  // and covers 0.5, or 1/6; the cruise covers 2 at speed 10 in 0.2 s. For D = 0.25, full speed is
  // not reached, so tAcc is sqrt(0.25 / 100) = 0.05 s.
  for (const Case& c : cases) {
    const SegmentProfile p =
        CalcSegmentProfile({0, 0, 1, 2, -100}, {c.xEnd, c.yEnd, 7, 2, -100}, limits);
    EXPECT_NEAR(p.tAcc, c.tAcc, 1e-12) << c.yEnd;
    EXPECT_NEAR(p.tDec, c.tAcc, 1e-12);
    EXPECT_NEAR(p.tCruise, c.tCruise, 1e-12);
    EXPECT_NEAR(p.total, c.total, 1e-12);
    EXPECT_NEAR(p.fAcc, c.fAcc, 1e-12);
    EXPECT_NEAR(p.fCruise, c.fCruise, 1e-12);
    EXPECT_NEAR(p.fDec, c.fAcc, 1e-12);
    // The frame offset is 7 - 1 = 6 in each case, even where the angles do not change and the
    // segment takes no time.
    EXPECT_DOUBLE_EQ(p.delta[0], 6);
    EXPECT_DOUBLE_EQ(p.delta[1], 0);
    // The u axis covers its acceleration share in tAcc and cruises at a * tAcc.
    if (c.tAcc > 0) {
      // In the first case the acceleration is 200, which covers 0.5 * 200 * 0.01 = 1 = 6 / 6. The
      // cruise speed of 20 then covers 4 in 0.2 s, the expected two thirds.
      EXPECT_NEAR(0.5 * p.accel[0] * c.tAcc * c.tAcc, 6 * c.fAcc, 1e-9);
      EXPECT_NEAR(p.velocity[0], p.accel[0] * c.tAcc, 1e-9);
    } else {
      // With no acceleration time, the rate must be set to 0 rather than found by dividing by tAcc
      // squared.
      EXPECT_EQ(p.accel[0], 0);
    }
  }
}

using CapacityTest = ChainTest;

TEST_F(CapacityTest, ClosingPointNeverOverflowsTheTable) {
  std::vector<CadPoint> in(kMaxPoints);
  // Ids equal the indices here. Because 50 and 37 share no factor, a position returns to that of
  // point 0 only every 1850 points.
  for (int i = 0; i < kMaxPoints; ++i) in[i] = Cad(i, 20 + i % 50, 10 + i % 37, 0, ' ', 'p');
  const PointCounts counts = TransformPoints(in, env_, state_);
  EXPECT_EQ(counts.total, kMaxPoints);
  // The last slot must still hold the last input point: with the table full, the closing record is
  // left out and overwrites nothing.
  EXPECT_EQ(state_.points[kMaxPoints - 1].id, kMaxPoints - 1);
}

}  // namespace
}  // namespace kpx::projection
