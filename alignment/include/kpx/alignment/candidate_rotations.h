// The 24 axis-aligned rotations a projector may be mounted in relative to the
// tool. The initial alignment tries each of them as the coordinate matrix T
// (p' = T p) and keeps the one whose fit agrees best with the measured
// mirror angles; SET_SYSTEM_ORIENTATION walks them in the same order.
#pragma once

#include "kpx/projection/coordinate_matrix.h"

namespace kpx::alignment {

inline constexpr int kCandidateCount = 24;

// Row-major, in the fixed index order: row i of candidate k times p gives
// coordinate i of the turned point. Every one is a proper rotation.
inline constexpr int kCandidateRotations[kCandidateCount][3][3] = {
    {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},     {{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}},
    {{-1, 0, 0}, {0, -1, 0}, {0, 0, 1}},   {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}},
    {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},     {{0, 0, 1}, {0, 1, 0}, {-1, 0, 0}},
    {{0, 0, 1}, {-1, 0, 0}, {0, -1, 0}},   {{0, 0, 1}, {0, -1, 0}, {1, 0, 0}},
    {{1, 0, 0}, {0, 0, 1}, {0, -1, 0}},    {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}},
    {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}},    {{0, -1, 0}, {0, 0, 1}, {-1, 0, 0}},
    {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}},    {{-1, 0, 0}, {0, 1, 0}, {0, 0, -1}},
    {{0, -1, 0}, {-1, 0, 0}, {0, 0, -1}},  {{1, 0, 0}, {0, -1, 0}, {0, 0, -1}},
    {{0, 0, -1}, {0, 1, 0}, {1, 0, 0}},    {{0, 0, -1}, {-1, 0, 0}, {0, 1, 0}},
    {{0, 0, -1}, {0, -1, 0}, {-1, 0, 0}},  {{0, 0, -1}, {1, 0, 0}, {0, -1, 0}},
    {{0, -1, 0}, {0, 0, -1}, {1, 0, 0}},   {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}},
    {{0, 1, 0}, {0, 0, -1}, {-1, 0, 0}},   {{-1, 0, 0}, {0, 0, -1}, {0, -1, 0}},
};

// Candidate k (0 ... 23) as a coordinate matrix carrying its index.
projection::CoordinateMatrix CandidateMatrix(int k);

// The index of the candidate equal to t's matrix, or -1.
int CandidateIndexOf(const projection::CoordinateMatrix& t);

}  // namespace kpx::alignment
