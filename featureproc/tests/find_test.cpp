#include <cmath>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "kpx/featureproc/featureproc.h"
#include "synthetic.h"

namespace kpx::featureproc {
namespace {

using testing::Disc;
using testing::DistanceToLine;
using testing::HalfPlane;
using testing::Render;
using testing::Scene;

struct DotCase {
  std::string name;
  double cx, cy, r;  // 0-based pixels
  bool bright;
  double blur, noise;
  double tolerance;  // pixels; one galvo step at the scans' usual step 3 is 0.33
};

class DotTest : public ::testing::TestWithParam<DotCase> {};

TEST_P(DotTest, FindsTheCentreOfTheDotAndItsAxes) {
  const DotCase& c = GetParam();
  Scene s;
  s.inside = Disc(c.cx, c.cy, c.r);
  if (!c.bright) std::swap(s.feature, s.background);
  s.blur = c.blur;
  s.noise = c.noise;
  const FeatureResult r = FindDot(Render(s), 3, {}, "");
  ASSERT_EQ(r.count, 3);
  ASSERT_EQ(r.points.size(), 3u);
  EXPECT_NEAR(r.points[0].x, c.cx + 1, c.tolerance);
  EXPECT_NEAR(r.points[0].y, c.cy + 1, c.tolerance);
  // A circle: both half-axis ends lie on it.
  for (int i : {1, 2})
    EXPECT_NEAR(std::hypot(r.points[i].x - (c.cx + 1), r.points[i].y - (c.cy + 1)), c.r, 0.5) << "point " << i + 1;
}

INSTANTIATE_TEST_SUITE_P(
    Dots, DotTest,
    ::testing::Values(DotCase{"BrightRetroDot", 80.3, 71.6, 12, true, 0, 0, 0.1},
                      DotCase{"DarkHoleOnBrightPlate", 60.7, 90.2, 9, false, 0, 0, 0.1},
                      DotCase{"SmallDot", 40.5, 41.5, 3, true, 0, 0, 0.2},
                      DotCase{"BlurredNoisyBright", 82.4, 83.1, 10, true, 2.0, 400, 0.33},
                      DotCase{"BlurredNoisyDark", 90.6, 70.3, 14, false, 1.5, 600, 0.33},
                      DotCase{"PartlyOutsideLeft", 4.2, 80.5, 12, true, 1.0, 200, 0.5},
                      DotCase{"PartlyOutsideCorner", 158.3, 160.1, 11, false, 1.0, 200, 0.5}),
    [](const auto& info) { return info.param.name; });

TEST(DotTest, AnEllipseGivesItsHalfAxes) {
  Scene s;
  s.inside = [](double x, double y) { return std::hypot((x - 80) / 20, (y - 70) / 10) <= 1; };
  const FeatureResult r = FindDot(Render(s), 3, {}, "");
  ASSERT_EQ(r.count, 3);
  EXPECT_NEAR(r.points[1].x, 101, 0.3);  // major end along +x
  EXPECT_NEAR(r.points[1].y, 71, 0.3);
  EXPECT_NEAR(std::abs(r.points[2].y - 71), 10, 0.3);
  EXPECT_NEAR(r.points[2].x, 81, 0.3);
}

TEST(DotTest, AHoleBesideThePlateEdgeIsTheDotNotTheEdge) {
  Scene s;
  const auto plate = HalfPlane(0, 120, 180);  // bright above row 120
  const auto hole = Disc(70, 60, 8);
  s.inside = [&](double x, double y) { return plate(x, y) && !hole(x, y); };
  s.noise = 150;
  const FeatureResult r = FindDot(Render(s), 3, {}, "");
  ASSERT_EQ(r.count, 3);
  EXPECT_NEAR(r.points[0].x, 71, 0.2);
  EXPECT_NEAR(r.points[0].y, 61, 0.2);
}

// Three levels: the hole is darker than the plate, the plate darker than a
// ply over part of the image; wherever the ply ends, the hole is the dot.
TEST(DotTest, AHoleInAPlateBesideABrighterPly) {
  for (double plyEnd : {20.0, 60.0, 100.0, 140.0}) {
    Scene plate;
    plate.inside = Disc(80.3, 71.6, 8);
    plate.feature = 300;
    plate.background = 6000;
    plate.blur = 1;
    plate.noise = 60;
    Scene ply;
    ply.inside = [plyEnd](double x, double) { return x < plyEnd; };
    ply.feature = 3000;
    ply.background = 0;
    ply.blur = 1;
    const FeatureResult r = FindDot(Render(plate) + Render(ply), 3, {}, "");
    ASSERT_EQ(r.count, 3) << "ply up to x = " << plyEnd;
    EXPECT_NEAR(r.points[0].x, 81.3, 0.2) << "ply up to x = " << plyEnd;
    EXPECT_NEAR(r.points[0].y, 72.6, 0.2) << "ply up to x = " << plyEnd;
  }
}

TEST(DotTest, AGivenDiameterRulesOutDotsOfOtherSizes) {
  Scene s;
  s.inside = Disc(80, 80, 10);  // 20 pixels across: 60 galvo steps at step 3
  const cv::Mat img = Render(s);
  EXPECT_EQ(FindDot(img, 3, {60, 60}, "").count, 3);
  EXPECT_EQ(FindDot(img, 3, {300, 300}, "").count, 0);
  EXPECT_EQ(FindDot(img, 3, {10, 10}, "").count, 0);
}

TEST(DotTest, ASquareIsNoDot) {
  Scene s;
  s.inside = [](double x, double y) { return std::abs(x - 80) < 15 && std::abs(y - 80) < 15; };
  const FeatureResult r = FindDot(Render(s), 3, {}, "");
  EXPECT_EQ(r.count, 0);
  EXPECT_EQ(r.points[0].x, -1);
}

struct EdgeCase {
  std::string name;
  double degrees, blur, noise;
};

class EdgeTest : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(EdgeTest, BothEndsLieOnTheTrueEdge) {
  const EdgeCase& c = GetParam();
  Scene s;
  s.inside = HalfPlane(83.3, 79.6, c.degrees);
  s.blur = c.blur;
  s.noise = c.noise;
  const FeatureResult r = FindEdge(Render(s), 3, {}, "");
  ASSERT_EQ(r.count, 2);
  for (const ImagePoint& p : r.points)
    EXPECT_LT(DistanceToLine(p.x - 1, p.y - 1, 83.3, 79.6, c.degrees), 0.33) << p.x << ", " << p.y;
  EXPECT_GT(std::hypot(r.points[1].x - r.points[0].x, r.points[1].y - r.points[0].y), 120);
}

INSTANTIATE_TEST_SUITE_P(Edges, EdgeTest,
                         ::testing::Values(EdgeCase{"Horizontal", 0, 0, 0}, EdgeCase{"Vertical", 90, 1, 200},
                                           EdgeCase{"At17", 17, 1.5, 300}, EdgeCase{"At45", 45, 2, 500},
                                           EdgeCase{"At133", 133, 1, 400}, EdgeCase{"At251", 251, 2, 300}),
                         [](const auto& info) { return info.param.name; });

struct LineCase {
  std::string name;
  double degrees, width;
  bool bright;
  double blur, noise;
};

class LineTest : public ::testing::TestWithParam<LineCase> {};

// Point 3 is where the centre line crosses the middle row (lines along x,
// the default); the horizontal line, too flat for that, crosses the middle
// column instead. 83 is the middle of 165 pixels.
TEST_P(LineTest, TheCentreLineAndWhereItCrossesTheMiddle) {
  const LineCase& c = GetParam();
  Scene s;
  s.inside = [&](double x, double y) { return DistanceToLine(x, y, 81.2, 84.7, c.degrees) <= c.width / 2; };
  if (!c.bright) std::swap(s.feature, s.background);
  s.blur = c.blur;
  s.noise = c.noise;
  const FeatureResult r = FindLine(Render(s), 3, {}, "");
  ASSERT_EQ(r.count, 3);
  for (const ImagePoint& p : r.points)
    EXPECT_LT(DistanceToLine(p.x - 1, p.y - 1, 81.2, 84.7, c.degrees), 0.33) << p.x << ", " << p.y;
  const bool flat = std::abs(std::sin(c.degrees * CV_PI / 180)) < 0.05;
  EXPECT_NEAR(flat ? r.points[2].x : r.points[2].y, 83, 1e-3);
  EXPECT_GT(std::hypot(r.points[1].x - r.points[0].x, r.points[1].y - r.points[0].y), 120);
}

INSTANTIATE_TEST_SUITE_P(Lines, LineTest,
                         ::testing::Values(LineCase{"BrightHorizontal", 0, 4, true, 0, 0},
                                           LineCase{"DarkVertical", 90, 5, false, 1, 200},
                                           LineCase{"BrightAt30", 30, 3, true, 1, 300},
                                           LineCase{"DarkAt120", 120, 4, false, 1.5, 400},
                                           // Wide enough that the border cuts its two sides far apart.
                                           LineCase{"WideDarkAt35", 35, 13, false, 1, 200}),
                         [](const auto& info) { return info.param.name; });

TEST(LineTest, AGivenWidthRulesOutOtherLinesAndAnEdgeIsNoLine) {
  Scene s;
  s.inside = [](double x, double y) { return DistanceToLine(x, y, 80, 80, 20) <= 2; };  // 4 pixels wide
  const cv::Mat line = Render(s);
  EXPECT_EQ(FindLine(line, 3, {12, 12}, "").count, 3);
  EXPECT_EQ(FindLine(line, 3, {60, 60}, "").count, 0);
  s.inside = HalfPlane(80, 80, 20);
  EXPECT_EQ(FindLine(Render(s), 3, {}, "").count, 0);
}

struct CornerCase {
  std::string name;
  double first, second;  // directions of the two edges leaving the corner, degrees
  double blur, noise;
};

class CornerTest : public ::testing::TestWithParam<CornerCase> {};

TEST_P(CornerTest, TheCornerOfTwoEdges) {
  const CornerCase& c = GetParam();
  const double cx = 78.4, cy = 86.8;
  Scene s;
  const auto a = HalfPlane(cx, cy, c.first), b = HalfPlane(cx, cy, c.second + 180);
  s.inside = [&](double x, double y) { return a(x, y) && b(x, y); };
  s.blur = c.blur;
  s.noise = c.noise;
  const FeatureResult r = FindIntersection(Render(s), 3, c.second - c.first, {}, "");
  ASSERT_EQ(r.count, 1);
  EXPECT_LT(std::hypot(r.points[0].x - (cx + 1), r.points[0].y - (cy + 1)), 0.5);
}

INSTANTIATE_TEST_SUITE_P(Corners, CornerTest,
                         ::testing::Values(CornerCase{"Square", 0, 90, 0, 0},
                                           CornerCase{"SquareTilted", 25, 115, 1.5, 300},
                                           CornerCase{"Acute", 200, 260, 1, 200},
                                           CornerCase{"Obtuse", 100, 230, 1, 300}),
                         [](const auto& info) { return info.param.name; });

TEST(CornerTest, AStraightEdgeOrAWrongAngleIsNoCorner) {
  Scene s;
  s.inside = HalfPlane(80, 80, 30);
  EXPECT_EQ(FindIntersection(Render(s), 3, 0, {}, "").count, 0);
  const auto a = HalfPlane(80, 80, 0), b = HalfPlane(80, 80, 90 + 180);
  s.inside = [&](double x, double y) { return a(x, y) && b(x, y); };
  const cv::Mat square = Render(s);
  EXPECT_EQ(FindIntersection(square, 3, 90, {}, "").count, 1);
  EXPECT_EQ(FindIntersection(square, 3, 30, {}, "").count, 0);
}

struct ContourCase {
  std::string name;
  double cx, cy, r;
  bool bright;
  double blur, noise;
};

class ContourTest : public ::testing::TestWithParam<ContourCase> {};

TEST_P(ContourTest, EveryPointLiesOnTheCircle) {
  const ContourCase& c = GetParam();
  Scene s;
  s.inside = Disc(c.cx, c.cy, c.r);
  if (!c.bright) std::swap(s.feature, s.background);
  s.blur = c.blur;
  s.noise = c.noise;
  const FeatureResult r = FindRawContour(Render(s), 3, {}, "");
  ASSERT_GT(r.count, 4 * c.r);
  ASSERT_EQ(size_t(r.count), r.points.size());
  for (const ImagePoint& p : r.points)
    ASSERT_LT(std::abs(std::hypot(p.x - (c.cx + 1), p.y - (c.cy + 1)) - c.r), 1.5) << p.x << ", " << p.y;
  // In order round the circle: neighbours are neighbours.
  for (size_t i = 1; i < r.points.size(); ++i)
    ASSERT_LT(std::hypot(r.points[i].x - r.points[i - 1].x, r.points[i].y - r.points[i - 1].y), 2.5) << i;
}

INSTANTIATE_TEST_SUITE_P(Contours, ContourTest,
                         ::testing::Values(ContourCase{"Bright", 82.5, 80.2, 30, true, 0, 0},
                                           ContourCase{"DarkHole", 70.1, 90.9, 20, false, 1, 300},
                                           ContourCase{"BlurredNoisy", 85.3, 79.8, 40, true, 2, 600}),
                         [](const auto& info) { return info.param.name; });

struct ContourCountCase {
  std::string name;
  std::function<bool(double, double)> inside;
  int count;  // the smallest of 64, 128, ... 2048 at least the outline's length
};

class ContourCountTest : public ::testing::TestWithParam<ContourCountCase> {};

TEST_P(ContourCountTest, ThePointsNumberAPowerOfTwoFromTheLength) {
  Scene s;
  s.inside = GetParam().inside;
  s.blur = 1;
  EXPECT_EQ(FindRawContour(Render(s), 3, {}, "").count, GetParam().count);
}

// A comb: a bar along the top with `teeth` teeth 3 pixels wide hanging 130
// pixels below it, 4 pixels apart (narrower gaps close in the smoothing).
std::function<bool(double, double)> Comb(int teeth) {
  return [teeth](double x, double y) {
    if (x < 10 || x >= 10 + 7 * teeth - 4 || y < 10) return false;
    return y < 20 || (y < 150 && std::fmod(x - 10, 7) < 3);
  };
}

INSTANTIATE_TEST_SUITE_P(Contours, ContourCountTest,
                         ::testing::Values(ContourCountCase{"DiscLength50", Disc(80.3, 71.6, 8), 64},
                                           ContourCountCase{"DiscLength94", Disc(80.3, 71.6, 15), 128},
                                           ContourCountCase{"DiscLength157", Disc(80.3, 71.6, 25), 256},
                                           ContourCountCase{"DiscLength314", Disc(82.5, 81.5, 50), 512},
                                           ContourCountCase{"CombAbout850", Comb(3), 1024},
                                           ContourCountCase{"CombAbout4500", Comb(16), 2048}),
                         [](const auto& info) { return info.param.name; });

// A closed outline starts on the ray from the centre toward +x and runs
// counter-clockwise as the image is shown, its points equally spaced.
TEST(ContourTest, StartsRightOfTheCentreAndRunsUpwardFromThere) {
  const double cx = 80.3, cy = 71.6, r = 30;
  Scene s;
  s.inside = Disc(cx, cy, r);
  s.blur = 1;
  const FeatureResult c = FindRawContour(Render(s), 3, {}, "");
  ASSERT_EQ(c.count, 256);
  EXPECT_NEAR(c.points[0].x, cx + 1 + r, 0.3);
  EXPECT_NEAR(c.points[0].y, cy + 1, 0.3);
  EXPECT_NEAR(c.points[64].x, cx + 1, 0.5);  // a quarter round: the top
  EXPECT_NEAR(c.points[64].y, cy + 1 - r, 0.5);
  EXPECT_NEAR(c.points[128].x, cx + 1 - r, 0.5);
  EXPECT_NEAR(c.points[192].y, cy + 1 + r, 0.5);
  const double spacing = 2 * CV_PI * r / 256;
  for (int i = 0; i < 256; ++i) {
    const ImagePoint& a = c.points[i];
    const ImagePoint& b = c.points[(i + 1) % 256];
    ASSERT_NEAR(std::hypot(b.x - a.x, b.y - a.y), spacing, 0.1 * spacing) << i;
  }
}

// Cut by the border, the outline is open: resampled from one end to the
// other, in the same sense, with no point on the border.
TEST(ContourTest, AnOutlineCutByTheBorderRunsFromEndToEnd) {
  const double cx = 5.2, cy = 80.3, r = 25;
  Scene s;
  s.inside = Disc(cx, cy, r);
  s.blur = 1;
  s.noise = 200;
  const FeatureResult c = FindRawContour(Render(s), 3, {}, "");
  ASSERT_EQ(c.count, 128);  // about 200 degrees of the circle: 88 pixels
  // Counter-clockwise as shown: from the lower end round the right to the upper.
  EXPECT_GT(c.points.front().y, cy + 1 + 20);
  EXPECT_LT(c.points.back().y, cy + 1 - 20);
  EXPECT_LT(c.points.front().x, 4);
  EXPECT_LT(c.points.back().x, 4);
  double length = 0;
  for (size_t i = 1; i < c.points.size(); ++i)
    length += std::hypot(c.points[i].x - c.points[i - 1].x, c.points[i].y - c.points[i - 1].y);
  for (size_t i = 0; i < c.points.size(); ++i) {
    const ImagePoint& p = c.points[i];
    ASSERT_GT(p.x, 1.5) << i;  // 1-based: column 1 is the border
    ASSERT_NEAR(std::hypot(p.x - (cx + 1), p.y - (cy + 1)), r, 0.5) << i;
    if (i > 0) {
      ASSERT_NEAR(std::hypot(p.x - c.points[i - 1].x, p.y - c.points[i - 1].y), length / 127, 0.1) << i;
    }
  }
}

// A band across the image leaves two pieces of outline; the longer, slanted
// one is the answer.
TEST(ContourTest, OfTheBordersPiecesTheLongestIsTheOutline) {
  Scene s;
  // Between the row y = 40 and the line from (0, 60) descending at 25 degrees.
  const auto aboveSlant = HalfPlane(0, 60, 25 + 180);
  s.inside = [&](double x, double y) { return y > 40 && aboveSlant(x, y); };
  s.blur = 1;
  const FeatureResult c = FindRawContour(Render(s), 3, {}, "");
  ASSERT_GT(c.count, 0);
  for (const ImagePoint& p : c.points)
    ASSERT_LT(DistanceToLine(p.x - 1, p.y - 1, 0, 60, 25), 0.3) << p.x << ", " << p.y;
}

// For edges and contours the size is the smallest extent that counts.
TEST(SizeTest, AGivenSizeRulesOutSmallerEdgesAndContours) {
  Scene disc;
  disc.inside = Disc(80, 80, 10);  // 20 pixels across
  Scene edge;
  edge.inside = HalfPlane(80, 80, 90);  // 165 pixels long
  const cv::Mat discImage = Render(disc), edgeImage = Render(edge);
  EXPECT_GT(FindRawContour(discImage, 3, {45, 45}, "").count, 0);
  EXPECT_EQ(FindRawContour(discImage, 3, {90, 90}, "").count, 0);
  EXPECT_EQ(FindEdge(edgeImage, 3, {450, 450}, "").count, 2);
  EXPECT_EQ(FindEdge(edgeImage, 3, {600, 600}, "").count, 0);
}

// Nothing to find: a flat image, detector noise alone, and no image at all.
TEST(EmptyImageTest, EveryFindAnswersNothing) {
  Scene noise;
  noise.inside = [](double, double) { return false; };
  noise.noise = 500;
  Scene flat = noise;
  flat.noise = 0;
  const cv::Mat images[] = {Render(flat), Render(noise), cv::Mat(), cv::Mat(165, 165, CV_16UC1, cv::Scalar(0))};
  for (size_t i = 0; i < std::size(images); ++i) {
    SCOPED_TRACE("image " + std::to_string(i));
    const cv::Mat& img = images[i];
    const FeatureResult results[] = {FindDot(img, 3, {}, ""), FindEdge(img, 3, {}, ""),
                                     FindIntersection(img, 3, 0, {}, ""), FindRawContour(img, 3, {}, ""),
                                     FindLine(img, 3, {}, "")};
    const size_t slots[] = {3, 2, 1, 1, 3};
    for (size_t k = 0; k < std::size(results); ++k) {
      EXPECT_EQ(results[k].count, 0) << "call " << k;
      ASSERT_EQ(results[k].points.size(), slots[k]) << "call " << k;
      for (const ImagePoint& p : results[k].points) EXPECT_EQ(p.x, -1) << "call " << k;
    }
  }
}

}  // namespace
}  // namespace kpx::featureproc
