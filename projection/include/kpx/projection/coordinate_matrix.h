// The coordinate matrix T: the axis-aligned rotation through which every
// client tool point is turned (p' = T p) before it meets the projector
// model. It is the identity until an initial alignment chooses one, and it
// is kept in Coormatrix.dat (path entry 48).
//
// File: three lines "%d %d %d\n" holding the columns of T, one line "%d\n"
// with the candidate index, then "matrix was written!\n".
#pragma once

#include "kpx/projection/projector_vector.h"

namespace kpx::projection {

inline constexpr char kCoormatrixRowFormat[] = "%d %d %d\n";
inline constexpr char kCoormatrixIndexFormat[] = "%d\n";
inline constexpr char kCoormatrixTrailer[] = "matrix was written!\n";

// The 24 axis-aligned rotations a projector may be mounted in relative to
// the tool, in the fixed index order of the candidate search. Row-major: row
// i of candidate k times p gives coordinate i of the turned point.
inline constexpr int kCandidateRotationCount = 24;

// Row-major, in the fixed index order: row i of candidate k times p gives
// coordinate i of the turned point. Every one is a proper rotation.
inline constexpr int kCandidateRotations[kCandidateRotationCount][3][3] = {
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

struct CoordinateMatrix {
  int t[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  int index = 0;  // candidate index; 0 is the identity

  Vec3 Turn(Vec3 p) const {  // T p
    return {t[0][0] * p.x + t[0][1] * p.y + t[0][2] * p.z,
            t[1][0] * p.x + t[1][1] * p.y + t[1][2] * p.z,
            t[2][0] * p.x + t[2][1] * p.y + t[2][2] * p.z};
  }
  Vec3 TurnBack(Vec3 p) const {  // T^T p, which undoes Turn
    return {t[0][0] * p.x + t[1][0] * p.y + t[2][0] * p.z,
            t[0][1] * p.x + t[1][1] * p.y + t[2][1] * p.z,
            t[0][2] * p.x + t[1][2] * p.y + t[2][2] * p.z};
  }
};

// Reads Coormatrix.dat into t. Returns 0; or -1, leaving the identity, when
// the file is missing, does not hold ten integers, or holds a matrix that is
// not one of the 24 axis-aligned rotations or an index outside 0 ... 23.
int ReadCoordinateMatrix(CoordinateMatrix& t);

// Candidate k (0 ... 23) as a coordinate matrix carrying its index; the
// identity for any other k.
CoordinateMatrix CandidateRotation(int k);

// Writes t to Coormatrix.dat (created from scratch). Returns 0 or -1.
int WriteCoordinateMatrix(const CoordinateMatrix& t);

}  // namespace kpx::projection
