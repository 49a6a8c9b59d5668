/*
 * Checks CalcOffset on pairs of synthetic passes whose true lag is known. Passes draws one scene
 * twice, displaced by the lag in opposite directions, so features lie two lags apart while the
 * expected answer is one lag. The parameterised cases vary lag, axis, hint and noise; the other
 * tests expect a negative number for pairs that have no valid answer.
 */
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "kpx/featureproc/featureproc.h"
#include "synthetic.h"

namespace kpx::featureproc {
namespace {

using testing::Render;
using testing::Scene;

// Two passes over a scene of two holes and an edge as the head sees them:
// the forward pass trails by `lag` samples toward +x (or +y), the backward
// pass by as much the other way.
std::pair<cv::Mat, cv::Mat> Passes(double lag, LineDirection lines, double noise) {
  auto scene = [lines](double shift) {
    return [=](double x, double y) {
      (lines == LineDirection::AlongX ? x : y) -= shift;
      return std::hypot(x - 60, y - 70) <= 9 || std::hypot(x - 110, y - 95) <= 14 || x + 0.4 * y > 150;
    };
  };
  Scene s;
  s.blur = 1;
  s.noise = noise;
  s.inside = scene(lag);
  s.seed = 7;
  const cv::Mat forward = Render(s);
  s.inside = scene(-lag);
  // A second seed gives this pass its own noise; identical noise in both would match at zero
  // displacement and could pull the answer there.
  s.seed = 8;
  return {forward, Render(s)};
}

struct OffsetCase {
  std::string name;
  double lag;
  LineDirection lines;
  int hint;
  double noise;
};

class OffsetTest : public ::testing::TestWithParam<OffsetCase> {};

TEST_P(OffsetTest, FindsTheLagWithinOneSample) {
  const OffsetCase& c = GetParam();
  const auto [forward, backward] = Passes(c.lag, c.lines, c.noise);
  // The bound is inclusive, so for the lag of 4.5 both 4 and 5 pass.
  EXPECT_NEAR(CalcOffset(forward, backward, c.hint, c.lines), c.lag, 0.5);
}

INSTANTIATE_TEST_SUITE_P(Lags, OffsetTest,
                         ::testing::Values(OffsetCase{"None", 0, LineDirection::AlongX, 3, 200},
                                           OffsetCase{"OneAlongX", 1, LineDirection::AlongX, 0, 200},
                                           OffsetCase{"ThreeAlongY", 3, LineDirection::AlongY, 3, 300},
                                           OffsetCase{"SixAlongX", 6, LineDirection::AlongX, 6, 300},
                                           OffsetCase{"HalfSampleAlongY", 4.5, LineDirection::AlongY, 4, 0},
                                           OffsetCase{"BeyondAWrongHint", 9, LineDirection::AlongX, 2, 100}),
                         [](const auto& info) { return info.param.name; });

TEST(OffsetTest, TheDirectionOfTheLinesMatters) {
  const auto [forward, backward] = Passes(5, LineDirection::AlongX, 0);
  EXPECT_LT(CalcOffset(forward, backward, 5, LineDirection::AlongY), 0);
}

TEST(OffsetTest, NothingToCompareIsNegative) {
  Scene flat;
  flat.inside = [](double, double) { return false; };
  flat.noise = 300;
  const auto [forward, backward] = Passes(2, LineDirection::AlongX, 0);
  // Passes swapped: image 1 trailing the wrong way.
  EXPECT_LT(CalcOffset(backward, forward, 2, LineDirection::AlongX), 0);
  // Both renders use the same seed, so the images are identical noise: even a perfect match must
  // be refused when there is no feature.
  EXPECT_LT(CalcOffset(Render(flat), Render(flat), 2, LineDirection::AlongX), 0);
  EXPECT_LT(CalcOffset(forward, backward(cv::Rect(0, 0, 100, 100)), 2, LineDirection::AlongX), 0);
  EXPECT_LT(CalcOffset(cv::Mat(), cv::Mat(), 2, LineDirection::AlongX), 0);
}

}  // namespace
}  // namespace kpx::featureproc
