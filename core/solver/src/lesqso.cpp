/*
 * Copies a system held through row pointers into one column-major block, factorises and solves it
 * there, and copies the results back. The argument check comes first and may itself write to x and
 * b. The work areas are members reused from call to call, so one solver must not run two calls at
 * once.
 */
#include "kpx/solver/lesqso.h"

#include <algorithm>
#include <cstddef>

#include "kpx/solver/householder.h"

namespace kpx::solver {

LeastSquaresSolver::LeastSquaresSolver(int maxRows, int maxColumns) {
  Reserve(std::max(maxRows, 1), std::max(maxColumns, 1));
}

void LeastSquaresSolver::Reserve(int m, int n) {
  const auto cells = static_cast<std::size_t>(m) * static_cast<std::size_t>(n);
  // Only the cell count matters, because each call lays A out with its own m as leading dimension.
  if (a_.size() < cells) a_.resize(cells);
  if (b_.size() < static_cast<std::size_t>(m)) b_.resize(m);
  if (diag_.size() < static_cast<std::size_t>(n)) diag_.resize(n);
  if (x_.size() < static_cast<std::size_t>(n)) x_.resize(n);
  messages_.reserve(4);
}

bool LeastSquaresSolver::CheckArguments(int ii, int jj, int m, int n, int n1, double* const* b,
                                        double* const* x) {
  const char* failure = nullptr;
  if (ii < m) {
    failure = kMsgLeadingDimension;
  } else if (jj < n) {
    failure = kMsgSecondDimension;
  } else if (n < 1) {
    failure = kMsgNoColumns;
  } else if (n > m) {
    // Too few equations: refused like a rank-deficient matrix, so that the
    // fit sees a large first correction and cannot converge on it.
    if (m >= 1) x[0][0] = 1.0;
    failure = kMsgTooFewRows;
  } else if (n1 < 1) {
    failure = kMsgNoRightHandSide;
  }
  if (failure != nullptr) {
    messages_.emplace_back(failure);
    return false;
  }
  // Aliasing probe: when x and b are one array, writing b[0] shows in x[0].
  const double saved = b[0][0];
  // This 1 is what stays in x[0] when the factorisation fails later. With a shared array,
  // restoring b[0] undoes it.
  x[0][0] = 1.0;
  b[0][0] = -1.0;
  const bool aliased = x[0][0] == -1.0;
  b[0][0] = saved;
  if (aliased && ii != jj) {
    messages_.emplace_back(kMsgAliasedSolution);
    return false;
  }
  return true;
}

int LeastSquaresSolver::lesqso(int ii, int jj, int m, int n, double* const* a, double* const* b,
                               int n1, double* const* x) {
  messages_.clear();
  if (!CheckArguments(ii, jj, m, n, n1, b, x)) return -1;
  Reserve(m, n);
  double* ca = a_.data();
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < m; ++i) At(ca, m, i, j) = a[i][j];
  for (int i = 0; i < m; ++i) b_[i] = b[i][0];

  int status = 0;
  if (!l1025x(m, n, ca, m, diag_.data())) {
    messages_.emplace_back(kMsgFactorRankDeficient);
    messages_.emplace_back(kMsgRankDeficient);
    status = -1;
  } else if (!l1026x(m, n, ca, m, diag_.data(), b_.data(), x_.data())) {
    messages_.emplace_back(kMsgZeroDiagonal);
    status = -1;
  }

  // Runs after a failure too: A then holds the partial factorisation.
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < n; ++j) a[i][j] = At(ca, m, i, j);
  for (int i = 0; i < m; ++i) b[i][0] = b_[i];
  // Written after b, so that in a shared array the solution replaces the first n entries of Q^T b.
  if (status == 0)
    for (int i = 0; i < n; ++i) x[i][0] = x_[i];
  return status;
}

}  // namespace kpx::solver
