/*
 * Follows a tool point to its pair of mirror angles: closed-form start angles, the iteration that
 * corrects them, and the fallback when it does not converge. CalcAimAngles joins these steps for
 * one point, and the list functions must give the same angles for many points at once. Several
 * comparisons are therefore exact, with no tolerance, and a change in the order of arithmetic in
 * one path alone can break them.
 */
#include "kpx/projection/aim.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "aim_list.h"
#include "model_helpers.h"

namespace kpx::projection {
namespace {

using config::SystemType;

// The second argument is the unit setting: 1 for lengths in inches, 0 for millimetres, as the
// metric test at the end uses it.
MirrorGeometry Kpx1() { return SetupMirrorGeometry(SystemType::KPX1, 1); }

// All the small parameters are non-zero, so the start angles are not yet the answer and the
// iteration has work to do.
ProjectorVector TypicalVector() {
  ProjectorVector v;
  v.Z = 180;
  v.epsilon = 0.01;
  v.gamma = -0.01;
  v.rho = 0.01;
  v.fy = 0.05;
  v.fz = -0.05;
  v.alpha = 0.01;
  v.beta = -0.01;
  return v;
}

TEST(StartAngles, SolveTheIdealGeometryOnTheFirstCorrection) {
  std::mt19937_64 rng(1);
  const MirrorGeometry ideal{0.73, 0.0, 0.0};
  for (int i = 0; i < 300; ++i) {
    ProjectorVector v = testing::RandomVector(rng);
    // The start formula for x uses the cosine of a y already divided by 1 + alpha, so it is exact
    // only for alpha = 0. beta merely divides the finished x and does no harm.
    v.alpha = v.epsilon = v.gamma = v.rho = v.fy = v.fz = 0;  // beta may stay
    const RotationMatrix m = CalcRotationMatrix(v);
    // Spreads the 300 points over a grid of 20 by 15 around the head: x offsets from -90 to 81, y
    // offsets from -84 to 84.
    const Vec3 point{v.X + (i % 20 - 10) * 9.0, v.Y + (i / 20 - 7) * 12.0, 0.0};
    const AnglePair start = CalcStartAngles(m, v, ideal.spacing, point);
    const Vec3 f = ToProjectorFrame(m, v, point);
    const AimResult r = IterateAimAngles(start.x, start.y, f.x, f.y, f.z, v, ideal);
    // The correction that confirms the start angles is itself counted, so an exact start gives 1,
    // not 0.
    ASSERT_EQ(r.corrections, 1) << i;
    ASSERT_TRUE(r.converged);
    ASSERT_NEAR(r.x, start.x, 1e-12);
    ASSERT_NEAR(r.y, start.y, 1e-12);
  }
}

TEST(StartAngles, ScaleErrorsDivideTheIdealAngles) {
  ProjectorVector v;
  v.alpha = 0.02;
  v.beta = -0.01;
  // Here y = -0.26060 / 1.02 = -0.25549. Its cosine, 0.96754, gives x = atan(29.026 / 150.706) /
  // 0.99, about 0.1922.
  const AnglePair a = StartAngles({30, -40, -150}, v, 0.73);
  EXPECT_DOUBLE_EQ(a.y, -std::atan(-40.0 / -150.0) / 1.02);
  const double c = std::cos(a.y);
  EXPECT_DOUBLE_EQ(a.x, std::atan(c * 30 / (c * 0.73 + 150)) / 0.99);
}

// x and y are the start angles, u and v the target in the projector frame; w is -150 in each case.
struct IterationCase {
  const char* name;
  double x, y, u, v;
  int corrections;
  bool converged;
};

class CorrectionLimit : public ::testing::TestWithParam<IterationCase> {};

// Far-off start angles make the iteration wander before it settles.
TEST_P(CorrectionLimit, OnlyConvergenceBeforeTheFifteenthCorrectionCounts) {
  const IterationCase& c = GetParam();
  const ProjectorVector v = TypicalVector();
  const AimResult r = IterateAimAngles(c.x, c.y, c.u, c.v, -150, v, Kpx1());
  EXPECT_EQ(r.corrections, c.corrections);
  EXPECT_EQ(r.converged, c.converged);
}

// The start values carry full double precision because the number of corrections depends on them;
// rounded ones may settle earlier or later and miss the limit these cases sit on.
INSTANTIATE_TEST_SUITE_P(
    Aim, CorrectionLimit,
    ::testing::Values(IterationCase{"FourteenCorrections", 1.1326757263252478, 1.1025623064588466,
                                    90.855515855946777, 48.189250893848396, 14, true},
                      IterationCase{"FifteenthMeetsTolerance", 0.92054539068275787,
                                    0.68471111951139418, -52.360561767058741,
                                    -81.274280513057874, 15, false},
                      IterationCase{"NeverSettles", 0.90705551948158369, -0.35166720940730656,
                                    -74.518531484610406, -97.238184082457721, 15, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Aim, FifteenthCorrectionThatMeetsToleranceStillReportsFailure) {
  const ProjectorVector v = TypicalVector();
  const AimResult r = IterateAimAngles(0.92054539068275787, 0.68471111951139418,
                                       -52.360561767058741, -81.274280513057874, -150, v, Kpx1());
  // The last iterate solves the residuals: the iteration did settle, at the 15th.
  const AimResiduals at = CalcAimResiduals(r.x, r.y, -52.360561767058741, -81.274280513057874,
                                           -150, v, Kpx1());
  EXPECT_NEAR(at.f1, 0, 1e-8);
  EXPECT_NEAR(at.f2, 0, 1e-8);
  EXPECT_FALSE(r.converged);
}

// A point level with the head, far to the side: no aim converges there.
constexpr Vec3 kUnreachable{128.24718107888123, -2.3010677838959168, 179.93532330388109};

TEST(Aim, FailedPointFallsBackToTheStartAngles) {
  const ProjectorVector v = TypicalVector();
  const RotationMatrix m = CalcRotationMatrix(v);
  const AimResult r = CalcAimAngles(m, v, kUnreachable, Kpx1());
  const AnglePair start = CalcStartAngles(m, v, Kpx1().spacing, kUnreachable);
  EXPECT_FALSE(r.converged);
  // Exact equality, since the caller must get the start angles themselves and not a value near
  // them.
  EXPECT_EQ(r.x, start.x);
  EXPECT_EQ(r.y, start.y);
  const Vec3 f = ToProjectorFrame(m, v, kUnreachable);
  const AimResult last = IterateAimAngles(start.x, start.y, f.x, f.y, f.z, v, Kpx1());
  EXPECT_NE(last.x, start.x) << "the last iterate is not what the caller gets";
}

// The list aims several points at a time (two or four per register); each
// must come out as the one-point aim gives it, bit for bit, converged or not.
class AimListWidths : public ::testing::TestWithParam<int> {};

TEST_P(AimListWidths, EveryRecordGetsTheOnePointAim) {
  const bool wide = GetParam() == 4;
  if (wide && !detail::HasAvx2()) GTEST_SKIP() << "no AVX2 on this processor";
  const ProjectorVector v = TypicalVector();
  const MirrorGeometry g = Kpx1();
  const RotationMatrix m = CalcRotationMatrix(v);
  std::vector<PointRecord> points;
  // 103 leaves a remainder at both widths: 51 pairs and one point, or 25 fours and three points.
  for (int i = 0; i < 103; ++i) {
    PointRecord p;
    p.x = v.X + (i % 11 - 5) * 15.0;
    p.y = v.Y + (i / 11 - 5) * 15.0;
    p.z = (i % 3) * 4.0;
    points.push_back(p);
  }
  // Taken four at a time, 4 and 44 fall in lane 0, 9 and 41 in lane 1, 10, 42 and 102 in lane 2
  // and 43 in lane 3. Taken in pairs, 42 and 43 fail together, and 102 lies in the remainder at
  // either width.
  for (int i : {4, 9, 10, 41, 42, 43, 44, 102}) {  // failures alone, paired, in every lane
    points[i].x = kUnreachable.x;
    points[i].y = kUnreachable.y;
    points[i].z = kUnreachable.z;
  }
  const detail::AimModel model(v, g);
  const Vec3 origin{v.X, v.Y, v.Z};
  // The list functions write the angles into the records and return how many points failed to
  // converge.
  const int failed =
      wide ? detail::AimPointsAvx2(model, m, origin, points.data(), 103)
           : detail::AimPointsBaseline(model, m, origin, points.data(), 103);
  int expectedFailures = 0;
  for (const PointRecord& p : points) {
    const AimResult r = CalcAimAngles(m, v, {p.x, p.y, p.z}, g);
    ASSERT_EQ(p.xAngle, r.x);
    ASSERT_EQ(p.yAngle, r.y);
    expectedFailures += r.converged ? 0 : 1;
  }
  EXPECT_EQ(failed, expectedFailures);
  // Eight indices were made unreachable, so this also shows that the other 95 points converge.
  // Without it, both paths could fail on more points and still agree.
  EXPECT_EQ(failed, 8);
}

INSTANTIATE_TEST_SUITE_P(AimList, AimListWidths, ::testing::Values(2, 4));

TEST(AimList, UsesTheActiveRotationWithTheGivenVector) {
  ActiveAlignment active;
  ProjectorVector turned = TypicalVector();
  // The installed rotation is turned by kappa 0.3 while the vector passed in has kappa 0. A list
  // that worked out its own rotation from that vector would give other angles.
  turned.kappa = 0.3;
  active.Install(turned);
  const ProjectorVector v = TypicalVector();  // kappa 0
  PointRecord p;
  p.x = 40;
  p.y = 10;
  CalcAimAngleList(active, ModelSettings{}, v, &p, 1);
  const AimResult r = CalcAimAngles(active.rotation, v, {40, 10, 0}, Kpx1());
  EXPECT_EQ(p.xAngle, r.x);
  EXPECT_EQ(p.yAngle, r.y);
}

TEST(FramePoints, AreTheProjectorFrameCoordinates) {
  ProjectorVector v;
  v.Z = 180;
  PointRecord p;
  p.x = 3;
  p.y = 4;
  CalcFramePoints(CalcRotationMatrix(v), v, &p, 1);
  EXPECT_EQ(p.u, 3);
  EXPECT_EQ(p.v, 4);
  EXPECT_EQ(p.w, -180) << "a head 180 above the tool sees it at w = -180";
}

// Millimetres with Uom 0 describe the same scene as inches: every length,
// the geometry's included, scales by 25.4 and no angle changes.
TEST(AimUnits, MetricSceneAimsLikeTheInchScene) {
  for (SystemType type : {SystemType::KPX1, SystemType::KPX2, SystemType::KPX5}) {
    ProjectorVector inch = TypicalVector();
    inch.X = 5;
    ProjectorVector mm = inch;
    // Only lengths are scaled. The remaining small parameters are angles or ratios and must stay
    // as they are, or the two scenes would differ.
    mm.X *= 25.4;
    mm.Y *= 25.4;
    mm.Z *= 25.4;
    mm.fy *= 25.4;
    mm.fz *= 25.4;
    for (double px = -60; px <= 60; px += 30) {
      const Vec3 p{px, 0.5 * px + 7, 3};
      const AimResult a = CalcAimAngles(CalcRotationMatrix(inch), inch, p,
                                        SetupMirrorGeometry(type, 1));
      const AimResult b = CalcAimAngles(CalcRotationMatrix(mm), mm, 25.4 * p,
                                        SetupMirrorGeometry(type, 0));
      ASSERT_TRUE(a.converged && b.converged);
      EXPECT_NEAR(a.x, b.x, 1e-12);
      EXPECT_NEAR(a.y, b.y, 1e-12);
    }
  }
}

}  // namespace
}  // namespace kpx::projection
