/*
 * Prepares the target entries a fit works on, taking them from the records and turning their
 * coordinates in place, and brings galvo steps into the 16-bit range before they are converted to
 * angles.
 */
#include "kpx/alignment/working_list.h"

#include <cmath>
#include <cstdint>

namespace kpx::alignment {
namespace {

constexpr double kFieldEnd = 65535.0;

// Cuts toward zero. NaN and values outside the int32_t range give 0, as casting them would be
// undefined.
int32_t Truncated(double steps) {
  if (!(steps > INT32_MIN && steps < INT32_MAX)) return 0;
  return static_cast<int32_t>(steps);
}

}  // namespace

WorkingTarget TakeTarget(const TargetRecord& t) {
  return {t.x, t.y, t.z, t.mx, t.my, Truncated(t.mx), Truncated(t.my)};
}

// Halves round up, so 2.5 gives 3; negative values and NaN give 0, and large ones stop at 65535.
uint16_t RoundStep(double steps) {
  const double r = std::floor(steps + 0.5);
  if (!(r > 0.0)) return 0;
  if (r >= kFieldEnd) return static_cast<uint16_t>(kFieldEnd);
  return static_cast<uint16_t>(r);
}

config::GalvoAngles StepAngles(const config::LinearityTables& tables, double mx, double my) {
  return config::GalvoStepsToAngles(tables, RoundStep(mx), RoundStep(my));
}

void TurnCoordinates(WorkingTarget& w, const projection::CoordinateMatrix& t) {
  const projection::Vec3 p = t.Turn({w.x, w.y, w.z});
  w.x = p.x;
  w.y = p.y;
  w.z = p.z;
}

double HighestZ(std::span<const WorkingTarget> list, double start) {
  double highest = start;
  for (const WorkingTarget& w : list) highest = w.z > highest ? w.z : highest;
  return highest;
}

}  // namespace kpx::alignment
