// ALIGN_CALC_INITIAL on targets generated from a known projector vector: the
// search finds the mounting among the 24 and the refit the pose; the
// refusals leave the previous alignment untouched; layouts that cannot tell
// a pose fail without a NaN anywhere.
#include <gtest/gtest.h>

#include <filesystem>

#include "alignment_rig.h"
#include "kpx/alignment/candidate_search.h"
#include "kpx/alignment/initial_alignment.h"
#include "kpx/projection/coordinate_matrix.h"

namespace kpx::alignment {
namespace {

using testing::AlignmentRig;
using testing::FourTargets;
using testing::PoseNear;
using testing::SyntheticTruth;

// Runs CalcInitialAlignment on targets whose pose and mounting are known beforehand. In most tests
// Load fills the target set, MeasuredPairs supplies the matching number line, and the result is
// read from the return code, the state, the set and the trace files. A successful run replaces the
// steps in the set with mirror angles, so the same set cannot be aligned twice without a new Load.
// The return codes keep the outcomes apart: 0 for an alignment, 1 when no pose is found, 5 for
// refused input and 13 when the debug file cannot be opened.
class InitialAlignmentTest : public AlignmentRig {};

// Builds the expected Coormatrix.dat for candidate k. Each text line holds one column of the
// table's matrix, since the row index runs within the line, so the file is the transpose of the
// table as stored. The index and a fixed closing line follow.
std::string CoormatrixText(int k) {
  const auto& t = kCandidateRotations[k];
  std::string text;
  for (int c = 0; c < 3; ++c)
    text += std::to_string(t[0][c]) + " " + std::to_string(t[1][c]) + " " + std::to_string(t[2][c]) + "\n";
  return text + std::to_string(k) + "\nmatrix was written!\n";
}

TEST_F(InitialAlignmentTest, FindsTheMountingAndThePose) {
  struct Case {
    const char* what;
    int mounting;
  };
  for (const Case& c : {Case{"upright", 0}, Case{"turned 90 degrees about the vertical", 1},
                        Case{"upside down", 15}, Case{"on its side", 8}, Case{"on its other side", 19}}) {
    SCOPED_TRACE(c.what);
    Load(FourTargets(), c.mounting);
    // A fresh state for each mounting, so that a flag or pose left by the previous case cannot
    // satisfy the checks below.
    state_ = AlignmentState{};
    ASSERT_EQ(CalcInitialAlignment(context_, MeasuredPairs()), 0);
    EXPECT_TRUE(state_.initialFlag);
    EXPECT_EQ(coordinates_.index, c.mounting);
    EXPECT_EQ(ReadFile(Data("Coormatrix.dat")), CoormatrixText(c.mounting));
    EXPECT_TRUE(PoseNear(state_.initial, SyntheticTruth(), 0.02, 2e-4));
    EXPECT_EQ(state_.initial.note, "6");
    // 19 characters is the length of a stamp such as 2026/01/02-03:04:05; the stamp itself changes
    // from run to run, so only its length is compared.
    EXPECT_EQ(state_.initial.dts.size(), 19u) << state_.initial.dts;
    // The set's first four targets now hold mirror angles, and steps in gx, gy.
    EXPECT_LT(std::fabs(set_.targets[0].mx), 0.6);
    EXPECT_GT(set_.targets[0].gx, 1000);
  }
}

TEST_F(InitialAlignmentTest, WritesItsTraceFiles) {
  Load(FourTargets(), 1);
  ASSERT_EQ(CalcInitialAlignment(context_, MeasuredPairs()), 0);
  const std::string calign = ReadFile(Debug("Calign.dat"));
  // rfind with position 0 can match only at the very start, so a result of 0 means the text begins
  // with this line. The checks with find accept the line anywhere.
  EXPECT_EQ(calign.rfind("ROTATION # 0\n", 0), 0u);
  EXPECT_NE(calign.find("ROTATION # 23\n"), std::string::npos);
  EXPECT_NE(calign.find("******Aligned at 1\n"), std::string::npos);
  EXPECT_NE(calign.find("Rot Matrix is 0 1 0... -1 0 0... 0 0 1\n"), std::string::npos);
  const std::string debug = ReadFile(Debug("Debug.dat"));
  EXPECT_EQ(debug.rfind("Testing - in trycalib routine!!!\n"
                        "... #  Iter result X     Y     Z     omega     phi     kappa\n",
                        0),
            0u);
  EXPECT_NE(debug.find("Best Fit was matrix 1\n"), std::string::npos);
  EXPECT_NE(debug.find("Min Disc "), std::string::npos);
  EXPECT_EQ(ReadFile(Debug("TryCalib.dat")).rfind("******************\nMatrix #0\n", 0), 0u);
  const std::string tpirv = ReadFile(Debug("Tpirv.dat"));
  EXPECT_EQ(tpirv.rfind("\n************************\nWill Loop For 1 angles.\n"
                        "\n************************\nAngle  0\nRMS    ",
                        0),
            0u);
  EXPECT_NE(tpirv.find("BEST FIT is 0\n"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(Data("Accuracy.dat")));
}

TEST_F(InitialAlignmentTest, RefusesNumbersThatAreNotTheMeasuredOnes) {
  Load(FourTargets(), 0);
  // A full copy taken before any call, so that the comparison in the loop covers the whole set and
  // not just the steps.
  const TargetSet before = set_;
  const std::string good = MeasuredPairs();
  // The last value off by half a step.
  const std::string halfOff = good + ".5";
  struct Case {
    const char* what;
    std::string line;
  };
  // Cutting at the last space drops the eighth number. The half-step case keeps all eight and
  // differs only in the last, so it fails on its value and not on the count.
  for (const Case& c : {Case{"empty line", ""}, Case{"seven numbers", good.substr(0, good.rfind(' '))},
                        Case{"a value half a step off", halfOff}, Case{"words", "a b c d e f g h"}}) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(CalcInitialAlignment(context_, c.line), 5);
    // The steps must still be steps after a refusal; had they been converted to angles first, a
    // corrected line could no longer match them.
    EXPECT_EQ(set_, before);
    EXPECT_FALSE(state_.initialFlag);
  }
  // The call is noted in the debug file even though each call in this test was refused, while the
  // matrix file must not appear.
  EXPECT_NE(ReadFile(Debug("Debug.dat")).find("Manual Alignment called\n"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(Data("Coormatrix.dat")));
}

TEST_F(InitialAlignmentTest, RefusesTargetsThatWereNotScanned) {
  Load(FourTargets(), 0);
  // Index 2 is the third target; the log counts from one and so names target 3.
  set_.targets[2].valid = 0;
  EXPECT_EQ(CalcInitialAlignment(context_, MeasuredPairs()), 5);
  EXPECT_NE(MainLog().find("target 3 was not found by its last scan"), std::string::npos);

  // A set of three targets.
  const std::vector<projection::Vec3> four = FourTargets();
  Load(std::vector<projection::Vec3>(four.begin(), four.begin() + 3), 0);
  // Empties the fourth slot, so that no target of the earlier four-target load can stand in for
  // the missing one.
  set_.targets[3] = {};
  EXPECT_EQ(CalcInitialAlignment(context_, "1 2 3 4 5 6 0 0"), 5);

  // Targets never scanned: zero steps, not valid.
  set_ = TargetSet{};
  set_.count = 4;
  // Eight zeros equal the unscanned steps, so comparing numbers alone would accept this line. The
  // valid marks are what must turn it away.
  EXPECT_EQ(CalcInitialAlignment(context_, "0 0 0 0 0 0 0 0"), 5);
}

TEST_F(InitialAlignmentTest, ASecondRunNeedsNewScans) {
  Load(FourTargets(), 0);
  // Taken before the first run, because that run overwrites mx and my with angles.
  const std::string steps = MeasuredPairs();
  ASSERT_EQ(CalcInitialAlignment(context_, steps), 0);
  const projection::ProjectorVector first = state_.initial;
  EXPECT_EQ(CalcInitialAlignment(context_, steps), 5) << "the set holds angles now";
  char angles[512];
  // 17 significant digits carry a double through text unchanged, so the refusal that follows
  // cannot come from rounding in the printed angles.
  std::snprintf(angles, sizeof angles, "%.17g %.17g %.17g %.17g %.17g %.17g %.17g %.17g", set_.targets[0].mx,
                set_.targets[0].my, set_.targets[1].mx, set_.targets[1].my, set_.targets[2].mx,
                set_.targets[2].my, set_.targets[3].mx, set_.targets[3].my);
  EXPECT_EQ(CalcInitialAlignment(context_, angles), 5) << "angles are not steps";
  EXPECT_EQ(state_.initial.X, first.X);

  // Scanned again: taken.
  Load(FourTargets(), 0);
  EXPECT_EQ(CalcInitialAlignment(context_, MeasuredPairs()), 0);
}

TEST_F(InitialAlignmentTest, AnswersThirteenWithoutItsDebugFile) {
  Load(FourTargets(), 0);
  // A directory under the file's name makes the open fail without depending on access rights.
  std::filesystem::create_directories(Debug("Debug.dat"));
  EXPECT_EQ(CalcInitialAlignment(context_, MeasuredPairs()), 13);
  EXPECT_NE(MainLog().find("ERROR: ManualAlignment: Unable To Open Target File"), std::string::npos);
  // A value equal to its own floor is a whole number, as steps are. The failed open must therefore
  // come before the conversion to angles.
  EXPECT_DOUBLE_EQ(set_.targets[0].mx, std::floor(set_.targets[0].mx)) << "still steps";
}

TEST_F(InitialAlignmentTest, NoCandidatePassesWhenTheProjectorIsTooClose) {
  // 30 in above the targets: below the 40 in standoff of the head.
  projection::ProjectorVector near = SyntheticTruth();
  near.Z = 30.0;
  Load(FourTargets(), 0, near);
  // The numbers match the set, so the input is taken and the answer is 1, not the 5 of a refused
  // line.
  ASSERT_EQ(CalcInitialAlignment(context_, MeasuredPairs()), 1);
  EXPECT_FALSE(state_.initialFlag);
  EXPECT_NE(ReadFile(Debug("Debug.dat")).find("NO Fit-1\n"), std::string::npos);
  EXPECT_NE(ReadFile(Debug("Debug.dat")).find("6x6 Did Not Run Properly - 0 rot mat ind\n"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(Data("Coormatrix.dat")));
}

TEST_F(InitialAlignmentTest, DegenerateLayoutsFailWithoutNaN) {
  struct Case {
    const char* what;
    std::vector<projection::Vec3> targets;
  };
  // The second layout lies on one line through the origin: its points are 0, 1, 2 and 4 times (10,
  // 5, 1), so a turn about that line leaves them where they are and the pose has no single answer.
  for (const Case& c : {Case{"one point", {{10, 10, 0}, {10, 10, 0}, {10, 10, 0}, {10, 10, 0}}},
                        Case{"one line", {{0, 0, 0}, {10, 5, 1}, {20, 10, 2}, {40, 20, 4}}}}) {
    SCOPED_TRACE(c.what);
    Load(c.targets, 0);
    state_ = AlignmentState{};
    EXPECT_EQ(CalcInitialAlignment(context_, MeasuredPairs()), 1);
    EXPECT_FALSE(state_.initialFlag);
    for (const char* file : {"Debug.dat", "Calign.dat", "TryCalib.dat", "Tpirv.dat", "RawAccuracy.dat"})
      EXPECT_FALSE(HasNan(ReadFile(Debug(file)))) << file;
    EXPECT_FALSE(HasNan(ReadFile(Data("Accuracy.dat"))));
  }
}

// Turned 0.612 rad about the vertical, the projector is candidate 0 with
// kappa 0.612 and equally candidate 1 with kappa 0.612 - pi/2: the same pose,
// the same fit up to rounding. The lower index wins.
TEST_F(InitialAlignmentTest, EquivalentMountingsTieAndTheLowerIndexWins) {
  projection::ProjectorVector turned = SyntheticTruth();
  // Candidate 1 then needs 0.612 - pi/2, about -0.959. With the usual kappa of 0.35 it would need
  // about -1.221, a much larger turn.
  turned.kappa = 0.612;
  Load(FourTargets(), 0, turned);
  ASSERT_EQ(CalcInitialAlignment(context_, MeasuredPairs()), 0);
  const projection::ProjectorVector& other = state_.candidates.records[1];
  ASSERT_EQ(other.result, 0) << "candidate 1 fits as well";
  // The record holds the search's simplified fit, hence the tolerance of 0.01; the refitted pose
  // below is held to 2e-4 in its angles.
  EXPECT_NEAR(other.kappa, 0.612 - 1.5707963267948966, 0.01) << "the simplified fit";
  EXPECT_EQ(coordinates_.index, 0);
  EXPECT_TRUE(PoseNear(state_.initial, turned, 0.02, 2e-4));
  EXPECT_NE(ReadFile(Debug("Debug.dat")).find("Best Fit was matrix 0\n"), std::string::npos);
}

// Calls CandidateSearch directly, after preparing its input by hand: the first four targets are
// copied out of the set and their steps turned into angles through the linearity tables. This
// exposes the ranking of the candidates without the refit that follows in a full run.
TEST_F(InitialAlignmentTest, TheWinnerAgreesBestWithTheMeasuredAngles) {
  Load(FourTargets(), 0);
  std::vector<WorkingTarget> working;
  for (int i = 0; i < 4; ++i) {
    WorkingTarget w = TakeTarget(set_.targets[static_cast<size_t>(i)]);
    // mx and my hold steps up to here and angles from the next line on; both must be read before
    // either is overwritten.
    const config::GalvoAngles a = StepAngles(tables_, w.mx, w.my);
    w.mx = a.x, w.my = a.y;
    working.push_back(w);
  }
  const std::vector<WorkingTarget> untouched = working;
  ASSERT_EQ(CandidateSearch(context_, working, untouched), 0);
  // Every candidate that passed has a larger angular discrepancy than the winner.
  for (int k = 1; k < kCandidateCount; ++k) {
    const projection::ProjectorVector& r = state_.candidates.records[static_cast<size_t>(k)];
    // Candidates that failed are skipped, since their discrepancy takes no part in the choice.
    if (r.result == 0) {
      // The strict comparison needs a pose without an equivalent mounting. At a kappa of 0.612,
      // candidates 0 and 1 would agree up to rounding and either could come out larger.
      EXPECT_GT(r.angularRms, state_.candidates.records[0].angularRms) << k;
    }
  }
}

}  // namespace
}  // namespace kpx::alignment
