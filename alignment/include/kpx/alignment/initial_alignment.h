// ALIGN_CALC_INITIAL: a first projector vector from the first four targets
// of the target set, with no prior knowledge of the projector's pose. The
// client sends the four measured galvo positions it received from the scans;
// they must be the ones the target set holds. The targets' steps become
// mirror angles (in the target set too, until the targets are scanned
// again), the candidate search runs, and its winner becomes the initial
// vector that the next final alignment starts from.
#pragma once

#include <string_view>

#include "kpx/alignment/alignment_context.h"

namespace kpx::alignment {

// Answer codes beside the installed vector's own result (0 or -1).
inline constexpr int kInitialNoCandidate = 1;
inline constexpr int kInitialRefused = 5;
inline constexpr int kInitialNoDebugFile = 13;

inline constexpr int kInitialTargetCount = 4;

// Runs the initial alignment for the argument line (the eight numbers
// "%Lf" x 8: mx, my of targets 1 to 4). Returns the answer code. Refused
// (kInitialRefused, nothing changed but the debug line): fewer than eight
// numbers, a pair that differs from the target set's, fewer than four
// targets, one of them not found by its last scan, or a pair that still
// holds the mirror angles the previous initial alignment left in it.
int CalcInitialAlignment(AlignmentContext& c, std::string_view argumentLine);

}  // namespace kpx::alignment
