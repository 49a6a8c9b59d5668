// The projector model against the simulated head's own optics: the head
// traces the beam by exact reflection (normalised beam and mirror normals,
// true face intersections), independently of this model. The model's aim of
// the point the head's beam hits must give back the head's galvo pair, up to
// the model's first-order approximation of the small parameters.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "kpx/config/linearity.h"
#include "kpx/headsim/optics.h"
#include "kpx/projection/aim.h"
#include "model_helpers.h"

namespace kpx::projection {
namespace {

headsim::ProjectorTruth TruthOf(const ProjectorVector& v, const MirrorGeometry& g) {
  headsim::ProjectorTruth t;
  t.position = {v.X, v.Y, v.Z};
  t.omega = v.omega;
  t.phi = v.phi;
  t.kappa = v.kappa;
  t.alpha = v.alpha;
  t.beta = v.beta;
  t.epsilon = v.epsilon;
  t.gamma = v.gamma;
  t.rho = v.rho;
  t.fy = v.fy;
  t.fz = v.fz;
  t.mirrorSpacing = g.spacing;
  t.mirrorOffset1 = g.offset1;
  t.mirrorOffset2 = g.offset2;
  return t;
}

struct Worst {
  double angle = 0;  // rad
};

// Aims the tool-plane hit of every pair of a step grid back to angles.
Worst AimBackOverField(const ProjectorVector& v, const MirrorGeometry& g) {
  const headsim::Optics optics(TruthOf(v, g), headsim::GalvoTruth{});
  config::LinearityTables tables;  // the head has no linearity error here
  config::FillIdentityTable(tables.x);
  config::FillIdentityTable(tables.y);
  const RotationMatrix m = CalcRotationMatrix(v);
  Worst worst;
  for (int sx = 9000; sx <= 56000; sx += 4700)
    for (int sy = 9000; sy <= 56000; sy += 4700) {
      const headsim::Ray beam = optics.BeamForSteps(sx, sy);
      const double t = -beam.origin.z / beam.direction.z;  // the tool plane z = 0
      const headsim::Vec3 hit = beam.origin + t * beam.direction;
      const AimResult aim = CalcAimAngles(m, v, {hit.x, hit.y, hit.z}, g);
      EXPECT_TRUE(aim.converged);
      const config::GalvoAngles pair = config::GalvoStepsToAngles(
          tables, static_cast<uint16_t>(sx), static_cast<uint16_t>(sy));
      const double d = std::max(std::fabs(aim.x - pair.x), std::fabs(aim.y - pair.y));
      worst.angle = std::max(worst.angle, d);
    }
  return worst;
}

TEST(HeadCrossCheck, IdealHeadIsAimedBackExactly) {
  std::mt19937_64 rng(21);
  for (int i = 0; i < 10; ++i) {
    ProjectorVector v = testing::RandomVector(rng);
    v.epsilon = v.gamma = v.rho = v.fy = v.fz = 0;  // pose and scale errors only
    const Worst w = AimBackOverField(v, MirrorGeometry{0.73, 0.0, 0.0});
    EXPECT_LT(w.angle, 1e-10) << i;
  }
}

// Within the ranges alignments produce (|epsilon|, |gamma|, |rho| <= 0.01,
// |fy|, |fz| <= 0.05 in, the table's mirror offsets) the model's products of
// two small parameters come to about 0.02 in at 150 in; 0.03 in at 150 in
// (0.0002 rad) bounds them, while one first-order term wrong is ~0.01 rad.
TEST(HeadCrossCheck, RandomVectorsAreAimedBackWithinTheFirstOrderError) {
  std::mt19937_64 rng(22);
  for (config::SystemType type :
       {config::SystemType::KPX1, config::SystemType::KPX2, config::SystemType::KPX4}) {
    for (int i = 0; i < 20; ++i) {
      const ProjectorVector v = testing::RandomVector(rng);
      const Worst w = AimBackOverField(v, SetupMirrorGeometry(type, 1));
      EXPECT_LT(w.angle, 0.03 / 150) << i;
    }
  }
}

}  // namespace
}  // namespace kpx::projection
