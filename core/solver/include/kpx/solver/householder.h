// The two halves of the least-squares solver, on column-major storage:
// l1025x factorises A by Householder reflections without column pivoting,
// l1026x applies the reflections to one right-hand side and back-substitutes.
// They are exposed so that the fixed 2x2 aim solve can be checked against
// them; every other caller goes through lesqso (lesqso.h).
#pragma once

namespace kpx::solver {

// Element (row, column) of a column-major matrix with leading dimension ld.
inline double& At(double* a, int ld, int row, int column) { return a[row + column * ld]; }
inline double At(const double* a, int ld, int row, int column) { return a[row + column * ld]; }

// Factorises the m x n matrix a (m >= n) in place: on return the Householder
// vectors lie on and below the diagonal, R above it, and diag holds the n
// diagonal entries of R. Returns false when a column of the remaining
// submatrix is exactly zero (rank deficiency); the columns before it are
// factorised, the rest are left as they stood.
bool l1025x(int m, int n, double* a, int ld, double* diag);

// Replaces b (m entries) by Q^T b and writes the n unknowns into x. Returns
// false when a diagonal entry is zero, which cannot happen after a complete
// factorisation; x is then untouched.
bool l1026x(int m, int n, const double* a, int ld, const double* diag, double* b, double* x);

// The same two steps for a square 2x2 system, written out for the aim
// iteration, which runs them for every projected point. The arithmetic is
// the general routines' own, operation for operation, so both give the same
// bits. On a rank-deficient matrix x[0] becomes 1 and x[1] is left alone,
// exactly as lesqso leaves its caller's solution vector.
inline bool SolveHouseholder2x2(double a11, double a12, double a21, double a22, double b1, double b2,
                                double x[2]) {
  x[0] = 1.0;
  double s = 0.0;
  s += a11 * a11;
  s += a21 * a21;
  if (s == 0.0) return false;
  double sigma = __builtin_sqrt(s);
  const double d1 = a11 >= 0.0 ? -sigma : sigma;
  const double c1 = s - a11 * d1;
  a11 = a11 - d1;
  double dot = 0.0;
  dot += a11 * a12;
  dot += a21 * a22;
  const double f = dot / c1;
  a12 = a12 - f * a11;
  a22 = a22 - f * a21;

  s = 0.0;
  s += a22 * a22;
  if (s == 0.0) return false;
  sigma = __builtin_sqrt(s);
  const double d2 = a22 >= 0.0 ? -sigma : sigma;
  a22 = a22 - d2;

  if (d1 == 0.0 || a11 == 0.0) return false;
  double t = 0.0;
  t += a11 * b1;
  t += a21 * b2;
  double beta = t / (d1 * a11);
  b1 = b1 + beta * a11;
  b2 = b2 + beta * a21;
  if (d2 == 0.0 || a22 == 0.0) return false;
  t = 0.0;
  t += a22 * b2;
  beta = t / (d2 * a22);
  b2 = b2 + beta * a22;

  const double x2 = b2 / d2;
  double sum = 0.0;
  sum += a12 * x2;
  x[1] = x2;
  x[0] = (b1 - sum) / d1;
  return true;
}

}  // namespace kpx::solver
