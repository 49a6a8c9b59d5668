// The search over the 24 mountings: the targets' tool coordinates are turned
// by each candidate rotation, a simplified six-parameter fit runs from the
// fixed start (the factory constants, X = Y = 0 at the start height, the
// configured start orientation), the strict acceptance test judges it, and
// of the candidates that pass, the one whose fit agrees best with the
// measured mirror angles wins. The winner is fitted again with the full
// model; when that passes too its rotation becomes the coordinate matrix.
//
// Trace files: Debug.dat, Calign.dat and TryCalib.dat are written from
// scratch, Tpirv.dat starts empty and gets a block per fit.
#pragma once

#include <span>

#include "kpx/alignment/alignment_context.h"

namespace kpx::alignment {

// Linear and angular discrepancy of a candidate that failed.
inline constexpr double kFailedDiscrepancy = 1000000.0;

// working: the targets, mirror angles in mx, my and steps in gx, gy; their
// coordinates are overwritten, turned by the winner on return. untouched:
// the same targets' tool coordinates (read only). Fills
// c.state.candidates. Returns the best index (also when its full-model refit
// failed, its record then has result -1), or -1 when no candidate passed.
int CandidateSearch(AlignmentContext& c, std::span<WorkingTarget> working,
                    std::span<const WorkingTarget> untouched);

}  // namespace kpx::alignment
