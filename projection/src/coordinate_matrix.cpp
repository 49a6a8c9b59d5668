#include "kpx/projection/coordinate_matrix.h"

#include <cstdio>

#include "kpx/paths/path_table.h"
#include "kpx/platform/file.h"
#include "kpx/platform/fs.h"

namespace kpx::projection {
namespace {

int Scanned(int n) { return n > 0 ? n : 0; }

// One of the 24 axis-aligned rotations: a signed permutation matrix with
// determinant +1. Anything else in the file is garbled: points turned by it
// would be stretched or mirrored.
bool IsAxisRotation(const int m[3][3]) {
  for (int r = 0; r < 3; ++r) {
    int rowNonZero = 0, columnNonZero = 0;
    for (int c = 0; c < 3; ++c) {
      if (m[r][c] < -1 || m[r][c] > 1) return false;
      rowNonZero += m[r][c] != 0;
      columnNonZero += m[c][r] != 0;
    }
    if (rowNonZero != 1 || columnNonZero != 1) return false;
  }
  const int det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                  m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                  m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  return det == 1;
}

}  // namespace

int ReadCoordinateMatrix(CoordinateMatrix& t) {
  t = CoordinateMatrix{};
  std::FILE* f = platform::OpenFile(paths::GetFilePath(paths::kCoormatrix), "r");
  if (f == nullptr) return -1;
  // Line c of the file is column c of T.
  int column[3][3] = {};
  int index = 0;
  int read = 0;
  for (int c = 0; c < 3 && read == 3 * c; ++c)
    read += Scanned(std::fscanf(f, "%d %d %d", &column[c][0], &column[c][1], &column[c][2]));
  if (read == 9) read += Scanned(std::fscanf(f, "%d", &index));
  std::fclose(f);
  if (read != 10) return -1;
  int rows[3][3];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) rows[r][c] = column[c][r];
  if (!IsAxisRotation(rows) || index < 0 || index >= kCandidateRotationCount) return -1;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) t.t[r][c] = rows[r][c];
  t.index = index;
  return 0;
}

CoordinateMatrix CandidateRotation(int k) {
  CoordinateMatrix t;
  if (k < 0 || k >= kCandidateRotationCount) return t;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) t.t[r][c] = kCandidateRotations[k][r][c];
  t.index = k;
  return t;
}

int WriteCoordinateMatrix(const CoordinateMatrix& t) {
  // The mounting an alignment found, kept with the vector: the new file
  // whole, or the old one as it was.
  platform::ReplacementFile out(paths::GetFilePath(paths::kCoormatrix));
  if (!out) return -1;
  std::FILE* f = out.get();
  bool ok = true;
  for (int c = 0; c < 3; ++c)
    ok &= std::fprintf(f, kCoormatrixRowFormat, t.t[0][c], t.t[1][c], t.t[2][c]) > 0;
  ok &= std::fprintf(f, kCoormatrixIndexFormat, t.index) > 0;
  ok &= std::fputs(kCoormatrixTrailer, f) >= 0;
  return ok && out.Commit() ? 0 : -1;
}

}  // namespace kpx::projection
