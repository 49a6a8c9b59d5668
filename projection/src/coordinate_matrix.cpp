#include "kpx/projection/coordinate_matrix.h"

#include <cstdio>

#include "kpx/paths/path_table.h"
#include "kpx/platform/fs.h"

namespace kpx::projection {
namespace {

int Scanned(int n) { return n > 0 ? n : 0; }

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
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) t.t[r][c] = column[c][r];
  t.index = index;
  return 0;
}

int WriteCoordinateMatrix(const CoordinateMatrix& t) {
  std::FILE* f = platform::OpenFile(paths::GetFilePath(paths::kCoormatrix), "w");
  if (f == nullptr) return -1;
  bool ok = true;
  for (int c = 0; c < 3; ++c)
    ok &= std::fprintf(f, kCoormatrixRowFormat, t.t[0][c], t.t[1][c], t.t[2][c]) > 0;
  ok &= std::fprintf(f, kCoormatrixIndexFormat, t.index) > 0;
  ok &= std::fputs(kCoormatrixTrailer, f) >= 0;
  ok &= std::fclose(f) == 0;
  return ok ? 0 : -1;
}

}  // namespace kpx::projection
