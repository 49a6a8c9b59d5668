#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include <nlohmann/json.hpp>

#include "kpx/testsupport/head_rig.h"

namespace kpx::headsim {
namespace {
using nlohmann::json;

TEST(TruthTest, TellsThePoseTheGalvoLagAndEveryTarget) {
  const SimulatedHead head(DefaultScene());
  const json truth = json::parse(head.TruthJson());
  const ProjectorTruth& p = head.TruePose();
  const json& pose = truth.at("pose");
  EXPECT_EQ(pose.at("position"), json::array({47.5, 33.0, 150.0}));
  const std::pair<const char*, double> fields[] = {
      {"omega", p.omega}, {"phi", p.phi},         {"kappa", p.kappa},
      {"alpha", p.alpha}, {"beta", p.beta},       {"epsilon", p.epsilon},
      {"gamma", p.gamma}, {"rho", p.rho},         {"fy", p.fy},
      {"fz", p.fz},       {"mirror_spacing", p.mirrorSpacing}, {"mirror_offset_1", p.mirrorOffset1},
      {"mirror_offset_2", p.mirrorOffset2}};
  for (const auto& [key, value] : fields) EXPECT_EQ(pose.at(key).get<double>(), value) << key;
  EXPECT_EQ(pose.size(), std::size(fields) + 1);
  EXPECT_EQ(truth.at("galvo"), json::parse(R"({"lag_samples": 6.0, "sample_period_us": 118.0})"));

  const json& targets = truth.at("targets");
  ASSERT_EQ(targets.size(), head.GetScene().targets.size());
  for (std::size_t i = 0; i < targets.size(); ++i) {
    const Target& t = head.GetScene().targets[i];
    const json& j = targets[i];
    EXPECT_EQ(j.at("index"), i);
    EXPECT_EQ(j.at("name"), t.name);
    EXPECT_EQ(j.at("centre"), json::array({t.centre.x, t.centre.y, t.centre.z}));
    EXPECT_EQ(j.at("diameter"), t.diameter);
    EXPECT_EQ(j.at("inner_diameter"), t.innerDiameter);
    EXPECT_EQ(j.at("solid"), t.name != "T8") << t.name;  // T8 is the hollow one
    const GalvoSteps steps = head.TargetCentreSteps(i).value();
    EXPECT_EQ(j.at("steps"), json::array({steps.x, steps.y})) << t.name;  // unrounded, exactly
  }
}

// Steps exist only for a centre the galvos can send the beam through.
struct Reach {
  const char* name;
  Vec3 centre;
  bool reachable;
};

class TruthReachTest : public ::testing::TestWithParam<Reach> {};

TEST_P(TruthReachTest, StepsAreNullWhereTheBeamCannotGo) {
  Scene scene = DefaultScene();
  scene.targets = {{"X", GetParam().centre}};
  const json steps = json::parse(SimulatedHead(scene).TruthJson()).at("targets")[0].at("steps");
  if (GetParam().reachable) {
    ASSERT_TRUE(steps.is_array());
    EXPECT_GE(steps[0].get<double>(), 0);
    EXPECT_LE(steps[0].get<double>(), 65535);
  } else {
    EXPECT_TRUE(steps.is_null()) << steps;
    // The head's own solver finds none, or steps no DAC can take.
    const auto solved = SimulatedHead(scene).TargetCentreSteps(0);
    if (solved) {
      EXPECT_TRUE(solved->x < 0 || solved->x > 65535 || solved->y < 0 || solved->y > 65535);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, TruthReachTest,
                         ::testing::Values(Reach{"on_the_plate", {50, 30, 0.05}, true},
                                           Reach{"above_the_head", {47.5, 33, 200}, false},
                                           Reach{"past_the_field_edge", {230, 33, 0}, false},
                                           Reach{"far_beyond_it", {1000, 33, 0}, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The steps of the truth are where the detector sees the target: the centroid
// of the returns of a small raster around them, weighted by level.
struct Brightest {
  const char* scene;  // under examples/scenes
  const char* target;
  int half;           // raster half-width and spacing, galvo steps
  int spacing;
  double tolerance;
};

class TruthStepsTest : public ::testing::TestWithParam<Brightest> {};

TEST_P(TruthStepsTest, AreWhereTheDetectorSeesTheTarget) {
  const Brightest& c = GetParam();
  testsupport::HeadRig rig([&](Scene& s) {
    s = LoadSceneFile(std::string(KPX_SCENES_DIR) + "/" + c.scene);
    s.galvo.lagSamples = 0;  // each sample where it is commanded
    s.detector.samplePeriodUs = 0;
  });
  rig.ReadyForTargets();
  const json targets = json::parse(rig.sim->TruthJson()).at("targets");
  json steps;
  for (const json& t : targets)
    if (t.at("name") == c.target) steps = t.at("steps");
  ASSERT_TRUE(steps.is_array()) << c.target;
  const double sx = steps[0].get<double>(), sy = steps[1].get<double>();
  double sum = 0, sumX = 0, sumY = 0;
  for (int dy = -c.half; dy <= c.half; dy += c.spacing)
    for (int dx = -c.half; dx <= c.half; dx += c.spacing) {
      const long x = std::lround(sx) + dx, y = std::lround(sy) + dy;
      const double level = rig.ports().MoveAndReadPhotodetector(static_cast<uint16_t>(x), static_cast<uint16_t>(y));
      if (level <= hw::kHitLevel) continue;
      sum += level, sumX += level * x, sumY += level * y;
    }
  ASSERT_GT(sum, 0) << "nothing seen";
  EXPECT_NEAR(sumX / sum, sx, c.tolerance);
  EXPECT_NEAR(sumY / sum, sy, c.tolerance);
}

INSTANTIATE_TEST_SUITE_P(Targets, TruthStepsTest,
                         ::testing::Values(Brightest{"default.json", "T1", 150, 5, 1},
                                           Brightest{"default.json", "T4", 150, 5, 1},   // raised
                                           Brightest{"default.json", "T8", 150, 5, 1},   // hollow
                                           Brightest{"scan_faults.json", "TINY", 8, 1, 1},
                                           Brightest{"scan_faults.json", "BIG", 800, 10, 3}),
                         [](const auto& info) {
                           const std::string scene = info.param.scene;
                           return scene.substr(0, scene.find('.')) + "_" + info.param.target;
                         });

}  // namespace
}  // namespace kpx::headsim
