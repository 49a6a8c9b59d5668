/*
 * Checks the two aim residuals F1 and F2, which are zero when an angle pair aims at a point, and
 * their four derivatives. The values are held against a second evaluation of the same model, the
 * derivatives against difference quotients, and the zero line against the ray that ExitRay traces.
 * The two descriptions coincide when one small parameter is set and part by a small, bounded
 * amount when several are, so the later tests fix both the agreement and its limit. Points are
 * given in the projector frame, where the head looks along negative w.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "kpx/projection/aim.h"
#include "aim_model.h"
#include "model_helpers.h"

namespace kpx::projection {
namespace {

using config::SystemType;
using testing::LiteralAimResiduals;
using testing::RandomVector;

// GoogleTest makes a new fixture object for each test, so every test starts again at seed 42
// whatever ran before it. Within a test the draws follow one another, and an added draw changes
// all the values after it.
class AimResidualsTest : public ::testing::Test {
 protected:
  std::mt19937_64 rng{42};
  double In(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); }
};

TEST(HalfAngleSinCos, AgreesWithTheLibraryToTheLastBits) {
  // The step does not divide 0.7 evenly, so x passes close to zero without landing on it.
  for (double x = -0.7; x <= 0.7; x += 0.000123) {
    double s, c;
    detail::HalfAngleSinCos(x, &s, &c);
    // The sine bound is relative: at x near -7e-6 it allows only about 2e-21, which an absolute
    // bound would miss. The 1e-300 keeps the bound above zero should the sine vanish. The cosine
    // stays above 0.76 over this range, so an absolute bound does for it.
    ASSERT_NEAR(s, std::sin(x), 2.5e-16 * std::fabs(std::sin(x)) + 1e-300) << x;
    ASSERT_NEAR(c, std::cos(x), 2.5e-16) << x;
  }
}

TEST_F(AimResidualsTest, MatchTheModelTermForTerm) {
  for (SystemType type : {SystemType::KPX1, SystemType::KPX2, SystemType::KPX4}) {
    const MirrorGeometry g = SetupMirrorGeometry(type, 1);
    for (int i = 0; i < 2000; ++i) {
      const ProjectorVector p = RandomVector(rng);
      // Angles also beyond the half-angle series range, where the library is used.
      const double X = In(-1.4, 1.4), Y = In(-1.4, 1.4);
      const double u = In(-150, 150), v = In(-150, 150), w = In(-250, -20);
      const AimResiduals r = CalcAimResiduals(X, Y, u, v, w, p, g);
      const testing::LiteralResiduals l = LiteralAimResiduals(X, Y, u, v, w, p, g);
      ASSERT_NEAR(r.f1, l.f1, 1e-11) << i;
      ASSERT_NEAR(r.f2, l.f2, 1e-11) << i;
    }
  }
}

TEST_F(AimResidualsTest, DerivativesAreThoseOfTheResiduals) {
  const MirrorGeometry g = SetupMirrorGeometry(SystemType::KPX1, 1);
  // For central differences the cut-off error shrinks with h squared while rounding grows with 1 /
  // h. With coordinates up to 250 both stay well under the 1e-5 allowed at this step.
  const double h = 1e-6;
  for (int i = 0; i < 500; ++i) {
    ProjectorVector p = RandomVector(rng);
    p.alpha = In(-0.1, 0.1);  // large scale errors show a missing (1 + alpha) factor
    p.beta = In(-0.1, 0.1);
    const double X = In(-0.6, 0.6), Y = In(-0.6, 0.6);
    const double u = In(-100, 100), v = In(-100, 100), w = In(-250, -50);
    const AimResiduals r = CalcAimResiduals(X, Y, u, v, w, p, g);
    const AimResiduals xp = CalcAimResiduals(X + h, Y, u, v, w, p, g);
    const AimResiduals xm = CalcAimResiduals(X - h, Y, u, v, w, p, g);
    const AimResiduals yp = CalcAimResiduals(X, Y + h, u, v, w, p, g);
    const AimResiduals ym = CalcAimResiduals(X, Y - h, u, v, w, p, g);
    ASSERT_NEAR(r.dF1dX, (xp.f1 - xm.f1) / (2 * h), 1e-5) << i;
    ASSERT_NEAR(r.dF1dY, (yp.f1 - ym.f1) / (2 * h), 1e-5) << i;
    ASSERT_NEAR(r.dF2dX, (xp.f2 - xm.f2) / (2 * h), 1e-5) << i;
    ASSERT_NEAR(r.dF2dY, (yp.f2 - ym.f2) / (2 * h), 1e-5) << i;
  }
}

// With the KPX1 mirror offsets and no beam errors, the centre pair aims at
// the vertical line u = -2 e1 sin 45, v = -sqrt2 e2 (cos 8.5 - sin 8.5).
TEST_F(AimResidualsTest, CentrePairAimsAtTheOffsetVerticalLine) {
  const MirrorGeometry g = SetupMirrorGeometry(SystemType::KPX1, 1);
  ProjectorVector p;
  // Scale errors multiply the angles, so they must not move the centre pair: zero times any factor
  // is still zero.
  p.alpha = 0.004;
  p.beta = -0.003;
  for (double w : {-20.0, -150.0, -400.0}) {
    // With e1 = e2 = 0.0452756 the formulas above give u = -1.414214 * 0.0452756 = -0.0640294 and
    // v = -1.189646 * 0.0452756 = -0.0538619. The line is vertical, so the same u and v hold at
    // all three depths.
    const AimResiduals r = CalcAimResiduals(0, 0, -0.0640294, -0.0538619, w, p, g);
    EXPECT_NEAR(r.f1, 0, 1e-7) << w;
    EXPECT_NEAR(r.f2, 0, 1e-7) << w;
  }
  const Ray ray = ExitRay(0, 0, p, g);
  EXPECT_NEAR(ray.origin.x, -0.0640294, 1e-7);
  EXPECT_NEAR(ray.origin.y, -0.0538619, 1e-7);
  EXPECT_NEAR(ray.direction.x, 0, 1e-15);
  EXPECT_NEAR(ray.direction.y, 0, 1e-15);
  EXPECT_NEAR(ray.direction.z, -1, 1e-15);
  // The way back: from a point on that line the full aim has to find the zero pair again. p keeps
  // its default position and the matrix its default value, so the point is meant in the projector
  // frame.
  const AimResult aim = CalcAimAngles(RotationMatrix{}, p, {-0.0640294, -0.0538619, -150}, g);
  EXPECT_TRUE(aim.converged);
  EXPECT_NEAR(aim.x, 0, 1e-9);
  EXPECT_NEAR(aim.y, 0, 1e-9);
}

// The aim line of an angle pair (where F1 = F2 = 0) against the exit ray the
// two-mirror geometry traces for the same pair.
double LargestResidualAlongRay(const Ray& ray, double X, double Y, const ProjectorVector& p,
                               const MirrorGeometry& g) {
  // Takes eleven points from t = 20 to 250. Residuals that vanish at one point only show that the
  // ray crosses the aim line; vanishing along the whole stretch shows that the two coincide.
  double worst = 0;
  for (double t = 20; t <= 250; t += 23) {
    const Vec3 q = ray.origin + t * ray.direction;
    const AimResiduals r = CalcAimResiduals(X, Y, q.x, q.y, q.z, p, g);
    worst = std::max({worst, std::fabs(r.f1), std::fabs(r.f2)});
  }
  return worst;
}

struct SingleParameter {
  const char* name;
  double ProjectorVector::*field;  // nullptr: the mirror 1 offset
  double value;
};

class AimLineMatchesExitRay : public ::testing::TestWithParam<SingleParameter> {};

TEST_P(AimLineMatchesExitRay, WhenOneSmallParameterIsSet) {
  const SingleParameter& c = GetParam();
  // Bare geometry with both offsets zero, so that the parameter of the case is the only small one.
  // SetupMirrorGeometry would bring the KPX1 offsets in.
  MirrorGeometry g{0.73, 0.0, 0.0};
  ProjectorVector p;
  // The scale errors are set in every case and do not count as the one parameter; the lines must
  // coincide in spite of them.
  p.alpha = 0.005;
  p.beta = -0.004;
  if (c.field != nullptr) p.*c.field = c.value;
  else g.offset1 = c.value;
  // Seeded inside the test, so each parameter is tried on the same 50 angle pairs.
  std::mt19937_64 rng(9);
  std::uniform_real_distribution<double> angle(-0.5, 0.5);
  for (int i = 0; i < 50; ++i) {
    const double X = angle(rng), Y = angle(rng);
    const Ray ray = ExitRay(X, Y, p, g);
    // One parameter alone makes no product of two: the lines coincide.
    EXPECT_LT(LargestResidualAlongRay(ray, X, Y, p, g), 1e-9)
        << c.name << " " << X << " " << Y;
  }
}

INSTANTIATE_TEST_SUITE_P(
    AimResiduals, AimLineMatchesExitRay,
    ::testing::Values(SingleParameter{"epsilon", &ProjectorVector::epsilon, 0.01},
                      SingleParameter{"gamma", &ProjectorVector::gamma, -0.01},
                      SingleParameter{"rho", &ProjectorVector::rho, 0.01},
                      SingleParameter{"fy", &ProjectorVector::fy, 0.05},
                      SingleParameter{"fz", &ProjectorVector::fz, -0.05},
                      SingleParameter{"e1", nullptr, 0.0452756}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AimResidualsTest, SeveralParametersDifferOnlyInSecondOrder) {
  const MirrorGeometry g = SetupMirrorGeometry(SystemType::KPX1, 1);
  ProjectorVector p;
  p.epsilon = 0.01;
  p.gamma = -0.01;
  p.rho = 0.01;
  p.fy = 0.05;
  p.fz = -0.05;
  double worst = 0;
  for (double X = -0.5; X <= 0.5; X += 0.1)
    for (double Y = -0.5; Y <= 0.5; Y += 0.1) {
      const Ray ray = ExitRay(X, Y, p, g);
      // Aims at the point 150 along the true ray, starting from the very angles that made the ray.
      // Whatever the iteration moves away from X and Y is the difference between the two models.
      const AimResult aim =
          IterateAimAngles(X, Y, ray.origin.x + 150 * ray.direction.x,
                           ray.origin.y + 150 * ray.direction.y,
                           ray.origin.z + 150 * ray.direction.z, p, g);
      worst = std::max({worst, std::fabs(aim.x - X), std::fabs(aim.y - Y)});
    }
  // About 0.02 in at 150 in: angles within 0.0002 rad, but not zero.
  EXPECT_LT(worst, 2e-4);
  // The lower bound is deliberate: a difference of zero would mean that the aim model had taken up
  // the products of small parameters, which changes the angles it gives.
  EXPECT_GT(worst, 1e-7);
}

// Without rho the aim line runs parallel to the exit ray: the linear part of
// F1 and F2 in (u, v, w) vanishes along the ray direction.
TEST_F(AimResidualsTest, WithoutRhoTheAimLineIsParallelToTheRay) {
  const MirrorGeometry g = SetupMirrorGeometry(SystemType::KPX1, 1);
  for (int i = 0; i < 100; ++i) {
    ProjectorVector p = RandomVector(rng);
    p.rho = 0;
    const double X = In(-0.5, 0.5), Y = In(-0.5, 0.5);
    const Ray ray = ExitRay(X, Y, p, g);
    // The point a need not lie on the ray. Equal residuals at a and at b, 100 further along the
    // ray direction, already show that moving that way changes nothing.
    const Vec3 a{0, 0, -100};
    const Vec3 b = a + 100.0 * ray.direction;
    const AimResiduals ra = CalcAimResiduals(X, Y, a.x, a.y, a.z, p, g);
    const AimResiduals rb = CalcAimResiduals(X, Y, b.x, b.y, b.z, p, g);
    ASSERT_NEAR(ra.f1, rb.f1, 1e-11);
    ASSERT_NEAR(ra.f2, rb.f2, 1e-11);
  }
}

}  // namespace
}  // namespace kpx::projection
