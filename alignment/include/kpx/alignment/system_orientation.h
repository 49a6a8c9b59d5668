// The projector's pose told directly in the client's tool frame: its
// position and an orientation matrix G, and back. Reading it undoes the
// coordinate matrix T; imposing one finds the first of the 24 candidate
// mountings under which G is a rotation M(omega, phi, kappa) with angles
// within the fits' limit.
#pragma once

#include <optional>

#include "kpx/projection/coordinate_matrix.h"
#include "kpx/projection/projector_vector.h"

namespace kpx::alignment {

using Orientation = projection::RotationMatrix;  // rows of G

struct SystemOrientation {
  projection::Vec3 position;  // in the untouched tool frame
  Orientation orientation;    // G = T^T M^T
};

// Pose of the vector (with its rotation matrix m) under the coordinate matrix t.
SystemOrientation GetSystemOrientation(const projection::ProjectorVector& v,
                                       const projection::RotationMatrix& m,
                                       const projection::CoordinateMatrix& t);

struct OrientationSolution {
  int candidate = 0;
  double omega = 0.0, phi = 0.0, kappa = 0.0;
  projection::Vec3 position;  // T_k P, the projector position for the fits
};

// A matrix is taken as a rotation when G G^T is the identity within this
// (the text carries nine decimals) and its determinant is positive.
inline constexpr double kRotationTolerance = 1e-6;
bool IsRotation(const Orientation& g);

// The angles of a rotation matrix M(omega, phi, kappa); nothing when phi is
// at +-90 degrees (within 0.00001 of it in its sine), where they are not
// determined.
struct Angles {
  double omega = 0.0, phi = 0.0, kappa = 0.0;
};
std::optional<Angles> ExtractAngles(const projection::RotationMatrix& a);

// The first candidate whose angles all stay below 1.2 rad; nothing when G
// is not a rotation, a value is not finite, or no candidate fits.
std::optional<OrientationSolution> SolveSystemOrientation(projection::Vec3 position, const Orientation& g);

}  // namespace kpx::alignment
