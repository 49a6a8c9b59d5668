// Where a projector would aim at a point, without aiming it: the ideal
// two-mirror angles (where the aim's iteration starts) from a polynomial
// arctangent, with a margin that holds both the polynomial's error and all
// that the iteration adds to them (epsilon, gamma, rho, fy, fz and the two
// mirror offsets). Clipping asks every projector entry about every point;
// for most points the estimate already settles the answer, and only points
// near a field edge or a handover need the full aim.
#pragma once

#include <cmath>
#include <vector>

#include "kpx/projection/projector_model.h"
#include "kpx/projection/projector_vector.h"

namespace kpx::projection::detail {

struct AimEstimate {
  bool usable = false;  // false: nothing is known, aim in full
  double x = 0, y = 0;  // the estimated angle pair (radians, as the aim's)
  double margin = 0;    // the aim lies within this of (x, y) on each axis

  // The aim reaches |angle| >= limit on an axis.
  bool SurelyBeyond(double limit) const {
    return std::fabs(x) >= limit + margin || std::fabs(y) >= limit + margin;
  }
  // The aim stays below limit on both axes.
  bool SurelyWithin(double limit) const {
    return std::fabs(x) + margin < limit && std::fabs(y) + margin < limit;
  }
  // The greatest x^2 + y^2 the aim can have.
  double GreatestRadius2() const {
    const double ax = std::fabs(x) + margin, ay = std::fabs(y) + margin;
    return ax * ax + ay * ay;
  }
  // The least x^2 + y^2 the aim can have.
  double LeastRadius2() const {
    const double ax = std::fabs(x) > margin ? std::fabs(x) - margin : 0.0;
    const double ay = std::fabs(y) > margin ? std::fabs(y) - margin : 0.0;
    return ax * ax + ay * ay;
  }
};

// Projector-frame points (u, v, w), side by side so that they are
// estimated several at a time.
struct FramePoints {
  std::vector<double> u, v, w;
  void Clear() { u.clear(), v.clear(), w.clear(); }
  void Add(Vec3 f) { u.push_back(f.x), v.push_back(f.y), w.push_back(f.z); }
  size_t Size() const { return u.size(); }
};

// The parts of the margin that depend only on the projector. The iteration
// moves the ideal angles by the small angular constants and by the small
// lengths over the range; both enter the residuals once (to first order),
// against derivatives of about the range, so three times their sum bounds
// the move with room to spare (the tests find at most a third of it used).
class AimEstimator {
 public:
  AimEstimator(const ProjectorVector& v, const MirrorGeometry& g);

  // One point. Usable only well in front (w below -10 S), with small
  // constants, and with a vertical angle inside the series cosine's range;
  // a vertical angle beyond that is reported alone (x = 0), as it puts the
  // point beyond any field.
  AimEstimate At(double u, double v, double w) const;

  // Every point of `points`, into `out` (resized).
  void All(const FramePoints& points, std::vector<AimEstimate>& out) const;

  struct Constants {
    double alpha1, beta1, spacing, angular, lengths;
  };

 private:
  Constants k_;
};

}  // namespace kpx::projection::detail
