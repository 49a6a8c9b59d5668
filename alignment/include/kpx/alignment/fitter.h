// The Gauss-Newton loop every alignment fit shares: linearise F1, F2 of each
// working target at the current vector, solve the 2n x k system with the
// shared least-squares solver, add the corrections, and stop when the
// corrections are small or after the 15th iteration.
//
// A Fitter owns the solver and the design-matrix rows, sized for the largest
// target set when it is built, so an iteration allocates nothing.
#pragma once

#include <span>
#include <vector>

#include "kpx/alignment/fit_model.h"
#include "kpx/alignment/targets.h"
#include "kpx/alignment/working_list.h"
#include "kpx/solver/lesqso.h"

namespace kpx::alignment {

inline constexpr int kMaxFitIterations = 15;
inline constexpr double kAngleTolerance = 0.00001;   // rad, per correction
inline constexpr double kInchTolerance = 0.001;      // per position correction
inline constexpr double kMillimetreTolerance = 0.0254;

// Which parameters a fit solves for: always omega, phi, kappa, X, Y, Z, then
// alpha and/or beta; a calibration all thirteen (alpha, beta, gamma,
// epsilon, rho, fy, fz after the pose).
enum class FitUnknowns { kSix, kSevenAlpha, kSevenBeta, kEight, kThirteen };
int UnknownCount(FitUnknowns u);

struct FitRequest {
  FitUnknowns unknowns = FitUnknowns::kSix;
  bool fullModel = true;  // false: the simplified model of the initial search
  double linearTolerance = kInchTolerance;
};

// Why a fit ended without converging before it began iterating.
enum class FitRefusal {
  kNone,
  kTooFewTargets,      // fewer equations than unknowns
  kDegenerateLayout,   // all targets at one point or on one line
  kFlatLayout,         // thirteen unknowns from targets in one plane
  kNotFinite,          // a correction or the vector stopped being a number
};

struct FitOutcome {
  projection::ProjectorVector vector;
  int iterations = 0;       // kMaxFitIterations when it did not converge
  bool converged = false;   // converged before the 15th iteration
  FitRefusal refusal = FitRefusal::kNone;
};

class Fitter {
 public:
  explicit Fitter(int maxTargets = kMaxTargets);

  // Fits the unknowns of request to the targets (turned coordinates, mirror
  // angles in mx, my) from start; every other field of start is kept. A fit
  // that cannot be solved (too few targets, a degenerate layout, numbers
  // that overflow) stops with the last finite vector and the iteration
  // count at 15, so that the acceptance test refuses it.
  FitOutcome Fit(std::span<const WorkingTarget> targets, const projection::ProjectorVector& start,
                 const projection::MirrorGeometry& geometry, const FitRequest& request);

 private:
  void Reserve(int rows);

  solver::LeastSquaresSolver solver_;
  int capacityRows_ = 0;
  std::vector<double> a_;  // rows of kFitParameterCount doubles
  std::vector<double> b_;
  std::vector<double> x_;
  std::vector<double*> aRows_;
  std::vector<double*> bRows_;
  std::vector<double*> xRows_;
};

// True when the points lie at one place or on one straight line, within a
// millionth of their extent: no pose can be told from such a layout.
bool DegenerateLayout(std::span<const WorkingTarget> targets);

// True when the points lie in one plane within a millionth of their extent:
// the beam's offsets and tilts then trade against the pose, and a
// calibration cannot tell them apart.
bool FlatLayout(std::span<const WorkingTarget> targets);

// True when none of the thirteen model parameters is infinite or NaN.
bool IsFinite(const projection::ProjectorVector& v);

}  // namespace kpx::alignment
