// What the two passes must agree on, type by type, and the statistics file
// that reports them.
#include "kpx/feature/pass_combination.h"

#include <gtest/gtest.h>

#include "kpx/feature/feature_scan.h"
#include "scan_statistics.h"

namespace kpx::feature {
namespace {

using featureproc::FeatureResult;

constexpr double kShift = 12;  // twice a lag of 6
// The flag is linesAlongY: it picks the axis on which the backward pass is displaced, so the two
// geometries differ in nothing else.
const PassGeometry kAlongX{kShift, false, 165, 165};
const PassGeometry kAlongY{kShift, true, 165, 165};

// Absent points stay in the list but are not counted, so positions keep their meaning for the
// type. The count is taken before the list is moved from.
FeatureResult Found(std::vector<ImagePoint> points) {
  int count = 0;
  for (const ImagePoint& p : points) count += p.Present();
  return {count, std::move(points)};
}

// The backward pass as the forward one displaced by the lag (plus extra).
FeatureResult Backward(const FeatureResult& forward, const PassGeometry& g, double extraX = 0, double extraY = 0) {
  FeatureResult b = forward;
  for (ImagePoint& p : b.points) {
    // Absent points are copied unchanged; subtracting the displacement would write coordinates
    // into a point that stands for nothing found.
    if (!p.Present()) continue;
    (g.linesAlongY ? p.y : p.x) -= g.displacement;
    // The extra is what remains once the lag is undone. With x = 80 and an extra of 2 the backward
    // point is at 70, and adding 12 gives 82, two pixels off.
    p.x += extraX, p.y += extraY;
  }
  return b;
}

struct AgreementCase {
  const char* name;
  int type;
  std::vector<ImagePoint> forward;
  double extraX, extraY;
  bool alongY;
  bool agree;
};

// The parametrised runs register as Types/Agreement, so the plain tests below can use the suite
// name Agreement as well.
class Agreement : public ::testing::TestWithParam<AgreementCase> {};

TEST_P(Agreement, WithinTwoPixelsAfterTheLag) {
  const AgreementCase& c = GetParam();
  const PassGeometry& g = c.alongY ? kAlongY : kAlongX;
  const FeatureResult f = Found(c.forward);
  const std::vector<ImagePoint> out = CombinePasses(c.type, f, Backward(f, g, c.extraX, c.extraY), g);
  EXPECT_EQ(!out.empty(), c.agree);
  // An empty list is how a refusal is reported, so the disagreeing cases have no point to measure.
  if (out.empty()) return;
  // The point lies halfway between what the passes saw.
  const double along = g.linesAlongY ? out[0].y : out[0].x;
  // The lag is not undone in the result. For dot_two_pixels_off the passes put x at 80 and 70, and
  // the combined x is 75, which is 80 - (12 - 2) / 2.
  const double forwardAlong = g.linesAlongY ? c.forward[0].y : c.forward[0].x;
  const double extraAlong = g.linesAlongY ? c.extraY : c.extraX;
  EXPECT_DOUBLE_EQ(along, forwardAlong - (kShift - extraAlong) / 2);
}

// The centre, then the ends of the two axes: 15 pixels along x and 10 pixels towards lower y.
const std::vector<ImagePoint> kDotPoints{{80, 70}, {95, 70}, {80, 60}};
const std::vector<ImagePoint> kEdgePoints{{20, 10}, {120, 150}};
// The third point is 3 pixels in y from the midpoint (70, 80) of the ends, so this line is
// slightly bent.
const std::vector<ImagePoint> kLinePoints{{20, 10}, {120, 150}, {70, 83}};

INSTANTIATE_TEST_SUITE_P(
    Types, Agreement,
    ::testing::Values(AgreementCase{"dot", kDot, kDotPoints, 0, 0, false, true},
                      AgreementCase{"dot_two_pixels_off", kDot, kDotPoints, 2, -2, false, true},
                      AgreementCase{"dot_three_pixels_along", kDot, kDotPoints, 3, 0, false, false},
                      AgreementCase{"dot_three_pixels_across", kDot, kDotPoints, 0, 3, false, false},
                      AgreementCase{"dot_lines_along_y", kDot, kDotPoints, 0, 1.5, true, true},
                      AgreementCase{"dot_lag_on_wrong_axis", kDot, kDotPoints, -kShift, kShift, true, false},
                      AgreementCase{"intersection", kIntersection, {{40, 50}}, 1, 1, false, true},
                      AgreementCase{"edge", kEdge, kEdgePoints, 1, 0, false, true},
                      AgreementCase{"edge_off_its_line", kEdge, kEdgePoints, 0, 4, false, false},
                      AgreementCase{"line", kLine, kLinePoints, 0.5, 0.5, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Agreement, EdgePointsSlideAlongTheEdge) {
  // The ends of an edge are where the image cut it: they may lie anywhere
  // along it in the other pass.
  const FeatureResult f = Found(kEdgePoints);
  FeatureResult b = Backward(f, kAlongX);
  // The edge runs in the direction (100, 140), so a step of (10, 14) is parallel to it: the end
  // slides about 17 pixels and still lies on the line.
  b.points[0] = {b.points[0].x + 10, b.points[0].y + 14};
  EXPECT_EQ(CombinePasses(kEdge, f, b, kAlongX).size(), 2u);
}

TEST(Agreement, ALineNeedsItsThirdPointToo) {
  const FeatureResult f = Found(kLinePoints);
  FeatureResult b = Backward(f, kAlongX);
  // Both ends still match exactly, so the third point alone decides: 2.9 pixels off is refused,
  // and 1.9 after the next change is accepted.
  b.points[2].x += 2.9;
  EXPECT_TRUE(CombinePasses(kLine, f, b, kAlongX).empty());
  b.points[2].x -= 1.0;
  EXPECT_EQ(CombinePasses(kLine, f, b, kAlongX).size(), 3u);
}

TEST(Agreement, ALineAlongTheScanLinesKeepsItsThirdPointInTheWindow) {
  // Crossing the middle line across the scan lines, point 3 is the same
  // pixel of both windows: it need only lie on the line.
  const FeatureResult f = Found({{1, 50}, {165, 52}, {83, 51}});
  // Not built with Backward, because the window cuts the line at the same columns in both passes.
  // Undoing the lag moves point 3 from x = 83 to 95, far from its partner but still within a
  // fraction of a pixel of the nearly level line.
  FeatureResult b = Found({{1, 50}, {165, 52}, {83, 51}});
  EXPECT_EQ(CombinePasses(kLine, f, b, kAlongX).size(), 3u);
  b.points[2].y += 3;
  EXPECT_TRUE(CombinePasses(kLine, f, b, kAlongX).empty());
}

TEST(Agreement, AMissingPassFindsNothing) {
  const FeatureResult f = Found(kDotPoints);
  EXPECT_TRUE(CombinePasses(kDot, f, FeatureResult{0, {{}, {}, {}}}, kAlongX).empty());
  EXPECT_TRUE(CombinePasses(kDot, FeatureResult{}, f, kAlongX).empty());
  // Two agreeing passes still give nothing when the type is not a known one.
  EXPECT_TRUE(CombinePasses(9, f, Backward(f, kAlongX), kAlongX).empty());
}

TEST(Agreement, DotAxesAreRebuiltFromTheForwardPassWhenTheShapesMatch) {
  const FeatureResult f = Found(kDotPoints);
  FeatureResult b = Backward(f, kAlongX);
  // The backward pass put its axes elsewhere round the same ellipse.
  b.points[1] = {b.points[0].x, b.points[0].y + 15};
  // The 15 pixel axis now points along y and the 10 pixel axis along x: the lengths match, the
  // directions do not.
  b.points[2] = {b.points[0].x - 10, b.points[0].y};
  std::vector<ImagePoint> out = CombinePasses(kDot, f, b, kAlongX);
  ASSERT_EQ(out.size(), 3u);
  // Averaging the points would give 81.5 - 74 = 7.5 here. The forward offsets are instead laid off
  // from the combined centre, which keeps the full 15.
  EXPECT_DOUBLE_EQ(out[1].x - out[0].x, 15);
  EXPECT_DOUBLE_EQ(out[2].y - out[0].y, -10);
  // A different shape: the axes stay absent.
  b.points[1] = {b.points[0].x, b.points[0].y + 19};
  out = CombinePasses(kDot, f, b, kAlongX);
  ASSERT_EQ(out.size(), 3u);
  // The centre is still reported and the list keeps its three places, so a reader of the axes must
  // test Present() first.
  EXPECT_FALSE(out[1].Present());
}

// The points start at angle 0 and the first is not repeated at the end. Equal n gives equal order,
// which lets two rings be paired by index.
std::vector<ImagePoint> Ring(double cx, double cy, double r, int n) {
  std::vector<ImagePoint> out;
  for (int i = 0; i < n; ++i) out.push_back({cx + r * std::cos(i * 2 * M_PI / n), cy + r * std::sin(i * 2 * M_PI / n)});
  return out;
}

TEST(Agreement, ContoursAreAveragedPointByPoint) {
  const FeatureResult f = Found(Ring(80, 80, 20, 64));
  FeatureResult b = Backward(f, kAlongX, 0.8, -0.6);
  const std::vector<ImagePoint> out = CombinePasses(kRawContour, f, b, kAlongX);
  ASSERT_EQ(out.size(), 64u);
  EXPECT_DOUBLE_EQ(out[5].x, f.points[5].x - (kShift - 0.8) / 2);
  EXPECT_DOUBLE_EQ(out[5].y, f.points[5].y - 0.3);

  // The whole ring lies inside the span both passes cover, so 63 points against 64 cannot be put
  // down to the image border and the contour is refused.
  b.points.pop_back();
  EXPECT_TRUE(CombinePasses(kRawContour, f, b, kAlongX).empty());
  EXPECT_TRUE(CombinePasses(kRawContour, f, Backward(f, kAlongX, 2.5, 0), kAlongX).empty());
}

TEST(Agreement, ContourPointsOutsideTheCommonSpanAreLeftOut) {
  // Near the image's low end the forward pass sees what the backward one
  // could not, and the other way round at the high end.
  std::vector<ImagePoint> forward = Ring(80, 80, 20, 32);
  // The backward pass would have this point at x = 5 - 12 = -7, outside its image.
  forward.push_back({5, 40});  // only the forward pass reached here
  FeatureResult f = Found(forward);
  FeatureResult b = Backward(Found(Ring(80, 80, 20, 32)), kAlongX);
  b.points.push_back({160, 40});  // corrected to 172: beyond the forward image
  // Found counted the points before this one was added, so the count is brought up to date by
  // hand.
  b.count = static_cast<int>(b.points.size());
  EXPECT_EQ(CombinePasses(kRawContour, f, b, kAlongX).size(), 32u);
}

TEST(Parameters, ReadAsTheTypeNeedsThem) {
  // The text gives second before first, with the angle leading for an intersection only.
  FeatureParameters p = ParseFeatureParameters(kIntersection, "45 10 20");
  EXPECT_TRUE(p.valid);
  EXPECT_EQ(p.angle, 45);
  EXPECT_EQ(p.second, 10);
  EXPECT_EQ(p.first, 20);
  p = ParseFeatureParameters(kDot, "30 40");
  EXPECT_TRUE(p.valid);
  EXPECT_EQ(p.second, 30);
  EXPECT_EQ(p.first, 40);
  // Number parsers such as strtod accept nan, so reading two numbers is not enough to make the
  // parameters valid.
  for (const char* bad : {"", "30", "x y", "nan 3"}) EXPECT_FALSE(ParseFeatureParameters(kDot, bad).valid) << bad;
  EXPECT_FALSE(ParseFeatureParameters(kIntersection, "45 10").valid);
}

TEST(Parameters, TypeNames) {
  // Numbers outside 1 to 5 fall back to the general name.
  const std::pair<int, const char*> names[] = {{1, "Intersection"}, {2, "Dot"}, {3, "Edge"},
                                               {4, "Raw Contour"}, {5, "Line"}, {0, "Feature"}, {6, "Feature"}};
  for (const auto& [type, name] : names) EXPECT_EQ(FeatureName(type), name) << type;
}

FeatureRasterScan SmallScan() {
  FeatureRasterScan scan;
  scan.width = 165, scan.height = 165, scan.step = 3;
  scan.cells.resize(165 * 165);
  // Only the first cell has a position; it belongs to image point (1, 1), and the other galvo
  // coordinates follow from it and the step.
  scan.cells[0].x = 30247, scan.cells[0].y = 34247;
  return scan;
}

TEST(Statistics, EdgeAndContourLayouts) {
  const FeatureRasterScan scan = SmallScan();
  // Galvo coordinates fall as image coordinates rise: 30247 - 9.25 * 3 = 30219.25 gives 30219, and
  // 34247 - 139.5 * 3 = 33828.5 rounds up to 33829. The value 10.25 is an exact tie and prints as
  // 10.2.
  FeatureResult edge = Found({{10.25, 20}, {100, 140.5}});
  const PassReport edges[2] = {{edge, PassGalvoPoints(scan, edge)}, {FeatureResult{}, {}}};
  EXPECT_EQ(ScanStatisticsText(kEdge, scan, 6, edges),
            "EDGE SCAN STATISTICS\n\nSize:       165 x 165 samples\nResolution: 3 laser steps per sample\n"
            "Galvo Lag:  6 samples\n\nScan 1 Edge points:\n"
            "  Pt 1 image coordinates: [10.2, 20.0]\n  Pt 2 image coordinates: [100.0, 140.5]\n"
            "  Pt 1 galvo coordinates: [30219, 34190]\n  Pt 2 galvo coordinates: [29950, 33829]\n\n"
            "Scan 2 Edge: ***not found***\n\n");

  // Seven points are just enough to show the shortening: the first three and last three are
  // listed, and the fourth gives way to the dots.
  FeatureResult contour = Found({{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}});
  const PassReport contours[2] = {{contour, PassGalvoPoints(scan, contour)}, {contour, PassGalvoPoints(scan, contour)}};
  const std::string text = ScanStatisticsText(kRawContour, scan, 6, contours);
  EXPECT_NE(text.find("Scan 1 Raw Contour points:\n  Image coordinates:\n"
                      "                     [1.0, 1.0]\n                     [2.0, 1.0]\n"
                      "                     [3.0, 1.0]\n                      ...\n"
                      "                     [5.0, 1.0]\n                     [6.0, 1.0]\n"
                      "                     [7.0, 1.0]\n  Galvo coordinates:\n"
                      "                     [30247, 34247]\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("RAW CONTOUR SCAN STATISTICS\n"), 0u);
}

}  // namespace
}  // namespace kpx::feature
