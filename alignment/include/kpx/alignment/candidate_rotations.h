// The 24 axis-aligned rotations a projector may be mounted in relative to the
// tool. The initial alignment tries each of them as the coordinate matrix T
// (p' = T p) and keeps the one whose fit agrees best with the measured
// mirror angles; SET_SYSTEM_ORIENTATION walks them in the same order.
#pragma once

#include "kpx/projection/coordinate_matrix.h"

namespace kpx::alignment {

inline constexpr int kCandidateCount = projection::kCandidateRotationCount;

// Row-major, in the fixed index order: row i of candidate k times p gives
// coordinate i of the turned point. Every one is a proper rotation. The
// table lives with the coordinate matrix, since clipping turns points by a
// candidate too.
using projection::kCandidateRotations;

// Candidate k (0 ... 23) as a coordinate matrix carrying its index.
projection::CoordinateMatrix CandidateMatrix(int k);

// The index of the candidate equal to t's matrix, or -1.
int CandidateIndexOf(const projection::CoordinateMatrix& t);

}  // namespace kpx::alignment
