/*
 * Gives indexed access to the model parameters and builds the rotation matrix from the three
 * angles.
 */
#include "kpx/projection/projector_vector.h"

#include <cmath>

namespace kpx::projection {

// The order fixes the meaning of each index, 0 for X up to 12 for fz; i is not checked.
double& ModelParameter(ProjectorVector& v, int i) {
  double* const fields[kModelParameterCount] = {&v.X,     &v.Y,    &v.Z,       &v.omega, &v.phi,
                                                &v.kappa, &v.alpha, &v.beta,   &v.epsilon,
                                                &v.gamma, &v.rho,  &v.fy,      &v.fz};
  return *fields[i];
}

double ModelParameter(const ProjectorVector& v, int i) {
  return ModelParameter(const_cast<ProjectorVector&>(v), i);
}

// Angles are in radians; omega turns first, then phi, then kappa. The matrix is orthogonal, so its
// transpose undoes the turn.
RotationMatrix CalcRotationMatrix(const ProjectorVector& v) {
  const double so = std::sin(v.omega), co = std::cos(v.omega);
  const double sp = std::sin(v.phi), cp = std::cos(v.phi);
  const double sk = std::sin(v.kappa), ck = std::cos(v.kappa);
  RotationMatrix r;
  auto& m = r.m;
  m[0][0] = ck * cp;
  m[0][1] = so * ck * sp + co * sk;
  m[0][2] = so * sk - co * ck * sp;
  m[1][0] = -sk * cp;
  m[1][1] = co * ck - so * sk * sp;
  m[1][2] = co * sk * sp + so * ck;
  m[2][0] = sp;
  m[2][1] = -cp * so;
  m[2][2] = cp * co;
  return r;
}

}  // namespace kpx::projection
