// The six-parameter fit: position and orientation (omega, phi, kappa, X, Y,
// Z) from a start vector, every other field kept, with the record keeping
// the initial search and the final fit's fallback rely on: RMS and IND from
// the discrepancy report over the fitted targets, the angular discrepancy,
// the iteration count, AlignVars "6", the session's name, setting and
// status, and a Tpirv.dat block.
#pragma once

#include <span>

#include "kpx/alignment/alignment_context.h"
#include "kpx/alignment/working_list.h"

namespace kpx::alignment {

inline constexpr const char* kSixParameterModel = "6";

// The mean over the targets of the distance between the mirror angles the
// vector aims each (turned) target with and the angles of its steps gx, gy.
double AngularDiscrepancy(const projection::ProjectorVector& v, const projection::MirrorGeometry& geometry,
                          const config::LinearityTables& tables, std::span<const WorkingTarget> targets);

// Fits the working targets (turned coordinates, mirror angles in mx, my,
// steps in gx, gy) with the full model or the simplified one.
projection::ProjectorVector SixParameterFit(AlignmentContext& c, std::span<const WorkingTarget> working,
                                            const projection::ProjectorVector& start, bool fullModel);

}  // namespace kpx::alignment
