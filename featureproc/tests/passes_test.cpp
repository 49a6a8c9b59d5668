// The two passes of a raster see the same scene through windows displaced
// along the scan lines. A caller adds the displacement to image 2's points
// and compares them with image 1's, or averages contour point i of both, so
// the answers must move with the scene, not stay with the window.
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "kpx/featureproc/featureproc.h"
#include "synthetic.h"

namespace kpx::featureproc {
namespace {

using testing::Disc;
using testing::DistanceToLine;
using testing::Render;
using testing::Scene;

constexpr double kShift = 12;  // pixels, twice a lag of 6

bool AlongX(LineDirection lines) { return lines == LineDirection::AlongX; }

// The scene as seen by a window `kShift` pixels further along the lines, with
// its own noise: a feature there lies kShift pixels less far along.
Scene SecondPass(Scene s, LineDirection lines) {
  const auto inside = s.inside;
  if (AlongX(lines))
    s.inside = [inside](double x, double y) { return inside(x + kShift, y); };
  else
    s.inside = [inside](double x, double y) { return inside(x, y + kShift); };
  s.seed += 1;
  return s;
}

// A point of image 2 moved back where image 1 shows it.
ImagePoint Corrected(ImagePoint p, LineDirection lines) {
  (AlongX(lines) ? p.x : p.y) += kShift;
  return p;
}

double Along(ImagePoint p, LineDirection lines) { return AlongX(lines) ? p.x : p.y; }
double Across(ImagePoint p, LineDirection lines) { return AlongX(lines) ? p.y : p.x; }

std::string Named(LineDirection lines) { return AlongX(lines) ? "LinesAlongX" : "LinesAlongY"; }

struct LinePassCase {
  double degrees;
  LineDirection lines;
};

class LinePassTest : public ::testing::TestWithParam<LinePassCase> {};

TEST_P(LinePassTest, ThePassesAgreeOnceTheShiftIsAdded) {
  const auto [degrees, lines] = GetParam();
  const double px = 81.2, py = 84.7;
  Scene s;
  s.inside = [&](double x, double y) { return DistanceToLine(x, y, px, py, degrees) <= 2; };
  s.blur = 1;
  s.noise = 300;
  const FeatureResult r1 = FindLine(Render(s), 3, {}, "", {}, lines);
  const FeatureResult r2 = FindLine(Render(SecondPass(s, lines)), 3, {}, "", {}, lines);
  ASSERT_EQ(r1.count, 3);
  ASSERT_EQ(r2.count, 3);

  // The ends differ with the part seen; they must lie on image 1's line.
  const ImagePoint a = r1.points[0], b = r1.points[1];
  const double aDegrees = std::atan2(b.y - a.y, b.x - a.x) * 180 / CV_PI;
  for (int i : {0, 1, 2}) {
    const ImagePoint q = Corrected(r2.points[i], lines);
    EXPECT_LT(DistanceToLine(q.x, q.y, a.x, a.y, aDegrees), 0.5) << "point " << i + 1;
  }

  const ImagePoint m1 = r1.points[2], m2 = r2.points[2];
  EXPECT_LT(DistanceToLine(m1.x - 1, m1.y - 1, px, py, degrees), 0.33);
  const double angleToLines = AlongX(lines) ? degrees : 90 - degrees;
  if (std::abs(std::sin(angleToLines * CV_PI / 180)) > std::sin(3 * CV_PI / 180)) {
    // Point 3 on the middle scan line (83 of 165), where the passes agree.
    EXPECT_NEAR(Across(m1, lines), 83, 1e-3);
    EXPECT_NEAR(Across(m2, lines), 83, 1e-3);
    EXPECT_NEAR(Along(Corrected(m2, lines), lines), Along(m1, lines), 0.5);
  } else {
    // Too flat for that: on the middle line across the scan lines, which
    // stays with the window; along the lines the passes differ by the shift.
    EXPECT_NEAR(Along(m1, lines), 83, 1e-3);
    EXPECT_NEAR(Along(m2, lines), 83, 1e-3);
    EXPECT_NEAR(Across(m2, lines), Across(m1, lines), 0.5);
  }
}

constexpr auto kX = LineDirection::AlongX;
constexpr auto kY = LineDirection::AlongY;

INSTANTIATE_TEST_SUITE_P(Lines, LinePassTest,
                         ::testing::Values(LinePassCase{0, kX}, LinePassCase{2, kX}, LinePassCase{20, kX},
                                           LinePassCase{45, kX}, LinePassCase{90, kX}, LinePassCase{0, kY},
                                           LinePassCase{2, kY}, LinePassCase{20, kY}, LinePassCase{45, kY},
                                           LinePassCase{90, kY}),
                         [](const auto& info) {
                           return "At" + std::to_string(int(info.param.degrees)) + Named(info.param.lines);
                         });

struct DiscPassCase {
  std::string name;
  double cx, cy, r;  // 0-based pixels, in image 1
  bool bright;
  int count;
  LineDirection lines;
};

class DiscPassTest : public ::testing::TestWithParam<DiscPassCase> {};

TEST_P(DiscPassTest, ContourPointsMatchOneForOneAndTheCentresAgree) {
  const DiscPassCase& c = GetParam();
  Scene s;
  s.inside = Disc(c.cx, c.cy, c.r);
  if (!c.bright) std::swap(s.feature, s.background);
  s.blur = 1;
  s.noise = 300;
  const cv::Mat image1 = Render(s), image2 = Render(SecondPass(s, c.lines));

  const FeatureResult d1 = FindDot(image1, 3, {}, ""), d2 = FindDot(image2, 3, {}, "");
  ASSERT_EQ(d1.count, 3);
  ASSERT_EQ(d2.count, 3);
  const ImagePoint centre2 = Corrected(d2.points[0], c.lines);
  EXPECT_NEAR(centre2.x, d1.points[0].x, 0.5);
  EXPECT_NEAR(centre2.y, d1.points[0].y, 0.5);

  const FeatureResult c1 = FindRawContour(image1, 3, {}, ""), c2 = FindRawContour(image2, 3, {}, "");
  ASSERT_EQ(c1.count, c.count);
  ASSERT_EQ(c2.count, c.count);
  double worst = 0;
  for (int i = 0; i < c.count; ++i) {
    const ImagePoint p1 = c1.points[i], p2 = Corrected(c2.points[i], c.lines);
    ASSERT_NEAR(std::hypot(p1.x - (c.cx + 1), p1.y - (c.cy + 1)), c.r, 0.5) << "image 1, point " << i;
    ASSERT_NEAR(std::hypot(p2.x - (c.cx + 1), p2.y - (c.cy + 1)), c.r, 0.5) << "image 2, point " << i;
    worst = std::max(worst, std::hypot(p2.x - p1.x, p2.y - p1.y));
  }
  EXPECT_LT(worst, 1.0);
}

INSTANTIATE_TEST_SUITE_P(
    Discs, DiscPassTest,
    ::testing::Values(DiscPassCase{"BrightLinesAlongX", 80.3, 71.6, 30, true, 256, kX},
                      DiscPassCase{"BrightLinesAlongY", 80.3, 71.6, 30, true, 256, kY},
                      DiscPassCase{"DarkHoleLinesAlongX", 90.6, 84.2, 45, false, 512, kX},
                      DiscPassCase{"DarkHoleLinesAlongY", 90.6, 84.2, 45, false, 512, kY},
                      DiscPassCase{"SmallLinesAlongX", 60.4, 95.5, 8, true, 64, kX}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace kpx::featureproc
