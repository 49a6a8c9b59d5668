#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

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

}  // namespace
}  // namespace kpx::headsim
