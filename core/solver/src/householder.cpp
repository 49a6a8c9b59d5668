/*
 * Reduces a matrix to triangular form column by column, then replays the same reflections on a
 * right-hand side and solves from the last unknown upwards. l1026x needs the array and diag
 * exactly as l1025x left them.
 */
#include "kpx/solver/householder.h"

#include <cmath>

namespace kpx::solver {

bool l1025x(int m, int n, double* a, int ld, double* diag) {
  for (int i = 0; i < n; ++i) {
    double s = 0.0;
    for (int j = i; j < m; ++j) s += At(a, ld, j, i) * At(a, ld, j, i);
    if (s == 0.0) return false;
    const double sigma = std::sqrt(s);
    const double aii = At(a, ld, i, i);
    // The sign opposite to aii avoids cancellation in aii - d: a column (3, 4) gives d = -5,
    // vector (8, 4) and c = 40.
    const double d = aii >= 0.0 ? -sigma : sigma;
    diag[i] = d;
    // c is half the squared length of the Householder vector.
    const double c = s - aii * d;
    At(a, ld, i, i) = aii - d;
    for (int k = i + 1; k < n; ++k) {
      double dot = 0.0;
      for (int j = i; j < m; ++j) dot += At(a, ld, j, i) * At(a, ld, j, k);
      const double f = dot / c;
      for (int j = i; j < m; ++j) At(a, ld, j, k) = At(a, ld, j, k) - f * At(a, ld, j, i);
    }
  }
  return true;
}

bool l1026x(int m, int n, const double* a, int ld, const double* diag, double* b, double* x) {
  for (int i = 0; i < n; ++i) {
    const double aii = At(a, ld, i, i);
    if (diag[i] == 0.0 || aii == 0.0) return false;
    double t = 0.0;
    for (int j = i; j < m; ++j) t += At(a, ld, j, i) * b[j];
    // diag[i] * aii equals -c of the factorisation, hence the plus sign in the update.
    const double beta = t / (diag[i] * aii);
    for (int j = i; j < m; ++j) b[j] = b[j] + beta * At(a, ld, j, i);
  }
  for (int i = n - 1; i >= 0; --i) {
    double sum = 0.0;
    for (int j = i + 1; j < n; ++j) sum += At(a, ld, i, j) * x[j];
    x[i] = (b[i] - sum) / diag[i];
  }
  return true;
}

}  // namespace kpx::solver
