// The motion profile of one segment between two aimed points: planned for
// the galvo axis that moves farther (half the optical angle difference, the
// mirror rotation), with limited velocity and acceleration, either a
// trapezoid (accelerate, cruise, decelerate) or a triangle. The 3-D point
// moves along the straight segment with the same time profile.
#pragma once

#include <array>

namespace kpx::projection {

// Point period and motion limits of the segment being planned.
struct SegmentLimits {
  double tau = 0;   // seconds between two display points
  double vmax = 0;  // radians of mirror rotation per second
  double amax = 0;  // radians of mirror rotation per second squared
};

struct SegmentProfile {
  double distance = 0;  // signed distance of the dominant axis (mirror radians)
  double tAcc = 0, tCruise = 0, tDec = 0, total = 0;
  double dAcc = 0, dCruise = 0, dDec = 0;
  double fAcc = 0, fCruise = 0, fDec = 0;  // phase fractions of the distance
  // Per projector-frame axis (u, v, w): distance, acceleration, cruise velocity.
  std::array<double, 3> delta{};
  std::array<double, 3> accel{};
  std::array<double, 3> velocity{};
};

struct AimedPoint {
  double xAngle = 0, yAngle = 0;
  double u = 0, v = 0, w = 0;
};

SegmentProfile CalcSegmentProfile(const AimedPoint& start, const AimedPoint& end,
                                  const SegmentLimits& limits);

}  // namespace kpx::projection
