// The least-squares solver that every fit of the system shares: Householder
// QR without column pivoting solving the overdetermined system A x ~ b.
//
// Callers hold A, b and x as arrays of row pointers (A: m rows of n doubles,
// b and x: m rows of one double). After a call:
//   * x[0..n-1] hold the solution minimising |A x - b|; x[n..m-1] are untouched;
//   * A holds the factorisation and b holds Q^T b, so callers rebuild both
//     before every call;
//   * when A is rank deficient nothing is solved: x[0] is 1 (the value the
//     aliasing probe leaves) and x[1..n-1] keep what the caller put there,
//     which makes a fitting loop see a large correction and not converge.
// The solver owns its work areas; they are allocated when it is built and
// grow only when a larger system arrives, never per call.
#pragma once

#include <string>
#include <vector>

namespace kpx::solver {

// The texts the solver records (never prints) when it cannot solve.
inline constexpr char kMsgLeadingDimension[] = " lesqso: ii < m";
inline constexpr char kMsgSecondDimension[] = " lesqso: jj < n";
inline constexpr char kMsgNoColumns[] = " lesqso: n < 1";
inline constexpr char kMsgTooFewRows[] = " lesqso: n > m";
inline constexpr char kMsgNoRightHandSide[] = " lesqso: n1 < 1";
inline constexpr char kMsgAliasedSolution[] = " lesqso:  x = b but ii != jj";
inline constexpr char kMsgFactorRankDeficient[] = " l1025x: matrix A is rank-deficient";
inline constexpr char kMsgRankDeficient[] = " lesqso: matrix A is rank deficient";
inline constexpr char kMsgZeroDiagonal[] = " l1026x:  diag[j] = 0 or A[j][j] = 0";

// Systems up to this size are served without any allocation after
// construction (600 targets give 1200 rows; the largest fit has 13 unknowns).
inline constexpr int kDefaultMaxRows = 1200;
inline constexpr int kDefaultMaxColumns = 13;

class LeastSquaresSolver {
 public:
  explicit LeastSquaresSolver(int maxRows = kDefaultMaxRows, int maxColumns = kDefaultMaxColumns);

  // Solves A x ~ b for one right-hand side. ii and jj are the allocated rows
  // and columns of A, m and n the rows and columns in use, n1 the number of
  // right-hand sides (only the first is solved). Returns 0 when x received a
  // solution, -1 otherwise (argument error or rank deficiency; Messages()
  // says which). A call with fewer rows than columns is refused like a
  // rank-deficient one: x[0] becomes 1 and no solution is written, so the
  // fit it belongs to cannot converge on it.
  int lesqso(int ii, int jj, int m, int n, double* const* a, double* const* b, int n1,
             double* const* x);

  // The texts recorded by the last call, in order (empty after a solution).
  const std::vector<std::string>& Messages() const { return messages_; }

 private:
  bool CheckArguments(int ii, int jj, int m, int n, int n1, double* const* b, double* const* x);
  void Reserve(int m, int n);

  std::vector<double> a_;     // column-major copy of A
  std::vector<double> b_;     // copy of b
  std::vector<double> diag_;  // diagonal of R
  std::vector<double> x_;     // solution
  std::vector<std::string> messages_;
};

}  // namespace kpx::solver
