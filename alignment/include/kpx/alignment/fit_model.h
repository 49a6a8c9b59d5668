// What the alignment fits linearise: the two aim residuals F1, F2 of a
// target at its measured mirror angles, and their partial derivatives with
// respect to the fitted parameters omega, phi, kappa, X, Y, Z, alpha, beta,
// gamma, epsilon, rho, fy, fz, all in closed form.
//
// The residuals are affine in the projector-frame point (u, v, w) =
// M (p - P0), so the pose derivatives follow from the (u, v, w) gradient of
// F1, F2 and the derivatives of M and P0; alpha and beta scale the commanded
// angles, so theirs follow from the angle derivatives of the model. The
// residuals hold gamma, epsilon, rho, fy and fz to first order only, so
// their derivatives are the factors that multiply them.
#pragma once

#include <array>

#include "kpx/projection/projector_model.h"

namespace kpx::alignment {

// The columns of a fit, in the order the design matrix holds them.
enum FitParameter : int {
  kFitOmega = 0,
  kFitPhi = 1,
  kFitKappa = 2,
  kFitX = 3,
  kFitY = 4,
  kFitZ = 5,
  kFitAlpha = 6,
  kFitBeta = 7,
  kFitGamma = 8,
  kFitEpsilon = 9,
  kFitRho = 10,
  kFitFy = 11,
  kFitFz = 12,
};
inline constexpr int kFitParameterCount = 13;

struct TargetResiduals {
  double f1 = 0.0;
  double f2 = 0.0;
  std::array<double, kFitParameterCount> d1{};  // dF1 / d parameter
  std::array<double, kFitParameterCount> d2{};  // dF2 / d parameter
};

// The simplified model of the initial search: the same residuals with alpha,
// beta, epsilon, gamma, rho, fy, fz and both mirror offsets taken as zero.
projection::ProjectorVector SimplifiedVector(const projection::ProjectorVector& v);
projection::MirrorGeometry SimplifiedGeometry(const projection::MirrorGeometry& g);

// F1 and F2 are affine in the projector-frame point: their gradients with
// respect to (u, v, w) at the optical angles xAngle, yAngle. F1 does not
// depend on u, nor F2 on v.
struct FrameGradients {
  projection::Vec3 f1;
  projection::Vec3 f2;
};
FrameGradients CalcFrameGradients(const projection::ProjectorVector& v, double xAngle, double yAngle);

// dM/domega, dM/dphi, dM/dkappa of the rotation matrix.
struct RotationPartials {
  projection::RotationMatrix dOmega;
  projection::RotationMatrix dPhi;
  projection::RotationMatrix dKappa;
};
RotationPartials CalcRotationPartials(const projection::ProjectorVector& v);

// The model at one vector: everything that does not depend on the target,
// computed once per iteration.
class ResidualModel {
 public:
  ResidualModel(const projection::ProjectorVector& vector, const projection::MirrorGeometry& geometry);

  // F1, F2 and their partials for the (turned) point at the measured optical
  // angles xAngle (X galvo) and yAngle (Y galvo).
  TargetResiduals At(projection::Vec3 point, double xAngle, double yAngle) const;

 private:
  projection::ProjectorVector vector_;
  projection::MirrorGeometry geometry_;
  projection::RotationMatrix m_;
  RotationPartials dm_;
};

}  // namespace kpx::alignment
