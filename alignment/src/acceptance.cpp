/*
 * Judges whether a fitted projector vector is plausible: the result code, angles, iteration count
 * and height above the highest target must all pass.
 */
#include "kpx/alignment/acceptance.h"

#include <cmath>

#include "kpx/alignment/fitter.h"

namespace kpx::alignment {

double MinimumStandoff(config::SystemType type, int uom) {
  double standoff = 0.0;
  switch (static_cast<int>(type)) {
    case 1:
    case 10: standoff = 40.0; break;
    case 2: standoff = 20.0; break;
    case 4:
    case 5: standoff = 30.0; break;
    default: break;
  }
  // The table is in inches and uom 0 means millimetres, so type 2 gives 20 inches or 20 x 25.4 =
  // 508 mm.
  return uom == 0 ? standoff * kMillimetresPerInch : standoff;
}

bool AcceptanceTest(const projection::ProjectorVector& v, double highestZ, bool strict,
                    config::SystemType type, int uom) {
  const double angleLimit = strict ? kStrictAngleLimit : kAngleLimit;
  if (v.result != 0) return false;
  // Written so that a NaN anywhere fails.
  if (!(std::fabs(v.omega) <= angleLimit && std::fabs(v.phi) <= angleLimit &&
        std::fabs(v.kappa) <= angleLimit))
    return false;
  if (!(std::fabs(v.alpha) <= kTiltLimit && std::fabs(v.beta) <= kTiltLimit)) return false;
  if (v.iterations >= kMaxFitIterations) return false;
  const double reach = uom == 0 ? kUpperReachMillimetre : kUpperReachInch;
  // Both ends are inclusive, and a NaN height fails because the comparisons are false.
  return highestZ + MinimumStandoff(type, uom) <= v.Z && v.Z <= highestZ + reach;
}

}  // namespace kpx::alignment
