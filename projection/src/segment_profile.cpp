/*
 * Works out how a mirror move speeds up, cruises and slows down between two aimed points, and
 * carries those phases over to the u, v, w path.
 */
#include "kpx/projection/segment_profile.h"

#include <cmath>

namespace kpx::projection {

SegmentProfile CalcSegmentProfile(const AimedPoint& start, const AimedPoint& end,
                                  const SegmentLimits& limits) {
  SegmentProfile p;
  // The mirrors turn by half the optical angle.
  const double dX = (end.xAngle - start.xAngle) / 2;
  const double dY = (end.yAngle - start.yAngle) / 2;
  // The axis with the longer way sets the timing; its sign is kept.
  p.distance = std::fabs(dY) >= std::fabs(dX) ? dY : dX;
  const double d = std::fabs(p.distance);
  const double vmax = limits.vmax, amax = limits.amax;

  // With vmax 10 and amax 100 the limit is 1: a way of 3 cruises for 2 and takes 0.4, while 0.25
  // peaks at speed 5 and takes 0.1.
  if (d > vmax * vmax / amax) {  // trapezoid
    p.tAcc = p.tDec = vmax / amax;
    p.dAcc = p.dDec = vmax * vmax / (2 * amax);
    p.dCruise = d - vmax * vmax / amax;
    p.tCruise = p.dCruise / vmax;
    p.total = p.tCruise + 2 * p.tAcc;
  } else {  // triangle
    const double vPeak = std::sqrt(d * amax);
    p.dAcc = p.dDec = vPeak * vPeak / (2 * amax);
    p.tAcc = p.tDec = vPeak / amax;
    p.total = 2 * p.tAcc;
  }
  // A segment without galvo motion has no phases (and no fill points).
  if (p.distance != 0) {
    p.fAcc = std::fabs(p.dAcc / p.distance);
    p.fCruise = std::fabs(p.dCruise / p.distance);
    p.fDec = std::fabs(p.dDec / p.distance);
  }
  const double delta[3] = {end.u - start.u, end.v - start.v, end.w - start.w};
  for (int q = 0; q < 3; ++q) {
    p.delta[q] = delta[q];
    // From way = a * t * t / 2; a zero tAcc would divide by zero.
    p.accel[q] = p.tAcc > 0 ? 2 * delta[q] * p.fAcc / (p.tAcc * p.tAcc) : 0;
    p.velocity[q] = p.accel[q] * p.tAcc;
  }
  return p;
}

}  // namespace kpx::projection
