// The discrepancy report: targets where the model puts the beam give zero,
// a displaced target its displacement, and the two files their exact texts,
// with invalid records walked over in Accuracy.dat.
#include <gtest/gtest.h>

#include <regex>

#include "kpx/alignment/discrepancy_report.h"
#include "kpx/projection/aim.h"
#include "kpx/testsupport/temp_root.h"
#include "synthetic_targets.h"

namespace kpx::alignment {
namespace {

using projection::ProjectorVector;
using projection::Vec3;

// The fixture reads both report files back as text from under the temporary root. BeamPoint
// inverts the aiming model, so a test can pick galvo steps first and then place a target exactly
// where their beam lands, or a known distance away from it.
class DiscrepancyReportTest : public testsupport::TempRoot {
 protected:
  std::string Raw() const { return ReadFile(root_ + "/c/DEZOD/Debug/RawAccuracy.dat"); }
  // The generation line changes with each run, so it is replaced by fixed text before comparing.
  // If its layout ever stops matching the pattern, the line stays as written and the exact
  // comparison in AccuracyWalksOverAnInvalidRecord fails.
  std::string Accuracy() const {
    // The date line aside.
    return std::regex_replace(ReadFile(Path("Accuracy.dat")),
                              std::regex("Generated on [0-9 /]+ at [0-9 :]+\n"), "Generated on DATE\n");
  }

  // The point the beam of the step pair reaches at depth w (in the vector's
  // frame), from the affine residuals of the model directly.
  static Vec3 BeamPoint(const ProjectorVector& v, int gx, int gy, double w) {
    // Being static, this function cannot use tables_ and geometry_ and builds its own. Both pairs
    // must be made the same way, or the points found here would no longer be where the report
    // expects the beam.
    const config::LinearityTables tables = testing::IdentityTables();
    // The cast to uint16_t wraps silently, so gx and gy must lie within 0 to 65535.
    const config::GalvoAngles a = config::GalvoStepsToAngles(tables, static_cast<uint16_t>(gx), static_cast<uint16_t>(gy));
    const projection::MirrorGeometry g = projection::SetupMirrorGeometry(config::SystemType::KPX1, 1);
    const auto f = [&](double u, double vv) { return projection::CalcAimResiduals(a.x, a.y, u, vv, w, v, g); };
    // With the angles and w held fixed the residuals are affine in u and vv, so three evaluations
    // fix them completely: the value at the origin, and one unit step along each axis whose
    // difference from it is the exact slope.
    const projection::AimResiduals o = f(0, 0), du = f(1, 0), dv = f(0, 1);
    const double a11 = du.f1 - o.f1, a12 = dv.f1 - o.f1, a21 = du.f2 - o.f2, a22 = dv.f2 - o.f2;
    const double det = a11 * a22 - a12 * a21;
    // Cramer's rule for the u and vv at which both residuals vanish: a11 u + a12 vv = -o.f1 and
    // a21 u + a22 vv = -o.f2. With slopes 1, 0, 0, 1 and residuals 2 and 3 at the origin this
    // gives u = -2, vv = -3. det must not be zero, so the two residuals may not depend on u and vv
    // in the same proportion.
    const double u = (-o.f1 * a22 + o.f2 * a12) / det, vv = (-a11 * o.f2 + a21 * o.f1) / det;
    // The transposed matrix is the inverse of the rotation, so it turns the point from the
    // projector's frame back into the targets' frame. The projector's position is added after
    // that, since it is given in the targets' frame.
    return Vec3{v.X, v.Y, v.Z} + projection::MultiplyTransposed(projection::CalcRotationMatrix(v), {u, vv, w});
  }

  // Keep these two in step with the local copies in BeamPoint.
  config::LinearityTables tables_ = testing::IdentityTables();
  projection::MirrorGeometry geometry_ = projection::SetupMirrorGeometry(config::SystemType::KPX1, 1);
};

TEST(DiscrepancySummaryTest, ZerosReportTheFirstPoint) {
  const TargetDiscrepancy zero[4] = {};
  const DiscrepancySummary s = Summarise(zero);
  EXPECT_EQ(s.count, 4);
  EXPECT_EQ(s.rms, 0.0);
  EXPECT_EQ(s.maxTotal, 0.0);
  // Point numbers count from 1. A set whose discrepancies are all zero still names point 1, which
  // leaves 0 to mean that there are no points at all, as the empty case below expects.
  EXPECT_EQ(s.maxXPoint, 1);
  EXPECT_EQ(s.maxYPoint, 1);
  EXPECT_EQ(s.maxTotalPoint, 1);

  // The X values 0.3 and -0.3 tie in size, and so do the Y values 0.4 and -0.4, so these rows show
  // both that the sign is ignored and that the earlier point wins. The third total is sqrt(0.01 +
  // 0.16) = sqrt(0.17).
  const TargetDiscrepancy rows[3] = {{0.3, 0.0, 0.3}, {-0.3, 0.4, 0.5}, {0.1, -0.4, std::sqrt(0.17)}};
  const DiscrepancySummary t = Summarise(rows);
  // The overall RMS is the root of the mean squared total, divided by the number of rows: 0.51 / 3
  // = 0.17, so about 0.41231.
  EXPECT_DOUBLE_EQ(t.rms, std::sqrt((0.09 + 0.25 + 0.17) / 3));
  EXPECT_DOUBLE_EQ(t.rmsX, std::sqrt((0.09 + 0.09 + 0.01) / 3));
  EXPECT_EQ(t.maxXPoint, 1) << "the first of two equal maxima";
  EXPECT_EQ(t.maxYPoint, 2);
  EXPECT_DOUBLE_EQ(t.maxTotal, 0.5);
  EXPECT_EQ(t.maxTotalPoint, 2);

  // No rows would mean a division by zero in the mean, so the empty set has to come out as plain
  // zeros.
  const DiscrepancySummary none = Summarise({});
  EXPECT_EQ(none.count, 0);
  EXPECT_EQ(none.rms, 0.0);
  EXPECT_EQ(none.maxTotalPoint, 0);
}

TEST_F(DiscrepancyReportTest, TargetsWhereTheBeamLandsHaveNoDiscrepancy) {
  const ProjectorVector v = testing::SyntheticTruth();
  const projection::RotationMatrix m = projection::CalcRotationMatrix(v);
  std::vector<ReportTarget> targets;
  const int steps[4][2] = {{30000, 30000}, {38000, 29000}, {36000, 37000}, {27000, 35500}};
  for (const auto& s : steps) {
    // The beam leaves along the negative w axis of the projector's frame, hence the negative
    // depth.
    const Vec3 p = BeamPoint(v, s[0], s[1], -118.0);
    targets.push_back({p.x, p.y, p.z, s[0], s[1]});
    const TargetDiscrepancy d = CalcTargetDiscrepancy(v, m, geometry_, tables_, targets.back());
    EXPECT_NEAR(d.total, 0.0, 1e-9);
    // Moved by 0.1 in X on its own height: off by that much, up to the
    // change of depth the move makes (the beam is followed from the
    // projector's position, not from the mirror it leaves).
    ReportTarget moved = targets.back();
    // A discrepancy is the beam's position minus the target's, so moving the target by -0.1 must
    // give dx = +0.1.
    moved.x -= 0.1;
    const TargetDiscrepancy off = CalcTargetDiscrepancy(v, m, geometry_, tables_, moved);
    EXPECT_NEAR(off.dx, 0.1, 1e-5);
    EXPECT_NEAR(off.dy, 0.0, 1e-5);
  }
  TargetSet set;
  set.count = 4;
  // The report pairs its rows with the valid records of the set in order, so there must be as many
  // valid records as rows.
  for (int i = 0; i < 4; ++i) set.targets[static_cast<size_t>(i)].valid = 1;
  const DiscrepancySummary s = DiscrepancyReport(v, geometry_, tables_, targets, set);
  EXPECT_NEAR(s.rms, 0.0, 1e-9);
  EXPECT_NE(Accuracy().find("RMS Of Discrepancies  is    0.00000 \n"), std::string::npos);
  // The point number is left out of the search: all four totals are rounding noise around zero,
  // and which one is largest is not determined.
  EXPECT_NE(Accuracy().find("Max Total discrepancy of    0.00000 occured at point #"), std::string::npos);
}

TEST_F(DiscrepancyReportTest, AccuracyWalksOverAnInvalidRecord) {
  TargetSet set;
  set.count = 5;
  const char* names[5] = {"LEFT", "", "MIDDLE", "T-4", "RIGHT"};
  for (int i = 0; i < 5; ++i) {
    // The record without a name is printed as T1, from its index counted from 0. T-4 is an
    // ordinary name given here and is printed unchanged.
    set.targets[static_cast<size_t>(i)].name = names[i];
    set.targets[static_cast<size_t>(i)].valid = i == 2 ? 0 : 1;
  }
  // Four report rows for the four valid records, each off by (dx, dy) from
  // where the beam lands. A projector looking straight down: a move on the
  // target's height keeps its depth, so the report finds the move exactly.
  ProjectorVector v = testing::SyntheticTruth();
  v.omega = v.phi = v.kappa = 0.0;
  std::vector<ReportTarget> targets;
  const int steps[4][2] = {{30000, 30000}, {38000, 29000}, {36000, 37000}, {27000, 35500}};
  const double off[4][2] = {{0.4, 0.1}, {0.25, -0.2}, {0.1, 0.05}, {0.3, 0.4}};
  for (int i = 0; i < 4; ++i) {
    const Vec3 p = BeamPoint(v, steps[i][0], steps[i][1], -118.0);
    // Subtracting the offset from the target puts the beam at plus that offset from it, so the
    // report shows the offsets with the signs written above.
    targets.push_back({p.x - off[i][0], p.y - off[i][1], p.z, steps[i][0], steps[i][1]});
  }
  const DiscrepancySummary s = DiscrepancyReport(v, geometry_, tables_, targets, set);
  // The last row decides this: offsets of 0.3 and 0.4 give a total of 0.5.
  EXPECT_NEAR(s.maxTotal, 0.5, 1e-12);
  EXPECT_EQ(Accuracy(),
            "*********************************************************\n\n"
            "Nd:YAG KPX1 Target Discrepancy Report\n"
            "Generated on DATE\n"
            "\n"
            "*********************************************************\n"
            "RMS Of Discrepancies  is    0.36572 \n\n"
            "RMS Of X Discrepancies  is    0.28395 \n"
            "RMS Of Y Discrepancies  is    0.23049 \n\n"
            "Max   X   discrepancy of    0.40000 occured at point #1\n"
            "Max   Y   discrepancy of    0.40000 occured at point #4\n"
            "Max Total discrepancy of    0.50000 occured at point #4\n\n"
            "*********************************************************\n\n"
            "Number of targets is 4\n\n"
            " #       X          Y        Total    Target Name\n\n"
            " 1    0.40000    0.10000    0.41231    LEFT\n"
            " 2    0.25000   -0.20000    0.32016    T1\n"
            " 3  Target is Invalid or Missing\n"
            " 4    0.10000    0.05000    0.11180    T-4\n"
            " 5    0.30000    0.40000    0.50000    RIGHT\n"
            "\n*********************************************************\n");
}

TEST_F(DiscrepancyReportTest, RawAccuracyCarriesTheVectorAndTheRows) {
  ProjectorVector v;
  // The position (10, -5, 180) is about 180.35 long, so the expected distance of 180.00000 shows
  // that it comes from Z and not from the full length. The distance per laser step is then 180 /
  // 65535 = 0.002746623941.
  v.X = 10, v.Y = -5, v.Z = 180;
  v.alpha = 0.001, v.fz = -0.25;
  v.result = -1;
  TargetSet set;
  set.count = 2;
  set.targets[0].name = "FIRST";
  set.targets[0].valid = set.targets[1].valid = 1;
  const ReportTarget targets[2] = {{1.5, 2.25, 0.5, 30000, 31000}, {-4, 8, 0, 35000, 29000}};
  DiscrepancyReport(v, geometry_, tables_, targets, set);
  const std::string raw = Raw();
  // Everything before the debug block follows directly from the inputs and is compared to the
  // letter. The target rows here count from 0, while the discrepancy rows after the debug block
  // count from 1.
  EXPECT_EQ(raw.substr(0, raw.find("DEBUG DATA\n")),
            "Projector Vector\n"
            "X       10.000000000000\n"
            "Y       -5.000000000000\n"
            "Z       180.000000000000\n"
            "Omega   0.000000000000\n"
            "Phi     0.000000000000\n"
            "Kappa   0.000000000000\n"
            "Alpha   0.001000000000\n"
            "Beta    0.000000000000\n"
            "Epsilon 0.000000000000\n"
            "Gamma   0.000000000000\n"
            "Rho     0.000000000000\n"
            "Fy      0.000000000000\n"
            "Fz      -0.250000000000\n"
            "Result  -1.000000000000\n"
            "Distance to tool is 180.00000\n"
            "Distance/laser step 0.002746623941\n"
            "Mirror Spacing is    0.730000\n"
            "Target #, X Y Z Xgalvo Ygalvo  Target Name\n"
            " 0    1.500000    2.250000    0.500000     30000.0     31000.0 FIRST\n"
            " 1   -4.000000    8.000000    0.000000     35000.0     29000.0 T1\n");
  // The comparison is textual, so the signs of zeros count as well: m21 and m32 print as
  // -0.00000000. Rearranging the rotation formulas could flip such a sign and fail this test with
  // the matrix numerically unchanged.
  EXPECT_NE(raw.find("DEBUG DATA\n\nPX   10.00000000\nPY   -5.00000000\nPZ  180.00000000\n"
                     "A    0.00100000\nB    0.00000000\ngamma    0.00000000\nepsilon    0.00000000\n"
                     "rho    0.00000000\nfy    0.00000000\nfz   -0.25000000\n"
                     "m11    1.00000000 m12    0.00000000 m13    0.00000000\n"
                     "m21   -0.00000000 m22    1.00000000 m23    0.00000000\n"
                     "m31    0.00000000 m32   -0.00000000 m33    1.00000000\n"
                     "END OF DEBUG DATA\n"),
            std::string::npos)
      << raw;
  // The discrepancy rows depend on the aiming model, so just their layout is checked: five numbers
  // and the name, with a minus sign allowed on the first and third.
  EXPECT_TRUE(std::regex_search(raw, std::regex("END OF DEBUG DATA\n 1 -?[0-9.]+ [0-9.]+ -?[0-9.]+ [0-9.]+ [0-9.]+    FIRST\n"
                                                " 2 -?[0-9.]+ [0-9.]+ -?[0-9.]+ [0-9.]+ [0-9.]+    T1\n$")))
      << raw;
}

}  // namespace
}  // namespace kpx::alignment
