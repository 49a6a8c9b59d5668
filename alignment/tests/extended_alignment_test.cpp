// ALIGN_CALC_EXTENDED: the grid of start orientations in its order, the
// strict check-target tolerance, the refusals, and a mounting on which the
// plain initial alignment finds nothing while the grid finds the pose the
// final alignment then accepts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>

#include "alignment_rig.h"
#include "kpx/alignment/extended_alignment.h"
#include "kpx/alignment/final_alignment.h"
#include "kpx/alignment/initial_alignment.h"

namespace kpx::alignment {
namespace {

using projection::ProjectorVector;
using projection::Vec3;
using testing::AlignmentRig;

TEST(StartGridTest, CoarseGridIsTwentySevenPointsKappaOutermost) {
  const std::vector<GridPoint> grid = StartGrid(false);
  ASSERT_EQ(grid.size(), 27u);
  // (kappa, phi, omega) in degrees.
  const int first[][3] = {{0, 0, 0}, {0, 0, 30}, {0, 0, -30}, {0, 30, 0}, {0, 30, 30}};
  for (size_t i = 0; i < std::size(first); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(grid[i].kappa, first[i][0]);
    EXPECT_EQ(grid[i].phi, first[i][1]);
    EXPECT_EQ(grid[i].omega, first[i][2]);
  }
  EXPECT_EQ(grid[9].kappa, 30);
  EXPECT_EQ(grid.back().kappa, -30);
  EXPECT_EQ(grid.back().phi, -30);
  EXPECT_EQ(grid.back().omega, -30);
}

TEST(StartGridTest, FineGridSkipsTheCoarsePairsForEveryKappa) {
  const std::vector<GridPoint> grid = StartGrid(true);
  ASSERT_EQ(grid.size(), 280u);
  for (const GridPoint& p : grid) EXPECT_FALSE(p.phiIndex < 3 && p.omegaIndex < 3);
  // The first kappa's points: phi 0 with omega 15, 45, -15, -45, then phi 30 ...
  const int first[][3] = {{0, 0, 15}, {0, 0, 45}, {0, 0, -15}, {0, 0, -45}, {0, 30, 15}};
  for (size_t i = 0; i < std::size(first); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(grid[i].kappa, first[i][0]);
    EXPECT_EQ(grid[i].phi, first[i][1]);
    EXPECT_EQ(grid[i].omega, first[i][2]);
  }
  EXPECT_EQ(grid[40].kappa, 30);
  EXPECT_EQ(grid[40].phi, 0);
  EXPECT_EQ(grid[40].omega, 15);
  EXPECT_EQ(grid.back().kappa, -45);
}

TEST(CheckToleranceTest, NinetyOneStepsPassAndNinetyTwoDoNotAtOneHundredEightyInches) {
  const double allowed = AllowedCheckError(180.0, 0.25, false);
  EXPECT_NEAR(allowed, 91.02, 0.01);
  EXPECT_TRUE(91 < allowed);
  EXPECT_FALSE(92 < allowed);
  // Millimetres: the same distance (4572 mm) allows the same steps.
  EXPECT_NEAR(AllowedCheckError(4572.0, 0.25, true), allowed, 1e-9);
  // A distance equal to the allowed error does not pass.
  const double exact = AllowedCheckError(0.25 * 65535.0 / 91.0, 0.25, false);
  EXPECT_NEAR(exact, 91.0, 1e-9);
}

// A head tilted half a radian about every axis, 150 in from a small group
// of four targets: from the upright start the search finds no mounting.
ProjectorVector AwkwardTruth() {
  ProjectorVector v = testing::SyntheticTruth();
  v.omega = v.phi = v.kappa = 0.5;
  const Vec3 axis = projection::MultiplyTransposed(projection::CalcRotationMatrix(v), {0, 0, -1});
  v.X = 22.0 - 150.0 * axis.x, v.Y = 15.0 - 150.0 * axis.y, v.Z = -150.0 * axis.z;
  return v;
}

std::vector<Vec3> AwkwardTargets() {
  return {{18, 12, 0}, {26, 12.5, 0}, {25.5, 18, 0}, {18.5, 17.5, 0}, {55, 40, 0},
          {-10, -8, 0}, {50, -6, 1}, {-6, 38, 0}, {30, 30, 2}};
}

class ExtendedAlignmentTest : public AlignmentRig {
 protected:
  // The argument line: grid mode, then the first five targets as measured.
  std::string Line(int mode) const {
    std::string line = std::to_string(mode);
    for (int i = 0; i < 5; ++i) {
      const TargetRecord& t = set_.targets[static_cast<size_t>(i)];
      char text[160];
      std::snprintf(text, sizeof text, " %.4f %.4f %.4f %.0f %.0f", t.x, t.y, t.z, t.mx, t.my);
      line += text;
    }
    return line;
  }
};

TEST_F(ExtendedAlignmentTest, FindsTheAwkwardMountingThePlainSearchMisses) {
  Load(AwkwardTargets(), 0, AwkwardTruth());
  ASSERT_EQ(CalcInitialAlignment(context_, MeasuredPairs()), kInitialNoCandidate);

  Load(AwkwardTargets(), 0, AwkwardTruth());
  state_ = AlignmentState{};
  const ExtendedOutcome out = CalcExtendedAlignment(context_, Line(kFineGridMode));
  EXPECT_EQ(out.code, 0);
  EXPECT_TRUE(out.accepted);
  EXPECT_TRUE(out.installed);
  EXPECT_TRUE(state_.initialFlag);
  EXPECT_GT(out.trials, 1);
  // The orientation tried last stays in memory.
  EXPECT_FALSE(settings_.orientation.omega == 0 && settings_.orientation.phi == 0 &&
               settings_.orientation.kappa == 0);

  const std::string grid = ReadFile(Debug("Align6x6Ext.dat"));
  EXPECT_EQ(grid.rfind("i  j  k  Omega  Phi  Kappa \n1 0 0 3      15       0       0\n", 0), 0u) << grid.substr(0, 120);
  EXPECT_NE(grid.find("*** DONE at i,j,k 0 "), std::string::npos);
  const std::string debug = ReadFile(Debug("Debug.dat"));
  EXPECT_NE(debug.find("CoorMatrix\n"), std::string::npos);
  EXPECT_NE(debug.find("After Rotation #4\n"), std::string::npos);

  // The final alignment over all targets refines it.
  const FinalAlignmentOutcome final = CalcFinalAlignment(context_, kModeAfterInitial);
  EXPECT_EQ(final.result, 0) << final.rms << " " << final.ind;
}

TEST_F(ExtendedAlignmentTest, TheCoarseGridTriesTwentySevenPointsAtMost) {
  Load(AwkwardTargets(), 0, AwkwardTruth());
  const ExtendedOutcome out = CalcExtendedAlignment(context_, Line(1));
  EXPECT_LE(out.trials, 27);
  const std::string grid = ReadFile(Debug("Align6x6Ext.dat"));
  EXPECT_EQ(grid.rfind("i  j  k  Omega  Phi  Kappa \n1 0 0 0       0       0       0\n", 0), 0u);
  if (!out.accepted) {
    EXPECT_EQ(out.trials, 27);
  }
}

TEST_F(ExtendedAlignmentTest, AnUnreachableToleranceTriesTheWholeGridAndKeepsTheLastSearch) {
  Load(AwkwardTargets(), 0, AwkwardTruth());
  settings_.orientation.extTol = -1.0;
  const ExtendedOutcome out = CalcExtendedAlignment(context_, Line(1));
  EXPECT_FALSE(out.accepted);
  EXPECT_EQ(out.trials, 27);
  EXPECT_EQ(ReadFile(Debug("Align6x6Ext.dat")).find("DONE"), std::string::npos);
}

TEST_F(ExtendedAlignmentTest, RefusesFewerThanTwentySixValues) {
  Load(AwkwardTargets(), 0, AwkwardTruth());
  const std::string full = Line(1);
  const std::string cases[] = {full.substr(0, full.rfind(' ')), "", "1 2 3 x 5", "six"};
  for (const std::string& line : cases) {
    SCOPED_TRACE(line);
    state_ = AlignmentState{};
    const ExtendedOutcome out = CalcExtendedAlignment(context_, line);
    EXPECT_TRUE(out.refused);
    EXPECT_EQ(out.code, kExtendedRefused);
    EXPECT_FALSE(state_.initialFlag);
  }
  EXPECT_FALSE(std::filesystem::exists(Debug("Align6x6Ext.dat")));
  EXPECT_NE(MainLog().find("ALIGN_CALC_EXTENDED: \"six\" does not give a grid mode and 25 numbers\n"),
            std::string::npos);
}

TEST_F(ExtendedAlignmentTest, AnUnopenableDebugFileAnswersThirteen) {
  std::filesystem::remove_all(Debug(""));
  Load(AwkwardTargets(), 0, AwkwardTruth());
  const ExtendedOutcome out = CalcExtendedAlignment(context_, Line(1));
  EXPECT_EQ(out.code, kExtendedNoDebugFile);
  EXPECT_EQ(out.trials, 0);
  EXPECT_NE(MainLog().find("ERROR: ManualAlignmentExtended: Unable To Open Target File c:/DEZOD/Debug/Debug.dat "
                           "for appending\n"),
            std::string::npos);
}

}  // namespace
}  // namespace kpx::alignment
