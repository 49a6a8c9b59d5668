// The closed-form partial derivatives of the aim residuals against central
// finite differences, for the full model and the simplified one, at poses
// and angles across the field.
#include <gtest/gtest.h>

#include <cmath>

#include "kpx/alignment/fit_model.h"
#include "kpx/projection/aim.h"
#include "synthetic_targets.h"

namespace kpx::alignment {
namespace {

using projection::ProjectorVector;
using projection::Vec3;

// Returns a reference into the caller's vector, so that the test can shift one parameter by its
// fit index. An index without a case of its own ends up at fz, so a parameter added to the fit
// needs its own case here, or the test would shift the wrong field.
double& Parameter(ProjectorVector& v, int p) {
  switch (p) {
    case kFitOmega: return v.omega;
    case kFitPhi: return v.phi;
    case kFitKappa: return v.kappa;
    case kFitX: return v.X;
    case kFitY: return v.Y;
    case kFitZ: return v.Z;
    case kFitAlpha: return v.alpha;
    case kFitBeta: return v.beta;
    case kFitGamma: return v.gamma;
    case kFitEpsilon: return v.epsilon;
    case kFitRho: return v.rho;
    case kFitFy: return v.fy;
    default: return v.fz;
  }
}

struct Case {
  const char* what;
  ProjectorVector vector;
  Vec3 point;
  double xAngle, yAngle;
  bool simplified;
};

// Replaces the orientation alone; position and tilts stay those of the synthetic truth.
ProjectorVector Turned(double omega, double phi, double kappa) {
  ProjectorVector v = testing::SyntheticTruth();
  v.omega = omega, v.phi = phi, v.kappa = kappa;
  return v;
}

TEST(FitModelTest, PartialDerivativesMatchFiniteDifferences) {
  const projection::MirrorGeometry full = projection::SetupMirrorGeometry(config::SystemType::KPX1, 1);
  const Case cases[] = {
      {"near the field centre", testing::SyntheticTruth(), {20, 12, 0}, 0.02, -0.01, false},
      {"corner of the field", testing::SyntheticTruth(), {-25, 60, 3}, -0.35, 0.42, false},
      {"large angles", Turned(0.9, -0.7, 1.1), {10, -40, 2}, 0.25, -0.3, false},
      {"simplified model", Turned(0.2, 0.1, -0.5), {35, 5, 1}, -0.2, 0.15, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Vector and geometry have to be simplified together, and before the shifts below: the
    // differences are then taken around the simplified pose, and a shifted parameter is not reset
    // again.
    const ProjectorVector v = c.simplified ? SimplifiedVector(c.vector) : c.vector;
    const projection::MirrorGeometry g = c.simplified ? SimplifiedGeometry(full) : full;
    const TargetResiduals at = ResidualModel(v, g).At(c.point, c.xAngle, c.yAngle);
    for (int p = 0; p < kFitParameterCount; ++p) {
      SCOPED_TRACE(p);
      // Lengths get a step of 1e-4 and angles 1e-7. The choice relies on X, Y and Z being
      // consecutive indices and on fy and fz being last. Smaller steps would drown in rounding: an
      // error near 1e-14 in a residual of about 100, divided by 2e-7, already gives some 5e-8 in
      // the slope.
      const double h = (p >= kFitX && p <= kFitZ) || p >= kFitFy ? 1e-4 : 1e-7;
      ProjectorVector plus = v, minus = v;
      Parameter(plus, p) += h;
      Parameter(minus, p) -= h;
      const TargetResiduals up = ResidualModel(plus, g).At(c.point, c.xAngle, c.yAngle);
      const TargetResiduals down = ResidualModel(minus, g).At(c.point, c.xAngle, c.yAngle);
      const double d1 = (up.f1 - down.f1) / (2 * h), d2 = (up.f2 - down.f2) / (2 * h);
      // The bound is absolute for small slopes and relative for large ones: 1e-6 at a slope of 0,
      // about 1e-4 at a slope of 100.
      EXPECT_NEAR(at.d1[static_cast<size_t>(p)], d1, 1e-6 * (1 + std::fabs(d1)));
      EXPECT_NEAR(at.d2[static_cast<size_t>(p)], d2, 1e-6 * (1 + std::fabs(d2)));
    }
  }
}

TEST(FitModelTest, ResidualsAreTheModelsAndTheSimplifiedOnesTheTextsFormulas) {
  const ProjectorVector v = Turned(0.1, -0.2, 0.3);
  const projection::MirrorGeometry g = projection::SetupMirrorGeometry(config::SystemType::KPX1, 1);
  const Vec3 p{14, -3, 2};
  // At takes the point in the targets' frame and transforms it itself, while CalcAimResiduals
  // expects projector coordinates, so the point is converted here first.
  const Vec3 uvw = projection::ToProjectorFrame(projection::CalcRotationMatrix(v), v, p);
  const projection::AimResiduals model = projection::CalcAimResiduals(0.1, -0.2, uvw.x, uvw.y, uvw.z, v, g);
  const TargetResiduals r = ResidualModel(v, g).At(p, 0.1, -0.2);
  EXPECT_DOUBLE_EQ(r.f1, model.f1);
  EXPECT_DOUBLE_EQ(r.f2, model.f2);

  // F1 = cos mx (sin my w + cos my v), F2 = cos my sin mx S - cos my cos mx u - sin mx w.
  const double mx = 0.1, my = -0.2, s = g.spacing;
  // The simplification leaves position and orientation alone, so the uvw computed from v can be
  // used again in the formulas below.
  const TargetResiduals simple = ResidualModel(SimplifiedVector(v), SimplifiedGeometry(g)).At(p, mx, my);
  EXPECT_NEAR(simple.f1, std::cos(mx) * (std::sin(my) * uvw.z + std::cos(my) * uvw.y), 1e-12);
  EXPECT_NEAR(simple.f2,
              std::cos(my) * std::sin(mx) * s - std::cos(my) * std::cos(mx) * uvw.x - std::sin(mx) * uvw.z,
              1e-12);
}

}  // namespace
}  // namespace kpx::alignment
