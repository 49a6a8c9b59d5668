// The two halves of the least-squares solver, on column-major storage:
// l1025x factorises A by Householder reflections without column pivoting,
// l1026x applies the reflections to one right-hand side and back-substitutes.
// Callers go through lesqso (lesqso.h); the aim iteration uses the closed
// 2x2 form below.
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

// The solution lesqso gives for a square 2x2 system, in closed form, for the
// aim iteration, which solves one for every correction of every projected
// point. For a regular matrix the unpivoted Householder solution is the
// unique solution, so only rounding differs. Singularity shows as lesqso
// shows rank deficiency: x[0] becomes 1 and x[1] keeps the caller's value
// (a zero first column, or columns that are exactly dependent). Returns
// false then.
inline bool Solve2x2(double a11, double a12, double a21, double a22, double b1, double b2,
                     double x[2]) {
  const double det = a11 * a22 - a12 * a21;
  if ((a11 == 0.0 && a21 == 0.0) || det == 0.0) {
    x[0] = 1.0;
    return false;
  }
  const double inverse = 1.0 / det;
  x[0] = (b1 * a22 - a12 * b2) * inverse;
  x[1] = (a11 * b2 - a21 * b1) * inverse;
  return true;
}

}  // namespace kpx::solver
