/*
 * Computes, for one target, the two aim residuals and how they change with the pose, the tilts and
 * the optical constants. ResidualModel prepares the rotation matrix and its partials for one
 * vector; At then applies the chain rule, with CalcFrameGradients giving the change with the point
 * in the projector frame and the partials giving how that point moves. The formulas must stay in
 * step with CalcAimResiduals and CalcRotationMatrix, or the derivatives no longer belong to the
 * residuals.
 */
#include "kpx/alignment/fit_model.h"

#include <cmath>

#include "kpx/projection/aim.h"

namespace kpx::alignment {
namespace {

using projection::Vec3;

constexpr double kSin17 = 0.29237170472273677;
constexpr double kCos17 = 0.9563047559630354;

Vec3 Column(const projection::RotationMatrix& r, int c) { return {r.m[0][c], r.m[1][c], r.m[2][c]}; }

}  // namespace

FrameGradients CalcFrameGradients(const projection::ProjectorVector& v, double xAngle, double yAngle) {
  // F1 = A C + B tilt + ..., F2 = u U - P w + ... with A = v cy + w sy,
  // B = v sy - w cy + S (the terms of the model gathered as the aim does).
  const double tx = (1.0 + v.beta) * xAngle, ty = (1.0 + v.alpha) * yAngle;
  const double sx = std::sin(tx), cx = std::cos(tx), sy = std::sin(ty), cy = std::cos(ty);
  const double k1 = v.gamma * kSin17 + v.epsilon * kCos17;
  const double k2 = v.gamma * kCos17 - v.epsilon * kSin17;
  const double c = cx - k1 * sx;
  const double p = sx + k1 * cx;
  const double tilt = v.rho * (1.0 - sx) + k2;
  // Each inner brace is one residual's gradient by (u, v, w). The u factor of F2 equals minus the
  // v factor of F1, a useful check when editing. With zero angles and constants, c is 1 while p
  // and tilt are 0, leaving (0, 1, 0) and (-1, 0, 0).
  return {{0.0, cy * c + sy * tilt, sy * c - cy * tilt},
          {-cy * c - k2 * sy + v.rho * sy * (sx - 1.0), 0.0, -p}};
}

projection::ProjectorVector SimplifiedVector(const projection::ProjectorVector& v) {
  projection::ProjectorVector s = v;
  // The pose stays, both tilt scales become 1 and the optical terms vanish; SimplifiedGeometry
  // likewise keeps only the spacing.
  s.alpha = s.beta = s.epsilon = s.gamma = s.rho = s.fy = s.fz = 0.0;
  return s;
}

projection::MirrorGeometry SimplifiedGeometry(const projection::MirrorGeometry& g) {
  return {g.spacing, 0.0, 0.0};
}

RotationPartials CalcRotationPartials(const projection::ProjectorVector& v) {
  const double so = std::sin(v.omega), co = std::cos(v.omega);
  const double sp = std::sin(v.phi), cp = std::cos(v.phi);
  const double sk = std::sin(v.kappa), ck = std::cos(v.kappa);
  RotationPartials d;
  auto& o = d.dOmega.m;
  // Omega does not enter the matrix's first column, so the derivative is zero there. With all
  // three angles zero only [1][2] = 1 and [2][1] = -1 remain.
  o[0][0] = 0.0;
  o[0][1] = co * ck * sp - so * sk;
  o[0][2] = co * sk + so * ck * sp;
  o[1][0] = 0.0;
  o[1][1] = -so * ck - co * sk * sp;
  o[1][2] = co * ck - so * sk * sp;
  o[2][0] = 0.0;
  o[2][1] = -cp * co;
  o[2][2] = -cp * so;
  auto& p = d.dPhi.m;
  p[0][0] = -ck * sp;
  p[0][1] = so * ck * cp;
  p[0][2] = -co * ck * cp;
  p[1][0] = sk * sp;
  p[1][1] = -so * sk * cp;
  p[1][2] = co * sk * cp;
  p[2][0] = cp;
  p[2][1] = sp * so;
  p[2][2] = -sp * co;
  // kappa turns the first two rows into each other and leaves the third.
  auto& k = d.dKappa.m;
  k[0][0] = -sk * cp;
  k[0][1] = co * ck - so * sk * sp;
  k[0][2] = so * ck + co * sk * sp;
  k[1][0] = -ck * cp;
  k[1][1] = -co * sk - so * ck * sp;
  k[1][2] = co * ck * sp - so * sk;
  k[2][0] = 0.0;
  k[2][1] = 0.0;
  k[2][2] = 0.0;
  return d;
}

ResidualModel::ResidualModel(const projection::ProjectorVector& vector,
                             const projection::MirrorGeometry& geometry)
    : vector_(vector),
      geometry_(geometry),
      m_(projection::CalcRotationMatrix(vector)),
      dm_(CalcRotationPartials(vector)) {}

TargetResiduals ResidualModel::At(Vec3 point, double xAngle, double yAngle) const {
  const projection::ProjectorVector& v = vector_;
  const Vec3 d = point - Vec3{v.X, v.Y, v.Z};
  const Vec3 uvw = m_ * d;
  const projection::AimResiduals r =
      projection::CalcAimResiduals(xAngle, yAngle, uvw.x, uvw.y, uvw.z, v, geometry_);

  const FrameGradients g = CalcFrameGradients(v, xAngle, yAngle);
  const Vec3 g1 = g.f1, g2 = g.f2;

  TargetResiduals t;
  t.f1 = r.f1;
  t.f2 = r.f2;
  const Vec3 dOmega = dm_.dOmega * d, dPhi = dm_.dPhi * d, dKappa = dm_.dKappa * d;
  t.d1[kFitOmega] = Dot(g1, dOmega);
  t.d2[kFitOmega] = Dot(g2, dOmega);
  t.d1[kFitPhi] = Dot(g1, dPhi);
  t.d2[kFitPhi] = Dot(g2, dPhi);
  t.d1[kFitKappa] = Dot(g1, dKappa);
  t.d2[kFitKappa] = Dot(g2, dKappa);
  // Indexing by kFitX + axis relies on the Y and Z indices following kFitX directly.
  for (int axis = 0; axis < 3; ++axis) {
    const Vec3 column = Column(m_, axis);  // d(u, v, w) / dP0 is minus this column
    t.d1[kFitX + axis] = -Dot(g1, column);
    t.d2[kFitX + axis] = -Dot(g2, column);
  }
  // The model's angle derivatives carry the factors (1 + alpha), (1 + beta);
  // a tilt parameter multiplies the commanded angle instead.
  t.d1[kFitAlpha] = yAngle * r.dF1dY / (1.0 + v.alpha);
  t.d2[kFitAlpha] = yAngle * r.dF2dY / (1.0 + v.alpha);
  t.d1[kFitBeta] = xAngle * r.dF1dX / (1.0 + v.beta);
  t.d2[kFitBeta] = xAngle * r.dF2dX / (1.0 + v.beta);

  // The optical constants, each the factor it is multiplied by.
  const double tx = (1.0 + v.beta) * xAngle, ty = (1.0 + v.alpha) * yAngle;
  const double sx = std::sin(tx), cx = std::cos(tx), sy = std::sin(ty), cy = std::cos(ty);
  const double s = geometry_.spacing;
  // These are A and B of CalcFrameGradients, so tx and ty must be scaled as they are there. At
  // zero angles with spacing 10 and uvw = (0, 0, -100), b is 110, which is then also the
  // derivative of f1 by rho.
  const double a = uvw.y * cy + uvw.z * sy;
  const double b = uvw.y * sy - uvw.z * cy + s;
  t.d1[kFitGamma] = kCos17 * b - kSin17 * sx * a;
  t.d2[kFitGamma] = uvw.x * (kSin17 * sx * cy - kCos17 * sy) - kSin17 * cx * uvw.z + kSin17 * cx * cy * s;
  t.d1[kFitEpsilon] = -(kSin17 * b + kCos17 * sx * a);
  t.d2[kFitEpsilon] = uvw.x * (kSin17 * sy + kCos17 * sx * cy) - kCos17 * cx * uvw.z + kCos17 * cx * cy * s;
  t.d1[kFitRho] = (1.0 - sx) * b;
  t.d2[kFitRho] = uvw.x * sy * (sx - 1.0);
  // fy and fz act as offsets, so these four derivatives depend on the mirror angles alone and not
  // on the target's position.
  t.d1[kFitFy] = -kSin17 * cx;
  t.d2[kFitFy] = kSin17 * sx * sy + kCos17 * cy;
  t.d1[kFitFz] = kCos17 * cx;
  t.d2[kFitFz] = kSin17 * cy - kCos17 * sx * sy;
  return t;
}

}  // namespace kpx::alignment
