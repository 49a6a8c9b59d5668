/*
 * Turns a loaded target set into plan targets in the same order, copying name and nominal position
 * and leaving state and discrepancy at their defaults.
 */
#include "kpx/station/plan_builders.h"

namespace kpx::station {

std::vector<PlanTarget> PlanTargets(const alignment::TargetSet& set) {
  std::vector<PlanTarget> targets;
  for (int i = 0; i < set.count && i < alignment::kMaxTargets; ++i) {
    const alignment::TargetRecord& r = set.targets[static_cast<size_t>(i)];
    PlanTarget t;
    t.name = r.name;
    t.nominal = {r.x, r.y, r.z};
    targets.push_back(std::move(t));
  }
  return targets;
}

}  // namespace kpx::station
