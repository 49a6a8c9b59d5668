/*
 * Checks the table lookups and the conversions between galvo steps and optical angles, all in
 * memory. A step stands for a nominal mirror angle, the table turns that into the actual one, and
 * the result is doubled into an optical angle in radians, negated for X; the reverse path undoes
 * this. Identity tables give figures that can be worked out by hand, a curved table tests
 * correction and round trips, and irregular tables are compared with two plain reference walks.
 */
#include "kpx/config/linearity.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

namespace kpx::config {
namespace {

constexpr double kPi = std::numbers::pi;

LinearityTables IdentityTables() {
  LinearityTables t;
  FillIdentityTable(t.x);
  FillIdentityTable(t.y);
  return t;
}

// A smooth, monotone table such as a real head carries: 401 entries over
// +-15 deg nominal, the mirror lagging up to 0.4 deg at the ends.
LinearityTable CurvedTable() {
  LinearityEntries e{};
  for (int i = 0; i < kLinearityEntries; ++i) {
    const double nominal = -15.0 + i * 0.075;
    // At nominal -15 the sine is -1, so the actual angle is -15 + 0.4 = -14.6. The correction
    // changes by at most about 0.042 per degree, well below 1, so actual keeps rising with nominal
    // and the table can be inverted.
    e[i] = {nominal, nominal - 0.4 * std::sin(nominal / 15.0 * kPi / 2)};
  }
  LinearityTable t;
  t.Assign(e);
  return t;
}

struct StepCase {
  uint16_t step;
  double mechanical;  // degrees
};

class IdentityStepsToAngles : public testing::TestWithParam<StepCase> {};

TEST_P(IdentityStepsToAngles, GiveTwiceTheMechanicalAngleWithXNegated) {
  const LinearityTables t = IdentityTables();
  const GalvoAngles a = GalvoStepsToAngles(t, GetParam().step, GetParam().step);
  // Twice the mechanical angle in radians is degrees * pi / 90, so 15 gives pi / 6.
  const double optical = GetParam().mechanical * kPi / 90.0;
  EXPECT_NEAR(a.x, -optical, 1e-15);
  EXPECT_NEAR(a.y, optical, 1e-15);
}

// 65535 steps span 30 degrees, which leaves no step at the exact centre: 32768 lies half a step
// above it, at 0.5 * 30 / 65535 = 0.000229 degrees.
INSTANTIATE_TEST_SUITE_P(Linearity, IdentityStepsToAngles,
                         testing::Values(StepCase{32768, 0.00022888532845044633},
                                         StepCase{32767, -0.00022888532845044633},
                                         StepCase{0, -15.0}, StepCase{65535, 15.0},
                                         StepCase{16384, -7.4998855573357748}));

TEST(Linearity, StepZeroIsSixtyDegreesAcrossTheField) {
  const GalvoAngles a = GalvoStepsToAngles(IdentityTables(), 0, 0);
  EXPECT_DOUBLE_EQ(a.x, kPi / 6);
  EXPECT_DOUBLE_EQ(a.y, -kPi / 6);
}

struct AngleCase {
  double x, y;
  uint16_t xStep, yStep;
};

class IdentityAnglesToSteps : public testing::TestWithParam<AngleCase> {};

TEST_P(IdentityAnglesToSteps, ClampAtThirtyDegrees) {
  const AngleCase& c = GetParam();
  const GalvoSteps s = AnglesToGalvoSteps(IdentityTables(), c.x, c.y);
  EXPECT_EQ(s.x, c.xStep);
  EXPECT_EQ(s.y, c.yStep);
}

// Angles beyond pi / 6, about 0.5236, end at the same steps as the limit itself. In the last case
// 0.6 and -0.53 are both outside and both give 0, because X runs against its angle.
INSTANTIATE_TEST_SUITE_P(
    Linearity, IdentityAnglesToSteps,
    testing::Values(AngleCase{0.0, 0.0, 32768, 32768}, AngleCase{-0.0, -0.0, 32768, 32768},
                    AngleCase{kMaxOpticalAngle, kMaxOpticalAngle, 0, 65535},
                    AngleCase{-kMaxOpticalAngle, -kMaxOpticalAngle, 65535, 0},
                    AngleCase{1.0, 1.0, 0, 65535}, AngleCase{-4.0, -4.0, 65535, 0},
                    AngleCase{0.6, -0.53, 0, 0}));

TEST(Linearity, CurvedTableRoundTripsEveryStep) {
  LinearityTables t;
  t.x = CurvedTable();
  t.y = CurvedTable();
  // The stride of 37 samples 1766 steps and stays 100 away from either end, clear of the clamping.
  for (int step = 100; step <= 65435; step += 37) {
    const auto s = static_cast<uint16_t>(step);
    const GalvoAngles a = GalvoStepsToAngles(t, s, s);
    const GalvoSteps back = AnglesToGalvoSteps(t, a.x, a.y);
    ASSERT_EQ(back.x, s);
    ASSERT_EQ(back.y, s);
  }
}

TEST(Linearity, CurvedTableCorrectsTheAngle) {
  LinearityTables t;
  t.x = CurvedTable();
  t.y = CurvedTable();
  // Code 0 is -15 deg nominal; the mirror stands at -14.6 deg.
  const GalvoAngles a = GalvoStepsToAngles(t, 0, 0);
  EXPECT_NEAR(a.y, -14.6 * kPi / 90, 1e-12);
  EXPECT_NEAR(a.x, 14.6 * kPi / 90, 1e-12);
}

TEST(LinearityLookup, ForwardMatchesInterpolatesOrGivesMinusHundred) {
  LinearityTable t;
  LinearityEntries e{};
  // Nominal runs from -10 to 10 in steps of 0.05 and actual is its double, so 1.025, midway
  // between two entries, must give 2.05.
  for (int i = 0; i < kLinearityEntries; ++i) e[i] = {-10.0 + i * 0.05, 2.0 * (-10.0 + i * 0.05)};
  t.Assign(e);
  EXPECT_EQ(t.Actual(-10.0), -20.0);
  EXPECT_DOUBLE_EQ(t.Actual(1.025), 2.05);
  EXPECT_EQ(t.Actual(10.0), 20.0);
  EXPECT_EQ(t.Actual(10.01), kOutOfTableAngle);
  EXPECT_EQ(t.Actual(-10.01), kOutOfTableAngle);
  LinearityTables tables;
  tables.x = t;
  tables.y = t;
  // Code 0 stands for -15 deg, outside this table: the caller gets -100 deg.
  EXPECT_DOUBLE_EQ(GalvoStepsToAngles(tables, 0, 0).y, -100.0 * kPi / 90.0);
}

TEST(LinearityLookup, InverseFallsBackToTheTableEnds) {
  LinearityTable t = CurvedTable();
  // Outside the table the inverse returns the largest or smallest actual value, here 14.6 or
  // -14.6, and not a nominal one. NaN fails each comparison and ends at the smallest.
  EXPECT_EQ(t.Nominal(20.0), t[400].actual);
  EXPECT_EQ(t.Nominal(-20.0), t[0].actual);
  EXPECT_EQ(t.Nominal(std::nan("")), t[0].actual);
}

TEST(LinearityLookup, InverseBracketsDescendingEntries) {
  LinearityTable t;
  t.Set(0, {0.0, 5.0});
  t.Set(1, {1.0, 3.0});
  // Entries 2..400 are zero: (1, 3) -> (0, 0) brackets 1.5 descending.
  EXPECT_DOUBLE_EQ(t.Nominal(4.0), 0.5);
  // 1.5 is midway between the actual values 3 and 0, so the result is midway between the nominal
  // values 1 and 0.
  EXPECT_DOUBLE_EQ(t.Nominal(1.5), 0.5);
  EXPECT_EQ(t.Nominal(6.0), 5.0);
}

// The lookups as plainly defined: walk the entries, first match wins.
double WalkActual(const LinearityTable& t, double v) {
  for (int i = 0; i < kLinearityEntries; ++i) {
    if (t[i].nominal == v) return t[i].actual;
    // A bracket needs rising neighbours, so equal or falling pairs are passed over and the divisor
    // below cannot be zero.
    if (i + 1 < kLinearityEntries && t[i].nominal < v && v < t[i + 1].nominal)
      return t[i].actual + (v - t[i].nominal) * (t[i + 1].actual - t[i].actual) /
                               (t[i + 1].nominal - t[i].nominal);
  }
  return -100.0;
}

double WalkNominal(const LinearityTable& t, double v) {
  // Both start beyond the angles used here, so the first entry replaces them. They cover the whole
  // table only when the walk finds no match, which is the one case that uses them.
  double hi = -360, lo = 360;
  for (int i = 0; i < kLinearityEntries; ++i) {
    if (t[i].actual > hi) hi = t[i].actual;
    if (t[i].actual < lo) lo = t[i].actual;
    if (t[i].actual == v) return t[i].nominal;
    if (i + 1 < kLinearityEntries &&
        ((t[i].actual < v && v < t[i + 1].actual) || (t[i + 1].actual < v && v < t[i].actual)))
      return t[i].nominal + (v - t[i].actual) * (t[i + 1].nominal - t[i].nominal) /
                                (t[i + 1].actual - t[i].actual);
  }
  // Neighbouring entries bracket every value between the smallest and largest actual, so a v that
  // gets here lies outside that range or is NaN, which takes lo.
  return v >= hi ? hi : lo;
}

TEST(LinearityLookup, AgreesWithThePlainWalkOnAnyTable) {
  // The fixed seed repeats the same tables and queries on each run, so a failure printed with its
  // table and value can be reproduced.
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> value(-18.0, 18.0);
  std::vector<LinearityTable> tables(4);
  FillIdentityTable(tables[0]);
  tables[1] = CurvedTable();
  LinearityEntries e = tables[1].Entries();
  std::swap(e[200], e[230]);  // an ascending run that breaks in the middle
  tables[2].Assign(e);
  for (auto& entry : e) entry = {value(rng), value(rng)};  // no order at all
  tables[3].Assign(e);
  for (size_t k = 0; k < tables.size(); ++k) {
    const LinearityTable& t = tables[k];
    for (int i = 0; i < 20000; ++i) {
      // Random values would hardly ever equal an entry, so every tenth query takes one from the
      // table. As 10 and 401 share no factor, these 2000 queries reach every entry.
      const double v = i % 10 == 0 ? t[i % kLinearityEntries].nominal : value(rng);
      // Equality is exact, so a faster lookup must pick the same entries as the walk and also
      // round the same way.
      ASSERT_EQ(t.Actual(v), WalkActual(t, v)) << k << " " << v;
      const double w = i % 10 == 0 ? t[i % kLinearityEntries].actual : value(rng);
      ASSERT_EQ(t.Nominal(w), WalkNominal(t, w)) << k << " " << w;
    }
  }
}

TEST(LinearityLookup, EmulationTableIsTheIdentityInsideFifteenDegrees) {
  LinearityTable t;
  FillIdentityTable(t);
  EXPECT_EQ(t[150].nominal, 0.0);
  EXPECT_EQ(t[300].nominal, 15.0);
  // The grid ends at entry 300 and the next one is zero, so the table as a whole is not ascending
  // and a search must allow for the drop.
  EXPECT_EQ(t[301].nominal, 0.0);
  for (double v = -15.0; v <= 15.0; v += 0.0137) {
    ASSERT_NEAR(t.Actual(v), v, 1e-12);
    ASSERT_NEAR(t.Nominal(v), v, 1e-12);
  }
  EXPECT_EQ(t.Actual(15.5), kOutOfTableAngle);
}

TEST(Linearity, NominalToStepStaysInsideTheDacRange) {
  EXPECT_EQ(NominalToStep(-15.0), 0);
  EXPECT_EQ(NominalToStep(15.0), 65535);
  EXPECT_EQ(NominalToStep(16.0), 65535) << "no wrap to the far side of the field";
  EXPECT_EQ(NominalToStep(-16.0), 0);
  // The centre falls at 32767.5 and rounds up to 32768.
  EXPECT_EQ(NominalToStep(0.0), 32768);
}

}  // namespace
}  // namespace kpx::config
