// The geometric acceptance test every alignment result must pass before it
// is used: a converged fit, plausible angles and mirror tilts, and a
// projector that stands above the highest target by at least the head's
// minimum standoff and no further away than it can reach.
#pragma once

#include "kpx/config/system_type.h"
#include "kpx/projection/projector_vector.h"

namespace kpx::alignment {

inline constexpr double kStrictAngleLimit = 1.0;  // rad, the candidate search
inline constexpr double kAngleLimit = 1.2;        // rad, refits and final fits
inline constexpr double kTiltLimit = 0.15;        // alpha, beta
inline constexpr double kUpperReachInch = 1200.0;
inline constexpr double kUpperReachMillimetre = 30480.0;
inline constexpr double kMillimetresPerInch = 25.4;

// The head's minimum distance above the highest target, in the length unit
// of uom (0 = millimetres).
double MinimumStandoff(config::SystemType type, int uom);

bool AcceptanceTest(const projection::ProjectorVector& v, double highestZ, bool strict,
                    config::SystemType type, int uom);

}  // namespace kpx::alignment
