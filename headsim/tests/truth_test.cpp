#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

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

// Feature truth. Steps map back to tool points through the head's own beam,
// so each check below ties the steps to where the feature is in the world.
struct Step2 {
  double x, y;
};

Step2 At(const json& steps) { return {steps.at(0).get<double>(), steps.at(1).get<double>()}; }

std::vector<Step2> Points(const json& steps) {
  std::vector<Step2> out;
  for (const json& s : steps) out.push_back(At(s));
  return out;
}

// Where the beam of these steps meets the plate.
Vec3 OnTool(const SimulatedHead& head, Step2 s) { return head.WhatStepsHit(s.x, s.y).point; }

// Distance of p from the line through a and b, in steps.
double OffLine(Step2 p, Step2 a, Step2 b) {
  const double dx = b.x - a.x, dy = b.y - a.y;
  return std::abs((p.x - a.x) * dy - (p.y - a.y) * dx) / std::hypot(dx, dy);
}

// A straight feature's steps curve only as the galvos' mapping bends a
// straight line: within a fraction of a step of the chord of the 2 in span
// around each point. And the polyline stands for the feature between its
// points: the steps of the tool point halfway between two neighbours lie
// within a fiftieth of a step of the segment joining them.
void ExpectStraight(const SimulatedHead& head, const std::vector<Step2>& points, const std::string& what) {
  constexpr std::size_t kSpan = 2;  // points either side, 0.5 in apart
  for (std::size_t i = kSpan; i + kSpan < points.size(); ++i)
    EXPECT_LT(OffLine(points[i], points[i - kSpan], points[i + kSpan]), 0.25) << what << " point " << i;
  for (std::size_t i = 1; i + 1 < points.size(); ++i) {
    const Vec3 half = 0.5 * (OnTool(head, points[i - 1]) + OnTool(head, points[i]));
    const GalvoSteps mid = head.StepsForPoint(half).value();
    EXPECT_LT(OffLine({mid.x, mid.y}, points[i - 1], points[i]), 0.02) << what << " after point " << i;
  }
}

class FeatureTruthTest : public ::testing::Test {
 protected:
  FeatureTruthTest() : head(DefaultScene()), truth(json::parse(head.TruthJson())) {}
  SimulatedHead head;
  json truth;
};

TEST_F(FeatureTruthTest, HoleCentreIsTheMiddleOfItsRim) {
  const json& holes = truth.at("holes");
  ASSERT_EQ(holes.size(), head.GetScene().holes.size());
  for (std::size_t i = 0; i < holes.size(); ++i) {
    const Hole& h = head.GetScene().holes[i];
    const json& j = holes[i];
    EXPECT_EQ(j.at("index"), i);
    EXPECT_EQ(j.at("centre"), json::array({h.centre.x, h.centre.y, h.centre.z}));
    EXPECT_EQ(j.at("diameter"), h.diameter);
    const GalvoSteps centre = head.StepsForPoint(h.centre).value();
    EXPECT_EQ(j.at("steps"), json::array({centre.x, centre.y}));
    const std::vector<Step2> rim = Points(j.at("outline_steps"));
    ASSERT_EQ(rim.size(), 64u);
    double sumX = 0, sumY = 0;
    for (std::size_t k = 0; k < rim.size(); ++k) {
      sumX += rim[k].x, sumY += rim[k].y;
      EXPECT_NEAR(Norm(OnTool(head, rim[k]) - h.centre), h.diameter / 2, 1e-6) << "hole " << i << " point " << k;
      // In order round the rim: neighbours a 64th of the circumference apart.
      const Vec3 next = OnTool(head, rim[(k + 1) % rim.size()]);
      EXPECT_NEAR(Norm(next - OnTool(head, rim[k])), h.diameter * std::sin(std::numbers::pi / 64), 1e-6) << k;
    }
    EXPECT_NEAR(sumX / 64, centre.x, 0.5) << "hole " << i;
    EXPECT_NEAR(sumY / 64, centre.y, 0.5) << "hole " << i;
  }
}

TEST_F(FeatureTruthTest, EdgeRunsAcrossItsSurfaceAndNoFurther) {
  const json& edges = truth.at("edges");
  ASSERT_EQ(edges.size(), 1u);
  EXPECT_EQ(edges[0].at("index"), 0);
  EXPECT_EQ(edges[0].at("point"), json::array({60.0, 10.0, 0.0}));
  EXPECT_EQ(edges[0].at("direction"), json::array({0.0, 1.0, 0.0}));
  const std::vector<Step2> steps = Points(edges[0].at("steps"));
  ASSERT_EQ(steps.size(), 121u);  // the plate is 60 in high: y = 0, 0.5, ... 60
  // The ends are on the plate's rim, where a beam may just miss it.
  const GalvoSteps bottom = head.StepsForPoint({60, 0, 0}).value(), top = head.StepsForPoint({60, 60, 0}).value();
  EXPECT_EQ(edges[0].at("steps").front(), json::array({bottom.x, bottom.y}));
  EXPECT_EQ(edges[0].at("steps").back(), json::array({top.x, top.y}));
  for (std::size_t k = 1; k + 1 < steps.size(); ++k) {
    const Vec3 p = OnTool(head, steps[k]);
    EXPECT_NEAR(p.x, 60, 1e-6) << k;
    EXPECT_NEAR(p.y, 0.5 * static_cast<double>(k), 1e-6) << k;
  }
  ExpectStraight(head, steps, "edge");
  // Each side of the line is what the edge says: the ply left of it.
  const Step2 mid = steps[60], dir{steps[61].x - steps[59].x, steps[61].y - steps[59].y};
  const double len = std::hypot(dir.x, dir.y);
  const Step2 left{mid.x - 20 * dir.y / len, mid.y + 20 * dir.x / len};
  const Step2 right{mid.x + 20 * dir.y / len, mid.y - 20 * dir.x / len};
  const double l = head.WhatStepsHit(left.x, left.y).reflectivity, r = head.WhatStepsHit(right.x, right.y).reflectivity;
  EXPECT_TRUE((l == 0.9 && r == 0.6) || (l == 0.6 && r == 0.9)) << l << " " << r;
}

TEST_F(FeatureTruthTest, PaintedLineIsToldEndToEnd) {
  const json& lines = truth.at("lines");
  ASSERT_EQ(lines.size(), 2u);  // the painted line and the scribe mark
  const json& j = lines[0];
  EXPECT_EQ(j.at("from"), json::array({30.0, 40.0, 0.0}));
  EXPECT_EQ(j.at("to"), json::array({70.0, 40.0, 0.0}));
  EXPECT_EQ(j.at("width"), 0.08);
  const std::vector<Step2> steps = Points(j.at("steps"));
  ASSERT_EQ(steps.size(), 81u);
  EXPECT_EQ(j.at("from_steps"), j.at("steps").front());
  EXPECT_EQ(j.at("to_steps"), j.at("steps").back());
  for (std::size_t k = 0; k < steps.size(); ++k) {
    const Vec3 p = OnTool(head, steps[k]);
    EXPECT_NEAR(p.x, 30 + 0.5 * static_cast<double>(k), 1e-6) << k;
    EXPECT_NEAR(p.y, 40, 1e-6) << k;
    EXPECT_EQ(head.WhatStepsHit(steps[k].x, steps[k].y).reflectivity, 0.05) << k;
  }
  ExpectStraight(head, steps, "line");
}

// Each corner is where the lines through its two sides cross: the sides'
// points near the corner, extended, meet at the corner's steps.
TEST_F(FeatureTruthTest, PatchCornersAreWhereItsSidesMeet) {
  const json& patches = truth.at("patches");
  ASSERT_EQ(patches.size(), 1u);
  const json& j = patches[0];
  const Patch& p = head.GetScene().patches[0];
  EXPECT_EQ(j.at("index"), 0);
  EXPECT_EQ(j.at("reflectivity"), 0.25);
  const std::vector<Step2> corners = Points(j.at("corner_steps"));
  ASSERT_EQ(corners.size(), 4u);
  ASSERT_EQ(j.at("edge_steps").size(), 4u);
  for (std::size_t k = 0; k < 4; ++k) {
    EXPECT_EQ(j.at("corners")[k], json::array({p.corners[k].x, p.corners[k].y, p.corners[k].z}));
    EXPECT_LT(Norm(OnTool(head, corners[k]) - p.corners[k]), 1e-6) << k;
    const std::vector<Step2> side = Points(j.at("edge_steps")[k]);
    const double length = Norm(p.corners[(k + 1) % 4] - p.corners[k]);
    EXPECT_EQ(side.size(), static_cast<std::size_t>(std::ceil(length / 0.5)) + 1) << "side " << k;
    ExpectStraight(head, side, "side " + std::to_string(k));
    // Side k comes into corner k + 1 and side k + 1 leaves it; their second
    // and third points from the corner give each line.
    const std::vector<Step2> next = Points(j.at("edge_steps")[(k + 1) % 4]);
    const Step2 a0 = side[side.size() - 3], a1 = side[side.size() - 2], b0 = next[2], b1 = next[1];
    const double d1x = a1.x - a0.x, d1y = a1.y - a0.y, d2x = b1.x - b0.x, d2y = b1.y - b0.y;
    const double t = ((b0.x - a0.x) * d2y - (b0.y - a0.y) * d2x) / (d1x * d2y - d1y * d2x);
    const Step2 meet{a0.x + t * d1x, a0.y + t * d1y};
    const Step2 corner = corners[(k + 1) % 4];
    EXPECT_NEAR(meet.x, corner.x, 0.1) << "corner " << (k + 1) % 4;
    EXPECT_NEAR(meet.y, corner.y, 0.1) << "corner " << (k + 1) % 4;
    EXPECT_EQ(j.at("edge_steps")[k].back(), j.at("corner_steps")[(k + 1) % 4]);
  }
  // Inside the corner is the patch, outside it the plate.
  const Step2 c = corners[0], in = corners[2];
  const double len = std::hypot(in.x - c.x, in.y - c.y);
  const Step2 inside{c.x + 20 * (in.x - c.x) / len, c.y + 20 * (in.y - c.y) / len};
  const Step2 outside{c.x - 20 * (in.x - c.x) / len, c.y - 20 * (in.y - c.y) / len};
  EXPECT_EQ(head.WhatStepsHit(inside.x, inside.y).reflectivity, 0.25);
  EXPECT_EQ(head.WhatStepsHit(outside.x, outside.y).reflectivity, 0.6);
}

// The default patch's corners stand clear of every other feature and target,
// so a raster around one sees that corner alone.
TEST_F(FeatureTruthTest, DefaultPatchCornersStandClearOfEverythingElse) {
  const Scene& s = head.GetScene();
  for (const Vec3& corner : s.patches[0].corners) {
    for (const Target& t : s.targets) EXPECT_GE(Norm(corner - t.centre), 8) << t.name;
    for (const Hole& h : s.holes) EXPECT_GE(Norm(corner - h.centre), 8);
    EXPECT_GE(std::abs(corner.x - 60), 8);  // the edge at x = 60
    const PaintedLine& l = s.lines[0];
    const double along = std::clamp(corner.x, l.from.x, l.to.x);
    EXPECT_GE(Norm(corner - Vec3{along, l.from.y, 0}), 8);
  }
}

TEST(FocusTruthTest, TellsTheLensWhereItIsNow) {
  testsupport::HeadRig rig([](Scene& s) { s.focus = {300, 100, 140}; });
  EXPECT_EQ(json::parse(rig.sim->TruthJson()).at("focus"),
            json::parse(R"({"travel_steps": 300, "best_position": 140, "position": 100})"));
  rig.head->focus().SetFocusDirection(true);
  for (int i = 0; i < 7; ++i) rig.head->focus().StepFocus();
  const int now = rig.sim->FocusPosition();
  ASSERT_NE(now, 100);
  EXPECT_EQ(json::parse(rig.sim->TruthJson()).at("focus").at("position"), now);
}

// A plate far wider than the field, its features running off it: the points
// the galvos cannot reach are null, the rest keep their place in the list.
TEST(FeatureTruthFieldTest, PointsOutsideTheFieldAreNull) {
  Scene scene = DefaultScene();
  scene.surfaces[0] = {"wide", {-2000, -2000, 0}, {4000, 0, 0}, {0, 4000, 0}, 0.6, 0};
  scene.edges = {{{47.5, 33, 0}, {1, 0, 0}, 0.9}};
  scene.lines = {{{40, 30, 0}, {600, 30, 0}, 0.1, 0.05}};
  scene.holes = {{{20, 15, 0}, 0.5}, {{900, 33, 0}, 0.5}};
  scene.patches = {{{Vec3{70, 10, 0}, Vec3{700, 10, 0}, Vec3{700, 20, 0}, Vec3{70, 20, 0}}, 0.25}};
  const SimulatedHead head(scene);
  const json truth = json::parse(head.TruthJson());

  // Reachable ones first, then nulls from the point the line leaves the field.
  auto expectLeavesOnce = [](const json& steps, const std::string& what) {
    const auto firstNull = std::find_if(steps.begin(), steps.end(), [](const json& s) { return s.is_null(); });
    ASSERT_NE(firstNull, steps.end()) << what;
    ASSERT_NE(firstNull, steps.begin()) << what;
    EXPECT_TRUE(std::all_of(firstNull, steps.end(), [](const json& s) { return s.is_null(); })) << what;
  };
  const json& line = truth.at("lines")[0];
  EXPECT_TRUE(line.at("from_steps").is_array());
  EXPECT_TRUE(line.at("to_steps").is_null());
  expectLeavesOnce(line.at("steps"), "line");
  const json& patch = truth.at("patches")[0];
  EXPECT_TRUE(patch.at("corner_steps")[0].is_array());
  EXPECT_TRUE(patch.at("corner_steps")[1].is_null());
  expectLeavesOnce(patch.at("edge_steps")[0], "patch side 0");

  // The edge crosses the whole field and runs off it both ways.
  const json& edge = truth.at("edges")[0].at("steps");
  EXPECT_EQ(edge.size(), 8001u);
  EXPECT_TRUE(edge.front().is_null());
  EXPECT_TRUE(edge.back().is_null());
  const auto reached = std::count_if(edge.begin(), edge.end(), [](const json& s) { return s.is_array(); });
  EXPECT_GT(reached, 100);
  const auto first = std::find_if(edge.begin(), edge.end(), [](const json& s) { return s.is_array(); });
  EXPECT_TRUE(std::all_of(first, first + reached, [](const json& s) { return s.is_array(); }));

  const json& far = truth.at("holes")[1];
  EXPECT_TRUE(far.at("steps").is_null());
  EXPECT_EQ(far.at("outline_steps").size(), 64u);
  EXPECT_TRUE(std::all_of(far.at("outline_steps").begin(), far.at("outline_steps").end(),
                          [](const json& s) { return s.is_null(); }));
  EXPECT_TRUE(truth.at("holes")[0].at("steps").is_array());
}

// An edge is on a surface only where its plane holds the edge's point.
TEST(FeatureTruthFieldTest, AnEdgeOffEverySurfaceHasNoPoints) {
  Scene scene = DefaultScene();
  scene.edges = {{{60, 10, 2}, {0, 1, 0}, 0.9}};
  EXPECT_EQ(json::parse(SimulatedHead(scene).TruthJson()).at("edges")[0].at("steps"), json::array());
}

}  // namespace
}  // namespace kpx::headsim
