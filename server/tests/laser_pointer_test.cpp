// The laser pointer: its ramps and cross as galvo steps, and its thread on a
// simulated head (started, redrawn at a new position while it runs, stopped,
// closed for good), with the command thread rewriting the pattern under the
// running thread. Run again under ThreadSanitizer with the server's tests.
#include "kpx/server/laser_pointer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include "state_rig.h"

namespace kpx::server {
namespace {

using Steps = std::vector<uint16_t>;

Steps Ramp(int from, int to) {
  Steps axis;
  BuildRamp(from, to, axis);
  return axis;
}

struct RampCase {
  int from, to;
  Steps expected;
};

TEST(PointerRampTest, GivesTheQuadraticStepsEndingTwiceOnTheTarget) {
  const RampCase cases[] = {
      {100, 0, {100, 97, 91, 82, 70, 30, 18, 9, 3, 0, 0}},
      {0, 100, {0, 3, 9, 18, 30, 70, 82, 91, 97, 100, 100}},
      {1000, 1364, {1000, 1003, 1009, 1018, 1030, 1045, 1063, 1084, 1108, 1135, 1165, 1199,
                    1229, 1256, 1280, 1301, 1319, 1334, 1346, 1355, 1361, 1364, 1364}},
      {10, 13, {10, 13, 13}},  // the shortest ramp that has steps
      {10, 12, {12}},          // shorter than one step: the end alone
      {500, 500, {500}},
      {65535, 65171, {65535, 65532, 65526, 65517, 65505, 65490, 65472, 65451, 65427, 65400, 65370,
                      65336, 65306, 65279, 65255, 65234, 65216, 65201, 65189, 65180, 65174, 65171, 65171}},
  };
  for (const RampCase& c : cases) EXPECT_EQ(Ramp(c.from, c.to), c.expected) << c.from << " -> " << c.to;
}

TEST(PointerRampTest, AppendsToWhatTheAxisHolds) {
  Steps axis{7, 8};
  BuildRamp(100, 0, axis);
  ASSERT_EQ(axis.size(), 13u);
  EXPECT_EQ(axis[0], 7);
  EXPECT_EQ(axis[2], 100);
  EXPECT_EQ(axis.back(), 0);
}

// Offsets of a full arm's 23 points from its start.
constexpr int kArm[] = {0, 3, 9, 18, 30, 45, 63, 84, 108, 135, 165, 199,
                        229, 256, 280, 301, 319, 334, 346, 355, 361, 364, 364};

// The cross as the eight segments give it, for a centre whose arms all fit
// in the field: (x, y) pairs in drawing order.
std::vector<std::pair<int, int>> FullCross(int cx, int cy, int dwell) {
  std::vector<std::pair<int, int>> out;
  const auto segment = [&](bool alongX, int start, int sign, bool holds) {
    for (int o : kArm) out.push_back(alongX ? std::pair{start + sign * o, cy} : std::pair{cx, start + sign * o});
    for (int i = 0; holds && i < dwell; ++i) out.push_back(out.back());
  };
  segment(true, cx, -1, true);
  segment(true, cx - 364, +1, false);
  segment(true, cx, +1, true);
  segment(true, cx + 364, -1, true);
  segment(false, cy, -1, true);
  segment(false, cy - 364, +1, false);
  segment(false, cy, +1, true);
  segment(false, cy + 364, -1, true);
  return out;
}

std::vector<std::pair<int, int>> Pairs(const PointerPattern& p) {
  EXPECT_EQ(p.x.size(), p.y.size());
  std::vector<std::pair<int, int>> out;
  for (size_t i = 0; i < p.x.size() && i < p.y.size(); ++i) out.emplace_back(p.x[i], p.y[i]);
  return out;
}

TEST(PointerCrossTest, AtTheGalvoCentreWithLagFourHas196Points) {
  const PointerPattern p = MakePointerCross(0x8000, 0x8000, 4);
  EXPECT_EQ(p.x.size(), 196u);  // 8 x 23 ramp points, 6 x 2 dwell points
  EXPECT_EQ(Pairs(p), FullCross(0x8000, 0x8000, 2));
}

TEST(PointerCrossTest, DwellsOnHalfTheLagWhereTheBeamTurns) {
  EXPECT_EQ(Pairs(MakePointerCross(20000, 41000, 9)), FullCross(20000, 41000, 4));
  EXPECT_EQ(Pairs(MakePointerCross(20000, 41000, 0)), FullCross(20000, 41000, 0));
  EXPECT_EQ(Pairs(MakePointerCross(20000, 41000, -3)), FullCross(20000, 41000, 0));
}

TEST(PointerCrossTest, ArmsStopAtTheFieldEdges) {
  // x = 100: the low arm ramps to 0 and back.
  const PointerPattern low = MakePointerCross(100, 30000, 4);
  const Steps toEdge{100, 97, 91, 82, 70, 30, 18, 9, 3, 0, 0};
  EXPECT_EQ(Steps(low.x.begin(), low.x.begin() + 11), toEdge);
  EXPECT_EQ(Steps(low.x.begin() + 11, low.x.begin() + 13), (Steps{0, 0})) << "the dwell at the turn";
  EXPECT_EQ(Steps(low.x.begin() + 13, low.x.begin() + 24), (Steps{0, 3, 9, 18, 30, 70, 82, 91, 97, 100, 100}));
  for (uint16_t y : Steps(low.y.begin(), low.y.begin() + 24)) EXPECT_EQ(y, 30000);

  // At the far corner both high arms end on 65535; a centre on the edge has
  // a low arm of one point.
  const PointerPattern corner = MakePointerCross(65535, 0, 0);
  EXPECT_EQ(*std::max_element(corner.x.begin(), corner.x.end()), 65535);
  EXPECT_EQ(*std::min_element(corner.x.begin(), corner.x.end()), 65535 - 364);
  EXPECT_EQ(*std::min_element(corner.y.begin(), corner.y.end()), 0);
  EXPECT_EQ(*std::max_element(corner.y.begin(), corner.y.end()), 364);
  EXPECT_EQ(corner.x.size(), 4u * 23 + 4) << "four full ramps and four of a single point";

  // The arms' limits: 363 and 65172 are the last centres whose arms clamp.
  EXPECT_EQ(MakePointerCross(363, 0x8000, 0).x[22], 0);
  EXPECT_EQ(MakePointerCross(364, 0x8000, 0).x[22], 0);
  EXPECT_EQ(MakePointerCross(65172, 0x8000, 0).x[22 + 23 + 23], 65535);
  EXPECT_EQ(MakePointerCross(65171, 0x8000, 0).x[22 + 23 + 23], 65535);
}

TEST(PointerCrossTest, AVeryLongLagStillFitsThePatternArrays) {
  EXPECT_EQ(PointerDwellCount(1272), 636);
  EXPECT_EQ(PointerDwellCount(1273), 636);
  EXPECT_EQ(PointerDwellCount(100000), 636);
  const PointerPattern p = MakePointerCross(0x8000, 0x8000, 100000);
  EXPECT_EQ(p.x.size(), static_cast<size_t>(kPointerCapacity));
}

using testing::Eventually;

class LaserPointerThreadTest : public testing::StateRig {
 protected:
  void SetUp() override {
    StateRig::SetUp();
    MakeHead();
  }

  // The lit points of the head's drawn record.
  std::vector<std::pair<int, int>> Lit() const {
    std::vector<std::pair<int, int>> out;
    for (const headsim::DrawnSpot& s : sim_->DrawnRecord())
      if (s.point.laser) out.emplace_back(s.point.x, s.point.y);
    return out;
  }
  bool DrawsCrossAt(int cx, int cy) const { return Lit() == FullCross(cx, cy, 2); }

  LaserPointer pointer_;
};

TEST_F(LaserPointerThreadTest, DrawsTheCrossUntilStoppedThenParksDark) {
  pointer_.BuildPointerCross(30000, 34000, 4);
  ASSERT_TRUE(pointer_.Start(*state_.head));
  EXPECT_TRUE(pointer_.Running());
  EXPECT_TRUE(pointer_.Busy());
  ASSERT_TRUE(Eventually([&] { return pointer_.PassesDone() >= 2; }));
  // Dark only for the gap between two passes.
  EXPECT_TRUE(Eventually([&] { return sim_->LaserEnabled(); }));
  ASSERT_TRUE(Eventually([&] { return DrawsCrossAt(30000, 34000); })) << Lit().size() << " lit points";

  pointer_.StopPointerThread();
  EXPECT_FALSE(pointer_.Running());
  EXPECT_FALSE(pointer_.Busy());
  EXPECT_FALSE(sim_->LaserEnabled());
  EXPECT_EQ(sim_->GalvoDac().x, 0x8000);
  EXPECT_EQ(sim_->GalvoDac().y, 0x8000);
  EXPECT_EQ(pointer_.PointCount(), 0);
  EXPECT_TRUE(Lit().empty()) << "a dark beam draws nothing";
  pointer_.StopPointerThread();  // a second stop finds nothing to end
}

TEST_F(LaserPointerThreadTest, ARunningPointerFollowsEachRebuild) {
  pointer_.BuildPointerCross(30000, 34000, 4);
  ASSERT_TRUE(pointer_.Start(*state_.head));
  ASSERT_TRUE(Eventually([&] { return DrawsCrossAt(30000, 34000); }));
  // The command thread rewrites the pattern under the drawing thread, as a
  // client streaming positions makes it; the last one is drawn.
  for (int i = 0; i < 2000; ++i) pointer_.BuildPointerCross(20000 + i, 40000 - i, 4);
  EXPECT_TRUE(pointer_.Running());
  EXPECT_FALSE(pointer_.Rebuilding());
  EXPECT_EQ(Pairs(pointer_.Pattern()), FullCross(21999, 38001, 2));
  EXPECT_TRUE(Eventually([&] { return DrawsCrossAt(21999, 38001); })) << Lit().size() << " lit points";
  pointer_.StopPointerThread();
}

TEST_F(LaserPointerThreadTest, StartsAgainAfterAStopButNeverAfterClose) {
  pointer_.BuildPointerCross(30000, 34000, 4);
  ASSERT_TRUE(pointer_.Start(*state_.head));
  pointer_.StopPointerThread();
  pointer_.BuildPointerCross(31000, 33000, 4);
  ASSERT_TRUE(pointer_.Start(*state_.head));
  EXPECT_TRUE(Eventually([&] { return DrawsCrossAt(31000, 33000); }));

  pointer_.Close();
  EXPECT_FALSE(pointer_.Busy());
  EXPECT_FALSE(sim_->LaserEnabled());
  pointer_.BuildPointerCross(32000, 32000, 4);
  EXPECT_FALSE(pointer_.Start(*state_.head));
  EXPECT_FALSE(pointer_.Running());
  EXPECT_FALSE(pointer_.Busy());
}

TEST_F(LaserPointerThreadTest, AStopFromAnotherThreadEndsIt) {
  // The exit path may run on the signal thread while the command thread
  // moves the pointer.
  pointer_.BuildPointerCross(30000, 34000, 4);
  ASSERT_TRUE(pointer_.Start(*state_.head));
  std::thread exitPath([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    pointer_.Close();
  });
  for (int i = 0; i < 500; ++i) {
    pointer_.BuildPointerCross(25000 + i, 30000, 4);
    if (!pointer_.Running()) pointer_.Start(*state_.head);
  }
  exitPath.join();
  EXPECT_FALSE(pointer_.Busy());
  EXPECT_FALSE(pointer_.Start(*state_.head));
  EXPECT_FALSE(sim_->LaserEnabled());
}

}  // namespace
}  // namespace kpx::server
