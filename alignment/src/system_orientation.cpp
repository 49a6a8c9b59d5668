/*
 * Converts a projector vector's pose to a position with a rotation matrix G, and back.
 * GetSystemOrientation undoes the turn of one given candidate matrix T. SolveSystemOrientation
 * goes the other way: it tries the candidates in index order and returns the first whose three
 * angles all stay below kAngleLimit. Both directions rest on M^T = T G, so the solver first
 * refuses a G that IsRotation rejects.
 */
#include "kpx/alignment/system_orientation.h"

#include <cmath>
#include <numbers>

#include "kpx/alignment/acceptance.h"
#include "kpx/alignment/candidate_rotations.h"

namespace kpx::alignment {
namespace {

using projection::RotationMatrix;
using projection::Vec3;

constexpr double kGimbalTolerance = 0.00001;

// a = t b for an integer matrix t.
RotationMatrix Times(const projection::CoordinateMatrix& t, const RotationMatrix& b) {
  RotationMatrix r;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double s = 0.0;
      for (int k = 0; k < 3; ++k) s += t.t[i][k] * b.m[k][j];
      r.m[i][j] = s;
    }
  return r;
}

RotationMatrix Transposed(const RotationMatrix& a) {
  RotationMatrix r;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r.m[i][j] = a.m[j][i];
  return r;
}

double Determinant(const RotationMatrix& a) {
  const auto& m = a.m;
  return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
         m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
         m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

}  // namespace

SystemOrientation GetSystemOrientation(const projection::ProjectorVector& v, const RotationMatrix& m,
                                       const projection::CoordinateMatrix& t) {
  SystemOrientation o;
  o.position = t.TurnBack({v.X, v.Y, v.Z});
  // G = T^T M^T: column j of M^T is row j of M, turned back.
  for (int j = 0; j < 3; ++j) {
    const Vec3 column = t.TurnBack({m.m[j][0], m.m[j][1], m.m[j][2]});
    o.orientation.m[0][j] = column.x;
    o.orientation.m[1][j] = column.y;
    o.orientation.m[2][j] = column.z;
  }
  return o;
}

// The rows must be orthonormal within kRotationTolerance. The determinant then excludes mirrored
// frames: diag(1, 1, -1) passes each dot product but has determinant -1.
bool IsRotation(const Orientation& g) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      if (!std::isfinite(g.m[i][j])) return false;
      double dot = 0.0;
      for (int k = 0; k < 3; ++k) dot += g.m[i][k] * g.m[j][k];
      // Written as a negated <= so that a NaN sum fails as well.
      if (!(std::fabs(dot - (i == j ? 1.0 : 0.0)) <= kRotationTolerance)) return false;
    }
  return Determinant(g) > 0.0;
}

std::optional<Angles> ExtractAngles(const RotationMatrix& a) {
  const auto& m = a.m;
  // Near phi = +-90 degrees cos(phi) goes to zero, and omega and kappa can no longer be told
  // apart. The negated comparison also refuses NaN.
  if (!(std::fabs(m[2][0]) < 1.0 - kGimbalTolerance)) return std::nullopt;
  Angles r;
  r.phi = std::asin(m[2][0]);
  if (std::fabs(std::numbers::pi - r.phi) < std::fabs(r.phi)) r.phi = std::numbers::pi - r.phi;
  const double c = std::cos(r.phi);
  r.kappa = std::atan2(-m[1][0] / c, m[0][0] / c);
  r.omega = std::atan2(-m[2][1] / c, m[2][2] / c);
  return r;
}

std::optional<OrientationSolution> SolveSystemOrientation(Vec3 position, const Orientation& g) {
  if (!IsRotation(g) || !std::isfinite(position.x) || !std::isfinite(position.y) ||
      !std::isfinite(position.z))
    return std::nullopt;
  for (int k = 0; k < kCandidateCount; ++k) {
    const projection::CoordinateMatrix t = CandidateMatrix(k);
    // G = T^T M^T gives M = (T G)^T, the matrix the angles are read from.
    const std::optional<Angles> angles = ExtractAngles(Transposed(Times(t, g)));
    if (!angles) continue;
    if (std::fabs(angles->omega) < kAngleLimit && std::fabs(angles->phi) < kAngleLimit &&
        std::fabs(angles->kappa) < kAngleLimit)
      return OrientationSolution{k, angles->omega, angles->phi, angles->kappa, t.Turn(position)};
  }
  return std::nullopt;
}

}  // namespace kpx::alignment
