// Shared pieces of the projector model tests: random projector vectors within
// the ranges alignments produce, and the aim residuals exactly as the model
// states them, term by term, to check the library's gathered form against.
#pragma once

#include <cmath>
#include <random>

#include "kpx/projection/aim.h"

namespace kpx::projection::testing {

// The engine is taken by reference and advances with each draw, so the order of the statements is
// part of the result: a draw added or moved changes the vectors a fixed seed gives from there on.
inline ProjectorVector RandomVector(std::mt19937_64& rng) {
  auto in = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
  ProjectorVector v;
  v.X = in(-30, 30);
  v.Y = in(-30, 30);
  v.Z = in(120, 200);
  v.omega = in(-0.1, 0.1);
  v.phi = in(-0.1, 0.1);
  v.kappa = in(-0.3, 0.3);
  v.alpha = in(-0.01, 0.01);
  v.beta = in(-0.01, 0.01);
  v.epsilon = in(-0.01, 0.01);
  v.gamma = in(-0.01, 0.01);
  v.rho = in(-0.01, 0.01);
  v.fy = in(-0.05, 0.05);
  v.fz = in(-0.05, 0.05);
  return v;
}

// Both values are zero when X and Y aim exactly at the point (u, v, w).
struct LiteralResiduals {
  double f1, f2;
};

inline LiteralResiduals LiteralAimResiduals(double X, double Y, double u, double v, double w,
                                            const ProjectorVector& p, const MirrorGeometry& g) {
  // d17 is 17 degrees in radians, and d8 is half of that, 8.5 degrees, not 8.
  const double d17 = 0.29670597283903605, d8 = 0.14835298641951802, d45 = 0.7853981633974483;
  const double r2 = 1.4142135623730951;
  const double c17 = std::cos(d17), s17 = std::sin(d17);
  // beta scales the X angle and alpha the Y angle; 0.1 with beta 0.01 becomes 0.101. The terms
  // below use the scaled angles throughout.
  const double tx = (1 + p.beta) * X, ty = (1 + p.alpha) * Y;
  const double cx = std::cos(tx), sx = std::sin(tx), cy = std::cos(ty), sy = std::sin(ty);
  const double A = v * cy + w * sy, B = v * sy - w * cy + g.spacing, S = g.spacing;
  const double e1 = g.offset1, e2 = g.offset2;
  // With the small parameters and offsets at zero this is cx * A, which doesn't contain u and
  // vanishes at tan(ty) = -v / w, so the Y angle can be found without the X angle.
  const double f1 = cx * A + p.rho * (1 - sx) * B + p.gamma * (c17 * B - s17 * sx * A) -
                    p.epsilon * (s17 * B + c17 * sx * A) + cx * (c17 * p.fz - s17 * p.fy) +
                    r2 * e2 * cx * (std::sin(ty / 2 - d8) + std::cos(ty / 2 - d8));
  // With the same terms at zero, f2 vanishes at tan(tx) = cy * u / (S * cy - w). For ty = 0, S =
  // 0.73, w = -150 and u = 15.073 that is 15.073 / 150.73 = 0.1.
  const double f2 =
      -cx * cy * u - sx * w + S * sx * cy +
      p.gamma * (u * (s17 * sx * cy - c17 * sy) - s17 * cx * w + s17 * cx * cy * S) +
      p.epsilon * (u * (s17 * sy + c17 * sx * cy) - c17 * cx * w + c17 * cx * cy * S) +
      p.rho * u * sy * (sx - 1) + p.fy * (s17 * sx * sy + c17 * cy) +
      p.fz * (s17 * cy - c17 * sx * sy) - 2 * e1 * cy * std::sin(tx / 2 + d45) -
      r2 * e2 * sx * (std::sin(ty / 2 + d8) + std::cos(ty / 2 - d8));
  return {f1, f2};
}

}  // namespace kpx::projection::testing
