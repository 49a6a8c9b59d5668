// The aim residuals and the Newton iteration, inline so that the point loop
// of CalcAimAngleList keeps the model in registers and makes no calls but
// the two sincos of each evaluation.
#pragma once

#include <cmath>

#include "kpx/projection/aim.h"
#include "kpx/solver/householder.h"

namespace kpx::projection::detail {

// Mirror 1 sends the beam 17 deg above the v axis; mirror 2 rests at 53.5 deg.
inline constexpr double kAngle17 = 0.29670597283903605;
inline constexpr double kAngle8_5 = 0.14835298641951802;
inline constexpr double kAngle45 = 0.7853981633974483;
inline constexpr double kAngle53_5 = 0.9337511498169663;
inline constexpr double kSqrt2 = 1.4142135623730951;
inline constexpr double kCos17 = 0.9563047559630354;
inline constexpr double kSin17 = 0.29237170472273677;
inline constexpr double kCos8_5 = 0.9890158633619168;
inline constexpr double kSin8_5 = 0.14780941112961063;
inline constexpr double kSqrtHalf = 0.7071067811865476;

// The model parameters the aim needs, copied out of the vector once.
struct AimModel {
  double alpha1, beta1;  // 1 + alpha, 1 + beta
  double epsilon, gamma, rho, fy, fz;
  double spacing, offset1, offset2;
  double beamOffset;     // c17 fz - s17 fy

  AimModel(const ProjectorVector& v, const MirrorGeometry& g)
      : alpha1(1.0 + v.alpha), beta1(1.0 + v.beta), epsilon(v.epsilon), gamma(v.gamma),
        rho(v.rho), fy(v.fy), fz(v.fz), spacing(g.spacing), offset1(g.offset1),
        offset2(g.offset2), beamOffset(kCos17 * v.fz - kSin17 * v.fy) {}
};

inline AimResiduals Residuals(const AimModel& k, double x, double y, double u, double v,
                              double w) {
  const double tx = k.beta1 * x;
  const double ty = k.alpha1 * y;
  // Half angles first: the mirror offset terms need them, and the full
  // angles follow by the double-angle formulas.
  double sgx, cgx, shy, chy;
  sincos(0.5 * tx, &sgx, &cgx);
  sincos(0.5 * ty, &shy, &chy);
  const double sx = 2.0 * sgx * cgx, cx = cgx * cgx - sgx * sgx;
  const double sy = 2.0 * shy * chy, cy = chy * chy - shy * shy;
  const double sinHm = shy * kCos8_5 - chy * kSin8_5;  // sin(ty/2 - 8.5 deg)
  const double cosHm = chy * kCos8_5 + shy * kSin8_5;  // cos(ty/2 - 8.5 deg)
  const double sinHp = shy * kCos8_5 + chy * kSin8_5;  // sin(ty/2 + 8.5 deg)
  const double cosHp = chy * kCos8_5 - shy * kSin8_5;  // cos(ty/2 + 8.5 deg)
  const double g = (sgx + cgx) * kSqrtHalf;            // sin(tx/2 + 45 deg)
  const double dg = 0.5 * (cgx - sgx) * kSqrtHalf;     // its derivative by tx
  const double p = sinHm + cosHm;
  const double dp = 0.5 * (cosHm - sinHm);
  const double q = sinHp + cosHm;
  const double dq = 0.5 * (cosHp - sinHm);

  const double S = k.spacing, c17 = kCos17, s17 = kSin17;
  const double eps = k.epsilon, gam = k.gamma, rho = k.rho;
  const double e1 = k.offset1, e2r = kSqrt2 * k.offset2;

  const double A = v * cy + w * sy;
  const double B = v * sy - w * cy + S;
  const double dA = w * cy - v * sy;  // dA/dty
  const double dB = A;                // dB/dty

  AimResiduals r;
  r.f1 = cx * A + rho * (1.0 - sx) * B + gam * (c17 * B - s17 * sx * A) -
         eps * (s17 * B + c17 * sx * A) + cx * k.beamOffset + e2r * cx * p;
  const double f1x = -sx * A - rho * cx * B - gam * s17 * cx * A - eps * c17 * cx * A -
                     sx * k.beamOffset - e2r * sx * p;
  const double f1y = cx * dA + rho * (1.0 - sx) * dB + gam * (c17 * dB - s17 * sx * dA) -
                     eps * (s17 * dB + c17 * sx * dA) + e2r * cx * dp;

  const double sxcy = sx * cy, cxcy = cx * cy, sxsy = sx * sy, cxsy = cx * sy;
  r.f2 = -cxcy * u - sx * w + S * sxcy +
         gam * (u * (s17 * sxcy - c17 * sy) - s17 * cx * w + s17 * cxcy * S) +
         eps * (u * (s17 * sy + c17 * sxcy) - c17 * cx * w + c17 * cxcy * S) +
         rho * u * sy * (sx - 1.0) + k.fy * (s17 * sxsy + c17 * cy) +
         k.fz * (s17 * cy - c17 * sxsy) - 2.0 * e1 * cy * g - e2r * sx * q;
  const double f2x = sxcy * u - cx * w + S * cxcy +
                     gam * (u * s17 * cxcy + s17 * sx * w - s17 * sxcy * S) +
                     eps * (u * c17 * cxcy + c17 * sx * w - c17 * sxcy * S) +
                     rho * u * cxsy + k.fy * s17 * cxsy - k.fz * c17 * cxsy -
                     2.0 * e1 * cy * dg - e2r * cx * q;
  const double f2y = cxsy * u - S * sxsy +
                     gam * (u * (-s17 * sxsy - c17 * cy) - s17 * cxsy * S) +
                     eps * (u * (s17 * cy - c17 * sxsy) - c17 * cxsy * S) +
                     rho * u * cy * (sx - 1.0) + k.fy * (s17 * sx * cy - c17 * sy) +
                     k.fz * (-s17 * sy - c17 * sxcy) + 2.0 * e1 * sy * g - e2r * sx * dq;

  r.dF1dY = k.alpha1 * f1y;
  r.dF1dX = k.beta1 * f1x;
  r.dF2dY = k.alpha1 * f2y;
  r.dF2dX = k.beta1 * f2x;
  return r;
}

inline AimResult Iterate(const AimModel& k, double x, double y, double u, double v, double w) {
  // The solution vector lives across corrections: on a singular system the
  // solver leaves the previous X correction in it (and 1 in the Y one).
  double d[2] = {0.0, 0.0};
  for (int n = 1;; ++n) {
    const AimResiduals r = Residuals(k, x, y, u, v, w);
    solver::SolveHouseholder2x2(r.dF1dY, r.dF1dX, r.dF2dY, r.dF2dX, -r.f1, -r.f2, d);
    const bool small = std::fabs(d[0]) <= kAimTolerance && std::fabs(d[1]) <= kAimTolerance;
    y += d[0];
    x += d[1];
    if (small || n == kMaxAimCorrections) return {x, y, small && n < kMaxAimCorrections, n};
  }
}

inline AnglePair Start(const AimModel& k, double u, double v, double w) {
  AnglePair a;
  a.y = -std::atan(v / w) / k.alpha1;
  const double c = std::cos(a.y);
  a.x = std::atan(c * u / (c * k.spacing - w)) / k.beta1;
  return a;
}

inline AimResult Aim(const AimModel& k, double u, double v, double w) {
  const AnglePair s = Start(k, u, v, w);
  AimResult r = Iterate(k, s.x, s.y, u, v, w);
  if (!r.converged) {
    r.x = s.x;
    r.y = s.y;
  }
  return r;
}

}  // namespace kpx::projection::detail
