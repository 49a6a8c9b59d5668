// The example scenes do what they are for: what the detector sees in them.
// The galvos follow at once and samples are not paced, so a walk is a plain
// sequence of samples.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <string_view>

#include "kpx/testsupport/head_rig.h"

namespace kpx::headsim {
namespace {
using testsupport::HeadRig;

constexpr double kCentre = 32768;

Scene Example(const char* file) {
  Scene s = LoadSceneFile(std::string(KPX_SCENES_DIR) + "/" + file);
  s.galvo.lagSamples = 0;
  s.detector.samplePeriodUs = 0;
  return s;
}

struct ExampleRig : HeadRig {
  explicit ExampleRig(const char* file) : HeadRig([file](Scene& s) { s = Example(file); }) { ReadyForTargets(); }

  std::size_t Index(std::string_view name) const {
    const std::vector<Target>& t = sim->GetScene().targets;
    for (std::size_t i = 0; i < t.size(); ++i)
      if (t[i].name == name) return i;
    ADD_FAILURE() << "no target " << name;
    return 0;
  }
  bool HitAt(GalvoSteps s) {
    return ports().MoveAndTestTarget(static_cast<uint16_t>(std::lround(s.x)), static_cast<uint16_t>(std::lround(s.y)));
  }
  // Hits along galvo x through `from`, `step` apart, `half` steps either way.
  int HitsAlongX(GalvoSteps from, int half, int step) {
    int hits = 0;
    for (int d = -half; d <= half; d += step) hits += HitAt({from.x + d, from.y});
    return hits;
  }
};

TEST(ExampleScenesTest, RingTargetsAreDarkInTheMiddleAndBrightOnTheRing) {
  ExampleRig rig("ring.json");
  const Scene& s = rig.sim->GetScene();
  for (std::size_t i = 0; i < s.targets.size(); ++i) {
    const Target& t = s.targets[i];
    EXPECT_GT(t.innerDiameter, 0) << t.name;
    EXPECT_FALSE(rig.HitAt(rig.sim->TargetCentreSteps(i).value())) << t.name;
    const Vec3 ring = t.centre + Vec3{(t.diameter + t.innerDiameter) / 4, 0, 0};
    EXPECT_TRUE(rig.HitAt(rig.sim->StepsForPoint(ring).value())) << t.name;
  }
}

TEST(ExampleScenesTest, BlindSpotGlaresAroundATargetAtTheGalvoCentre) {
  ExampleRig rig("blind_spot.json");
  const Scene& s = rig.sim->GetScene();
  const SceneHit centre = rig.sim->WhatStepsHit(kCentre, kCentre);
  ASSERT_EQ(centre.kind, SceneHit::kTarget);
  EXPECT_EQ(s.targets[centre.index].name, "CENTRE");

  // Normal incidence: the beam straight down onto the plate, close to the centre.
  const Vec3 below{s.projector.position.x, s.projector.position.y, 0};
  const GalvoSteps normal = rig.sim->StepsForPoint(below).value();
  EXPECT_LT(std::abs(normal.x - kCentre), 1000);
  EXPECT_LT(std::abs(normal.y - kCentre), 1000);
  EXPECT_EQ(rig.sim->WhatStepsHit(normal.x, normal.y).kind, SceneHit::kSurface);
  EXPECT_TRUE(rig.HitAt(normal));
  // 1.5 degrees off normal, away from the target: the plate's diffuse return only.
  const Vec3 away = Unit(below - s.targets[centre.index].centre);
  const double off = s.projector.position.z * std::tan(1.5 * std::numbers::pi / 180);
  EXPECT_FALSE(rig.HitAt(rig.sim->StepsForPoint(below + off * away).value()));
  // The glare is far wider than any target a scan accepts (700 steps).
  EXPECT_GT(rig.HitsAlongX(normal, 1500, 5) * 5, 1500);
}

TEST(ExampleScenesTest, ScanFaultsHaveATargetTooBigAndOneTooSmall) {
  ExampleRig rig("scan_faults.json");
  const GalvoSteps big = rig.sim->TargetCentreSteps(rig.Index("BIG")).value();
  EXPECT_TRUE(std::abs(big.x - kCentre) > 2000 || std::abs(big.y - kCentre) > 2000);
  EXPECT_GT(rig.HitsAlongX(big, 1000, 1), 700);
  const GalvoSteps tiny = rig.sim->TargetCentreSteps(rig.Index("TINY")).value();
  const int seen = rig.HitsAlongX(tiny, 30, 1);
  EXPECT_GT(seen, 0);
  EXPECT_LT(seen, 7);
}

}  // namespace
}  // namespace kpx::headsim
