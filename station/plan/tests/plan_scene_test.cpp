// The plan view's mapping without a window: which way the tool is seen, tool
// point -> plane -> pixel and back, fit, zoom about a point, pan, the wheel's
// factor and the discrepancy arrows' scale.
#include "kpx/station/plan_scene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace kpx::station {
namespace {

// The checks allow 1e-9 because tilted planes come out of cosines and sines, not exact numbers.
// The text passed as what names the case, which a failure inside a loop over many cases would not
// show otherwise.
void ExpectVector(const PlanPoint& got, const PlanPoint& want, const std::string& what) {
  EXPECT_NEAR(got.x, want.x, 1e-9) << what;
  EXPECT_NEAR(got.y, want.y, 1e-9) << what;
  EXPECT_NEAR(got.z, want.z, 1e-9) << what;
}

// The example scenes' targets (a plate, an upright and an overhead panel,
// each with two targets standing 3 in proud).
std::vector<PlanPoint> Plate() {
  return {{4, 4, 0.05}, {50, 3, 0.05}, {96, 4.5, 0.05}, {97, 30, 3.05},
          {95.5, 56, 0.05}, {50, 57, 0.05}, {4, 55.5, 0.05}, {3, 30, 3.05}};
}
// For a wall, y and z change places, so {97, 30, 3.05} becomes {97, 3.05, 30} and the stand-off
// points along y. Otherwise z changes sign and the targets hang below the panel, as {97, 30,
// -3.05}.
std::vector<PlanPoint> Swapped(std::vector<PlanPoint> points, bool wall) {
  for (PlanPoint& p : points) p = wall ? PlanPoint{p.x, p.z, p.y} : PlanPoint{p.x, p.y, -p.z};
  return points;
}

// The plate is turned about the x axis with its stand-offs dropped, so the points lie exactly in
// one plane. At 30 degrees y = 30 goes to y = 25.98, z = 15, and the expected up vector is (0,
// cos, sin).
std::vector<PlanPoint> Tilted(double degrees) {
  const double a = degrees * M_PI / 180;
  std::vector<PlanPoint> points;
  for (const PlanPoint& p : Plate()) points.push_back({p.x, p.y * std::cos(a), p.y * std::sin(a)});
  return points;
}

struct PlaneCase {
  const char* name;
  std::vector<PlanPoint> points;
  PlanPoint right, up;
};

TEST(ViewPlane, EachToolIsSeenFaceOnWithItsAxesRightAndUp) {
  const double c = std::cos(30 * M_PI / 180), s = std::sin(30 * M_PI / 180);
  // The 5 degree row shows that a slight tilt is levelled: the plane's true up would be about (0,
  // 0.996, 0.087), far outside the 1e-9 allowed. The last two rows have points that fix no plane,
  // where the view from above is the fallback.
  const PlaneCase cases[] = {
      {"plate from above", Plate(), {1, 0, 0}, {0, 1, 0}},
      {"upright panel from the front", Swapped(Plate(), true), {1, 0, 0}, {0, 0, 1}},
      {"overhead panel as from above", Swapped(Plate(), false), {1, 0, 0}, {0, 1, 0}},
      {"panel across X: its Y right", {{0, 0, 0}, {0, 50, 0}, {0, 50, 40}, {0.2, 10, 30}}, {0, 1, 0}, {0, 0, 1}},
      {"panel tilted 30 degrees", Tilted(30), {1, 0, 0}, {0, c, s}},
      {"tilted 5 degrees: from above", Tilted(5), {1, 0, 0}, {0, 1, 0}},
      {"two points: from above", {{0, 0, 0}, {0, 10, 10}}, {1, 0, 0}, {0, 1, 0}},
      {"points on a line: from above", {{0, 0, 0}, {0, 10, 10}, {0, 20, 20}}, {1, 0, 0}, {0, 1, 0}},
  };
  for (const PlaneCase& k : cases) {
    const ViewPlane plane = PanelPlane(k.points);
    ExpectVector(plane.right, k.right, std::string(k.name) + ": right");
    ExpectVector(plane.up, k.up, std::string(k.name) + ": up");
  }
}

TEST(ViewPlane, TheOriginIsOnTheToolAndTheNormalFacesTheViewer) {
  const ViewPlane plane = PanelPlane(Swapped(Plate(), true));
  // The origin's depth is the mean over the targets: six at 0.05 and two at 3.05 give 6.4 / 8 =
  // 0.8.
  EXPECT_NEAR(plane.origin.y, (6 * 0.05 + 2 * 3.05) / 8, 1e-9);
  ExpectVector(plane.Normal(), {0, -1, 0}, "x right and z up face the viewer at -y");
  // The depth y = 7 drops out, while u and v stay the tool's own x and z. They are not counted
  // from the targets' middle, though the origin lies on the tool.
  const PlanePoint p = plane.At({20, 7, 15});
  EXPECT_DOUBLE_EQ(p.u, 20);
  EXPECT_DOUBLE_EQ(p.v, 15);
}

TEST(ViewPlane, PliesDecideWhenTheTargetsSpanNoPlane) {
  PlanScene wall;
  wall.targets = {{"A", {0, 0, 0}}, {"B", {10, 0, 10}}};
  wall.plies = {{"Layer 1", 1, {{{0, 0, 0}, {50, 0, 0}, {50, 0, 30}, {0, 0, 30}}}}};
  EXPECT_NEAR(ScenePlane(wall).up.z, 1, 1e-9);
  // With the plies gone, three targets decide. They lean about 0.14 degrees out of the upright,
  // which would already put up.z some 3e-6 below 1, so passing at 1e-9 needs the lean to be
  // levelled.
  wall.targets.push_back({"C", {0, 0.1, 40}});
  wall.plies.clear();
  EXPECT_NEAR(ScenePlane(wall).up.z, 1, 1e-9);
  EXPECT_NEAR(ScenePlane(PlanScene{}).up.y, 1, 1e-9);
}

TEST(ToolPointAt, BackFromThePlaneOntoTheTool) {
  const ViewPlane wall = PanelPlane(Swapped(Plate(), true));
  // Going to the plane loses the depth, so the way back can only give the plane's own: y comes out
  // as the origin's 0.8, not as the height of a particular target.
  const PlanPoint p = ToolPointAt(wall, {20, 15});
  ExpectVector(p, {20, wall.origin.y, 15}, "a point of the upright panel");
  const PlanePoint back = wall.At(p);
  EXPECT_DOUBLE_EQ(back.u, 20);
  EXPECT_DOUBLE_EQ(back.v, 15);
}

TEST(TargetNear, TheNearestWithinTheRadius) {
  PlanScene s;
  s.targets = {{"A", {10, 10, 0}}, {"B", {12, 10, 0}}, {"C", {50, 50, 0}}};
  const ViewTransform view{10, 0, 600};  // A at (100, 500), B at (120, 500)
  // The answer is an index into targets, or -1. This point is 5 pixels from A. The next is 13 from
  // A but 7 from B, and the third is about 32 from both, beyond the radius of 8.
  EXPECT_EQ(TargetNear(s, ViewPlane{}, view, {104, 503}, 8), 0);
  EXPECT_EQ(TargetNear(s, ViewPlane{}, view, {113, 500}, 8), 1);
  EXPECT_EQ(TargetNear(s, ViewPlane{}, view, {110, 530}, 8), -1);
  EXPECT_EQ(TargetNear(PlanScene{}, ViewPlane{}, view, {100, 500}, 8), -1);
}

TEST(ToolBox, HoldsPliesLabelsAndTargetsButNotFieldsNorDrawing) {
  PlanScene s;
  s.plies = {{"Layer 1", 1, {{{10, 10, 0}, {20, 12, 0}}}, 1, {{{30, 40, 0}}}}};
  s.targets = {{"T1", {-5, 0, 0}}};
  s.projectors = {{"P1", {{-500, -500, 0}, {500, 500, 0}}}};
  s.drawn = {{{1000, 1000, 0}}};
  // The target gives the low corner (-5, 0) and the label the high one (30, 40). Had the
  // projector's field or the drawn point counted, the box would reach to 500 or 1000 and a fit
  // would shrink the tool to a speck.
  const PlaneBox box = ToolBox(s, ViewPlane{});
  EXPECT_FALSE(box.empty);
  EXPECT_EQ(box.minU, -5);
  EXPECT_EQ(box.maxU, 30);
  EXPECT_EQ(box.minV, 0);
  EXPECT_EQ(box.maxV, 40);
  EXPECT_TRUE(ToolBox(PlanScene{}, ViewPlane{}).empty);
}

TEST(ViewTransform, PixelsGrowRightAndDownAndMapBack) {
  const ViewTransform view{4, 100, 300};
  // x = 100 + 4 * 10 and y = 300 - 4 * 20: the y axis is turned over here, and ToPlane must turn
  // it back.
  const PixelPoint p = view.ToPixel({10, 20});
  EXPECT_DOUBLE_EQ(p.x, 140);
  EXPECT_DOUBLE_EQ(p.y, 220);  // up in the plane is up on the screen
  const PlanePoint back = view.ToPlane(p);
  EXPECT_DOUBLE_EQ(back.u, 10);
  EXPECT_DOUBLE_EQ(back.v, 20);
}

TEST(FitView, TheBoxFillsTheRoomCentredWithItsMargin) {
  PlaneBox box;
  box.Add({0, 0});
  box.Add({100, 60});
  // 600 x 400 with 40 each side: 520 / 100 across, 320 / 60 up: across limits.
  const ViewTransform view = FitView(box, 600, 400, 40);
  EXPECT_DOUBLE_EQ(view.scale, 5.2);
  const PixelPoint low = view.ToPixel({0, 0}), high = view.ToPixel({100, 60});
  EXPECT_DOUBLE_EQ(low.x, 40);
  EXPECT_DOUBLE_EQ(high.x, 560);
  // At 5.2 the box is 312 pixels tall in 320 of room, so the spare 8 are shared and it runs from
  // 44 to 356.
  EXPECT_DOUBLE_EQ((low.y + high.y) / 2, 200);
  // A tall view: up limits.
  EXPECT_DOUBLE_EQ(FitView(box, 1000, 200, 40).scale, 2);
}

TEST(FitView, EdgeCasesKeepAFiniteScale) {
  const ViewTransform empty = FitView(PlaneBox{}, 600, 400);
  EXPECT_EQ(empty.scale, ViewTransform{}.scale);
  EXPECT_DOUBLE_EQ(empty.originX, 300);
  PlaneBox point;
  point.Add({7, 8});
  const ViewTransform one = FitView(point, 600, 400);
  // A single point has no width or height to divide by, so a fixed scale of 10 takes over. The
  // flat line below still has its width: (600 - 2 * 50) / 50 = 10.
  EXPECT_DOUBLE_EQ(one.scale, 10);
  EXPECT_DOUBLE_EQ(one.ToPixel({7, 8}).x, 300);
  PlaneBox line;
  line.Add({0, 5});
  line.Add({50, 5});
  EXPECT_DOUBLE_EQ(FitView(line, 600, 400, 50).scale, 10);
  // A view smaller than its margins still shows the tool, at a small scale.
  PlaneBox plate;
  plate.Add({0, 0});
  plate.Add({100, 60});
  // The margins leave 20 - 80 = -60 pixels across; a scale worked out from that directly would be
  // negative and mirror the view.
  const ViewTransform tiny = FitView(plate, 20, 10, 40);
  EXPECT_GE(tiny.scale, kMinScale);
  EXPECT_LE(tiny.scale, 0.02);
}

TEST(ZoomAbout, TheAnchorStaysUnderTheCursor) {
  const ViewTransform view{3, 50, 400};
  const PixelPoint anchor{210, 130};
  const PlanePoint held = view.ToPlane(anchor);
  // The last two factors aim far past the scale limits. The origin has to follow from the clamped
  // scale, not from the factor asked for, or the anchor would slide once a limit is reached.
  for (double factor : {1.25, 0.8, 7.0, 1e9, 1e-9}) {
    const ViewTransform zoomed = ZoomAbout(view, anchor, factor);
    const PixelPoint after = zoomed.ToPixel(held);
    EXPECT_NEAR(after.x, anchor.x, 1e-6) << factor;
    EXPECT_NEAR(after.y, anchor.y, 1e-6) << factor;
    EXPECT_DOUBLE_EQ(zoomed.scale, std::clamp(3 * factor, kMinScale, kMaxScale)) << factor;
  }
}

TEST(PanBy, MovesEveryPointByTheDrag) {
  const ViewTransform moved = PanBy({3, 50, 400}, 12, -7);
  const PixelPoint p = moved.ToPixel({10, 10});
  EXPECT_DOUBLE_EQ(p.x, 50 + 30 + 12);
  EXPECT_DOUBLE_EQ(p.y, 400 - 30 - 7);
  EXPECT_DOUBLE_EQ(moved.scale, 3);
}

TEST(WheelZoomFactor, ANotchIsAQuarterEitherWay) {
  EXPECT_DOUBLE_EQ(WheelZoomFactor(120), 1.25);
  EXPECT_DOUBLE_EQ(WheelZoomFactor(-120), 0.8);
  // Notches multiply, 1.25 * 1.25, and 1.25 * 0.8 = 1, so a notch in and a notch out restore the
  // scale.
  EXPECT_DOUBLE_EQ(WheelZoomFactor(240), 1.5625);
  EXPECT_DOUBLE_EQ(WheelZoomFactor(0), 1);
}

TEST(DiscrepancyArrow, TheToleranceIsTheCircleAtEveryZoom) {
  const ViewPlane plane;
  for (double scale : {0.5, 8.0, 300.0}) {
    const ViewTransform view{scale, 10, 500};
    PlanTarget t{"T1", {20, 30, 0}, TargetState::Found, true, {0.005, 0, 0}};
    Arrow a = DiscrepancyArrow(t, plane, view, 0.005);
    EXPECT_DOUBLE_EQ(a.tail.x, 10 + 20 * scale);
    EXPECT_DOUBLE_EQ(a.tip.x - a.tail.x, kToleranceRadiusPixels) << scale;
    EXPECT_DOUBLE_EQ(a.tip.y, a.tail.y);
    // Up the tool is up the screen; what stands out of the plane is not drawn.
    t.discrepancy = {0, 0.0025, 0.5};
    // Half the tolerance gives half the radius, negative because pixel y grows downwards. The 0.5
    // in out of the plane must leave the arrow unchanged.
    a = DiscrepancyArrow(t, plane, view, 0.005);
    EXPECT_DOUBLE_EQ(a.tip.y - a.tail.y, -kToleranceRadiusPixels / 2);
    EXPECT_DOUBLE_EQ(a.tip.x, a.tail.x);
  }
  // Without a tolerance, the default's scale.
  EXPECT_DOUBLE_EQ(ArrowScale(0), kToleranceRadiusPixels / kDefaultArrowTolerance);
  EXPECT_DOUBLE_EQ(ArrowScale(0.01), kToleranceRadiusPixels / 0.01);
}

TEST(WithinTolerance, TheToleranceItselfIsWithin) {
  PlanTarget t{"T1", {}, TargetState::Found, true, {0.003, 0.004, 0}};
  // A 3-4-5 triangle puts the length at the tolerance itself, which tests the boundary: 0.005
  // passes, and 0.0049 does not.
  EXPECT_DOUBLE_EQ(DiscrepancyLength(t), 0.005);
  EXPECT_TRUE(WithinTolerance(t, 0.005));
  EXPECT_FALSE(WithinTolerance(t, 0.0049));
  EXPECT_FALSE(WithinTolerance(t, 0));
}

}  // namespace
}  // namespace kpx::station
