#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <utility>

#include "kpx/headsim/world.h"

namespace kpx::headsim {
namespace {

// A plate in z = 0 seen from 150 in above, the beam tilted off its normal.
struct Glare {
  const char* name;
  double coneDeg;   // of the surface; 0 is matt
  double tiltDeg;   // of the beam from the plate's normal
  bool glares;
};

class GlareTest : public ::testing::TestWithParam<Glare> {};

TEST_P(GlareTest, AShinySurfaceReturnsTheBeamOnlyWithinItsCone) {
  Scene scene;
  scene.surfaces.push_back({"plate", {-100, -100, 0}, {200, 0, 0}, {0, 200, 0}, 0.6, GetParam().coneDeg});
  const double tilt = GetParam().tiltDeg * std::numbers::pi / 180;
  const SceneHit hit = TraceBeam(scene, {{0, 0, 150}, {std::sin(tilt), 0, -std::cos(tilt)}});
  ASSERT_EQ(hit.kind, SceneHit::kSurface);
  const double spread = (100 / hit.range) * (100 / hit.range);
  const double diffuse = 0.6 * std::cos(tilt) * spread * scene.detector.diffuseFactor;
  // A glare is as bright as a retro target face-on; without one, the diffuse return.
  EXPECT_NEAR(ReturnedPower(scene, hit), GetParam().glares ? std::cos(tilt) * spread : diffuse, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GlareTest,
    ::testing::Values(Glare{"matt_face_on", 0, 0, false}, Glare{"shiny_face_on", 1, 0, true},
                      Glare{"inside_the_cone", 1, 0.9, true}, Glare{"outside_the_cone", 1, 1.1, false},
                      Glare{"wide_cone", 5, 4, true}, Glare{"matt_tilted", 0, 4, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A 10 x 10 in patch (0.25) on a plate (0.6) with a ply edge through it (0.9
// left of x = 5), a painted line across it at y = 5 and a hole inside it.
Scene PatchScene(bool clockwise) {
  Scene scene;
  scene.surfaces.push_back({"plate", {-50, -50, 0}, {100, 0, 0}, {0, 100, 0}, 0.6, 0});
  scene.edges.push_back({{5, -50, 0}, {0, 1, 0}, 0.9});
  scene.lines.push_back({{-20, 5, 0}, {20, 5, 0}, 0.2, 0.05});
  scene.holes.push_back({{8, 8, 0}, 0.5});
  Patch patch{{Vec3{0, 0, 0}, Vec3{10, 0, 0}, Vec3{10, 10, 0}, Vec3{0, 10, 0}}, 0.25};
  if (clockwise) std::swap(patch.corners[1], patch.corners[3]);
  scene.patches.push_back(patch);
  return scene;
}

SceneHit StraightDownAt(const Scene& scene, double x, double y) {
  return TraceBeam(scene, {{x, y, 150}, {0, 0, -1}});
}

struct PatchPoint {
  const char* name;
  double x, y;
  double reflectivity;
};

class PatchTest : public ::testing::TestWithParam<PatchPoint> {};

TEST_P(PatchTest, InsideTakesThePatchUnderPaintAndOverThePlyEdge) {
  const PatchPoint& c = GetParam();
  for (const bool clockwise : {false, true}) {
    const SceneHit hit = StraightDownAt(PatchScene(clockwise), c.x, c.y);
    ASSERT_EQ(hit.kind, SceneHit::kSurface) << (clockwise ? "clockwise" : "counter-clockwise");
    EXPECT_EQ(hit.reflectivity, c.reflectivity) << (clockwise ? "clockwise" : "counter-clockwise");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Points, PatchTest,
    ::testing::Values(PatchPoint{"inside", 7, 3, 0.25}, PatchPoint{"inside_over_the_ply_edge", 2, 3, 0.25},
                      PatchPoint{"paint_over_the_patch", 7, 5, 0.05}, PatchPoint{"inside_the_corner", 9.95, 9.95, 0.25},
                      PatchPoint{"past_the_corner", 10.05, 10.05, 0.6}, PatchPoint{"past_a_side", 10.05, 3, 0.6},
                      PatchPoint{"below_a_side_on_the_ply", 2, -0.05, 0.9},
                      PatchPoint{"above_a_side_on_the_plate", 7, 10.05, 0.6}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PatchWorldTest, AHoleGoesThroughThePatchAndAPatchOffThePlateIsNotOnIt) {
  Scene scene = PatchScene(false);
  const SceneHit hole = StraightDownAt(scene, 8, 8);
  EXPECT_EQ(hole.kind, SceneHit::kNothing);
  EXPECT_TRUE(hole.inHole);
  for (Vec3& corner : scene.patches[0].corners) corner.z = 1;
  EXPECT_EQ(StraightDownAt(scene, 7, 3).reflectivity, 0.6);
}

}  // namespace
}  // namespace kpx::headsim
