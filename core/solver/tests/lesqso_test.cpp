/*
 * Checks the least-squares solver through its row-pointer interface on small systems that can be
 * worked out by hand: solutions, the overwritten A and b, rank deficiency, refused arguments, and
 * one array serving as both x and b. The closed 2x2 form is then compared with the general solver
 * on random systems and on singular ones. A solve overwrites A and b, so each System is built
 * afresh and solved once.
 */
#include "kpx/solver/lesqso.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "kpx/solver/householder.h"

namespace kpx::solver {
namespace {

// A caller-side matrix: rows of doubles reached through row pointers.
struct Rows {
  // ptr aims into data's own buffer, so resizing data later, or copying a Rows, would leave
  // pointers to the wrong storage. A short value list is padded with zeros.
  Rows(int rows, int cols, std::vector<double> values) : data(std::move(values)), ptr(rows) {
    data.resize(static_cast<size_t>(rows) * cols);
    for (int i = 0; i < rows; ++i) ptr[i] = data.data() + static_cast<size_t>(i) * cols;
  }
  double* const* p() { return ptr.data(); }
  std::vector<double> data;
  std::vector<double*> ptr;
};

struct System {
  // Inside the initialisers' parentheses the names mean the parameters, not the members. x gets m
  // rows, not n, so tests can watch the entries beyond n.
  System(int m, int n, std::vector<double> a, std::vector<double> b, std::vector<double> x)
      : m(m), n(n), a(m, n, std::move(a)), b(m, 1, std::move(b)), x(m, 1, std::move(x)) {}
  int Solve(LeastSquaresSolver& s) { return s.lesqso(m, n, m, n, a.p(), b.p(), 1, x.p()); }
  int m, n;
  Rows a, b, x;
};

TEST(Lesqso, SquareSystemGivesExactSolution) {
  // 2x + y = 5, x + 3y + z = 8, y + 4z = 13  ->  (2, 1, 3)
  System s(3, 3, {2, 1, 0, 1, 3, 1, 0, 1, 4}, {5, 8, 13}, {0, 0, 0});
  LeastSquaresSolver solver;
  EXPECT_EQ(s.Solve(solver), 0);
  EXPECT_NEAR(s.x.data[0], 2.0, 1e-14);
  EXPECT_NEAR(s.x.data[1], 1.0, 1e-14);
  EXPECT_NEAR(s.x.data[2], 3.0, 1e-14);
  EXPECT_TRUE(solver.Messages().empty());
}

TEST(Lesqso, TwoByOneTakesTheMean) {
  // (x - 1)^2 + (x - 3)^2 is least at x = 2. The 7 lies beyond n = 1.
  System s(2, 1, {1, 1}, {1, 3}, {0, 7});
  LeastSquaresSolver solver;
  s.Solve(solver);
  EXPECT_DOUBLE_EQ(s.x.data[0], 2.0);
  EXPECT_EQ(s.x.data[1], 7.0) << "entries beyond n are the caller's";
}

TEST(Lesqso, OverdeterminedLineFit) {
  // y = c0 + c1 t through (0,1) (1,3) (2,4): c0 = 7/6, c1 = 3/2.
  System s(3, 2, {1, 0, 1, 1, 1, 2}, {1, 3, 4}, {0, 0, 9});
  LeastSquaresSolver solver;
  EXPECT_EQ(s.Solve(solver), 0);
  EXPECT_NEAR(s.x.data[0], 7.0 / 6.0, 1e-14);
  EXPECT_NEAR(s.x.data[1], 1.5, 1e-14);
  EXPECT_EQ(s.x.data[2], 9.0);
}

TEST(Lesqso, OverwritesAWithTheFactorisationAndBWithQtB) {
  System s(3, 2, {1, 0, 1, 1, 1, 2}, {1, 3, 4}, {0, 0, 0});
  LeastSquaresSolver solver;
  s.Solve(solver);
  // R12 sits above the diagonal: R12 = -(column1 . column2) / |column1|.
  EXPECT_NEAR(s.a.data[1], -3.0 / std::sqrt(3.0), 1e-14);
  // Q^T b keeps the length of b; its tail is the residual of the fit.
  const double r0 = 1 - 7.0 / 6, r1 = 3 - (7.0 / 6 + 1.5), r2 = 4 - (7.0 / 6 + 3);
  const double residual = std::sqrt(r0 * r0 + r1 * r1 + r2 * r2);
  // Three rows less two unknowns leave one tail entry, so its size alone is the residual's length,
  // here sqrt(1/6). Its sign depends on the reflections, hence fabs.
  EXPECT_NEAR(std::fabs(s.b.data[2]), residual, 1e-14);
  double norm = 0;
  for (double v : s.b.data) norm += v * v;
  EXPECT_NEAR(norm, 1 + 9 + 16, 1e-12);
}

struct RankCase {
  // Becomes the suffix of the generated test name, so it must be unique and hold only letters,
  // digits and underscores.
  const char* name;
  int m, n;
  std::vector<double> a;
};

class RankDeficient : public testing::TestWithParam<RankCase> {};

TEST_P(RankDeficient, LeavesProbeInFirstUnknownAndCallerValuesInTheRest) {
  const RankCase& c = GetParam();
  // 0.25 differs from the probe's 1, so a stray write to the other entries would show.
  std::vector<double> x(c.m, 0.25);
  System s(c.m, c.n, c.a, std::vector<double>(c.m, 1.0), x);
  LeastSquaresSolver solver;
  EXPECT_EQ(s.Solve(solver), -1);
  EXPECT_EQ(s.x.data[0], 1.0);
  for (int i = 1; i < c.m; ++i) EXPECT_EQ(s.x.data[i], 0.25) << i;
  ASSERT_EQ(solver.Messages().size(), 2u);
  EXPECT_EQ(solver.Messages()[0], kMsgFactorRankDeficient);
  EXPECT_EQ(solver.Messages()[1], kMsgRankDeficient);
  EXPECT_EQ(s.b.data[0], 1.0) << "b is restored after the probe and not solved";
}

// The solver tests for an exact zero, so the cases must reach one without rounding. In
// DependentColumns the first reflection turns the second column (2, 0, 0) into (-2, 0, 0), leaving
// nothing below the first row.
INSTANTIATE_TEST_SUITE_P(Lesqso, RankDeficient,
                         testing::Values(RankCase{"ZeroFirstColumn", 3, 2, {0, 1, 0, 2, 0, 3}},
                                         RankCase{"ZeroMiddleColumn", 3, 3, {1, 0, 2, 1, 0, 3, 1, 0, 4}},
                                         RankCase{"DependentColumns", 3, 2, {1, 2, 0, 0, 0, 0}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Lesqso, FewerRowsThanColumnsIsRefusedWithoutSolution) {
  // x has a single entry here, and the argument check sets it to 1 before refusing. The matrix is
  // never factorised, so one message is recorded instead of the two for rank deficiency.
  System s(1, 2, {1, 1}, {2}, {0.5});
  LeastSquaresSolver solver;
  EXPECT_EQ(s.Solve(solver), -1);
  EXPECT_EQ(s.x.data[0], 1.0);
  ASSERT_EQ(solver.Messages().size(), 1u);
  EXPECT_EQ(solver.Messages()[0], kMsgTooFewRows);
}

struct ArgumentCase {
  const char* name;
  int ii, jj, m, n, n1;
  const char* message;
};

class ArgumentChecks : public testing::TestWithParam<ArgumentCase> {};

TEST_P(ArgumentChecks, ReportTheFirstFailingCheckAndSolveNothing) {
  const ArgumentCase& c = GetParam();
  Rows a(4, 4, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
  Rows b(4, 1, {1, 2, 3, 4});
  Rows x(4, 1, {5, 5, 5, 5});
  LeastSquaresSolver solver;
  EXPECT_EQ(solver.lesqso(c.ii, c.jj, c.m, c.n, a.p(), b.p(), c.n1, x.p()), -1);
  ASSERT_EQ(solver.Messages().size(), 1u);
  EXPECT_EQ(solver.Messages()[0], c.message);
  // These refusals return before the aliasing probe, so neither array has been written.
  EXPECT_EQ(b.data, (std::vector<double>{1, 2, 3, 4}));
  EXPECT_EQ(x.data[1], 5.0);
}

// The first failure ends the chain, so each case must pass the checks ahead of its own:
// NoRightHandSide needs ii >= m, jj >= n and 1 <= n <= m before n1 = 0 is looked at.
INSTANTIATE_TEST_SUITE_P(
    Lesqso, ArgumentChecks,
    testing::Values(ArgumentCase{"RowsBeyondLeadingDimension", 2, 2, 3, 2, 1, kMsgLeadingDimension},
                    ArgumentCase{"ColumnsBeyondSecondDimension", 3, 1, 3, 2, 1, kMsgSecondDimension},
                    ArgumentCase{"NoColumns", 3, 2, 3, 0, 1, kMsgNoColumns},
                    ArgumentCase{"NoRightHandSide", 3, 2, 3, 2, 0, kMsgNoRightHandSide}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Lesqso, SolutionArraySharedWithRightHandSide) {
  Rows a(2, 2, {2, 0, 0, 4});
  Rows b(2, 1, {6, 8});
  LeastSquaresSolver solver;
  // Claiming ii = 3 against jj = 2 is what makes sharing an error. The refusal comes before a is
  // read, so the 2 x 2 storage is enough.
  EXPECT_EQ(solver.lesqso(3, 2, 2, 2, a.p(), b.p(), 1, b.p()), -1);
  ASSERT_EQ(solver.Messages().size(), 1u);
  EXPECT_EQ(solver.Messages()[0], kMsgAliasedSolution);
  EXPECT_EQ(b.data[0], 6.0) << "the probe restores b";

  // The refused call left a and b intact, so they serve again: 2x = 6 and 4y = 8 give (3, 2).
  EXPECT_EQ(solver.lesqso(2, 2, 2, 2, a.p(), b.p(), 1, b.p()), 0);
  EXPECT_NEAR(b.data[0], 3.0, 1e-15);
  EXPECT_NEAR(b.data[1], 2.0, 1e-15);
}

TEST(Lesqso, SystemsBeyondTheInitialWorkAreaAreSolved) {
  // Room for two rows and one column only, so the 3 x 3 system makes all four work areas grow
  // during the call.
  LeastSquaresSolver solver(2, 1);
  System s(3, 3, {2, 1, 0, 1, 3, 1, 0, 1, 4}, {5, 8, 13}, {0, 0, 0});
  EXPECT_EQ(s.Solve(solver), 0);
  EXPECT_NEAR(s.x.data[2], 3.0, 1e-14);
}

TEST(Solve2x2, MatchesTheGeneralSolver) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> u(-3.0, 3.0);
  LeastSquaresSolver solver;
  for (int trial = 0; trial < 2000; ++trial) {
    const double a11 = u(rng), a12 = u(rng), a21 = u(rng), a22 = u(rng), b1 = u(rng), b2 = u(rng);
    const double det = a11 * a22 - a12 * a21;
    if (std::fabs(det) < 0.1) continue;  // keep the comparison to well-posed systems
    System s(2, 2, {a11, a12, a21, a22}, {b1, b2}, {0, 0});
    s.Solve(solver);
    double x[2] = {0, 0};
    ASSERT_TRUE(Solve2x2(a11, a12, a21, a22, b1, b2, x));
    // The tolerance grows with the solution: with entries up to 3 and a determinant of 0.1, an
    // unknown can reach 18 / 0.1 = 180, and rounding grows with it.
    ASSERT_NEAR(x[0], s.x.data[0], 1e-12 * (1 + std::fabs(x[0]))) << trial;
    ASSERT_NEAR(x[1], s.x.data[1], 1e-12 * (1 + std::fabs(x[1]))) << trial;
  }
}

TEST(Solve2x2, SingularLeavesProbeAndSecondUnknownAsLesqsoDoes) {
  // A zero first column, a second row twice the first, and all zeros. Small integers multiply
  // exactly, so det is exactly 0, as the comparison in Solve2x2 requires.
  const double cases[][4] = {{0, 1, 0, 2}, {1, 2, 2, 4}, {0, 0, 0, 0}};
  for (const auto& a : cases) {
    double x[2] = {0.3, 0.4};
    EXPECT_FALSE(Solve2x2(a[0], a[1], a[2], a[3], 1, 1, x));
    EXPECT_EQ(x[0], 1.0);
    EXPECT_EQ(x[1], 0.4);
  }
  // The general solver reports the zero column the same way.
  System s(2, 2, {0, 1, 0, 2}, {1, 1}, {0.3, 0.4});
  LeastSquaresSolver solver;
  s.Solve(solver);
  EXPECT_EQ(s.x.data[0], 1.0);
  EXPECT_EQ(s.x.data[1], 0.4);
}

}  // namespace
}  // namespace kpx::solver
