/*
 * Translates between a candidate's index and its rotation matrix.
 */
#include "kpx/alignment/candidate_rotations.h"

namespace kpx::alignment {

// k is not checked and must lie in 0 to kCandidateCount - 1.
projection::CoordinateMatrix CandidateMatrix(int k) {
  projection::CoordinateMatrix t;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) t.t[r][c] = kCandidateRotations[k][r][c];
  t.index = k;
  return t;
}

int CandidateIndexOf(const projection::CoordinateMatrix& t) {
  // The match is exact; -1 means none and must not go to CandidateMatrix.
  for (int k = 0; k < kCandidateCount; ++k) {
    bool same = true;
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) same = same && t.t[r][c] == kCandidateRotations[k][r][c];
    if (same) return k;
  }
  return -1;
}

}  // namespace kpx::alignment
