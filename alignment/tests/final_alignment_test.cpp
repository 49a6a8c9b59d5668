// ALIGN_CALC_FINAL on targets generated from a known projector vector: the
// model chosen for the targets' spread, the pose and tilts recovered, the
// tolerances with their boundaries, the start from the initial vector, the
// refusals and the layouts that cannot be fitted.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "alignment_rig.h"
#include "kpx/alignment/final_alignment.h"
#include "kpx/alignment/final_fit.h"
#include "kpx/alignment/initial_alignment.h"

namespace kpx::alignment {
namespace {

using testing::AlignmentRig;
using testing::FourTargets;
using testing::GridPoints;
using testing::PoseNear;
using testing::SyntheticTruth;

// Targets spread over some 0.8 rad of the field: the pose and both tilts are
// well told apart even with the steps rounded to whole steps. (On a narrow
// group the distance and the tilts trade against each other.)
std::vector<projection::Vec3> WideGrid(int n = 12) { return GridPoints(n, -25, -20, 95, 70); }

class FinalAlignmentTest : public AlignmentRig {
 protected:
  // The base set-up runs first, so that the session values are laid over whatever it prepares. The
  // name and setting are later expected in the fitted vector and in Projector.ini.
  void SetUp() override {
    AlignmentRig::SetUp();
    state_.session.name = "JOB7";
    state_.session.setting = 1;
  }
  // Counts newline characters, so a last line without one would not be counted.
  static size_t Lines(const std::string& text) {
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
  }
};

// Fills in the galvo steps and leaves the rest of each working target at its defaults, which is
// enough for choosing a model from the spread.
std::vector<WorkingTarget> Steps(std::initializer_list<std::pair<int, int>> steps) {
  std::vector<WorkingTarget> w;
  for (const auto& [x, y] : steps) {
    WorkingTarget t;
    t.gx = x, t.gy = y;
    w.push_back(t);
  }
  return w;
}

TEST(FinalModelTest, TheSpreadOfTheStepsChoosesTheModel) {
  struct Case {
    const char* what;
    std::vector<WorkingTarget> working;
    const char* model;
  };
  // The field is 65536 steps wide, so a quarter is 16384: 36384 - 20000 reaches it exactly and
  // gets model 8, and one step less does not. Compact groups are judged by how far they lie from
  // the centre, 32768, in each axis. Steps of 40000 and 41000 in Y against 32000 and 33000 in X
  // are 7732 off in Y but 268 in X, giving 7a. Ties go to 7b, also with opposite signs: the last
  // group lies at -4000 in X and +4000 in Y.
  const Case cases[] = {
      {"spread over a quarter of the field in X", Steps({{20000, 32000}, {36384, 33000}}), "8"},
      {"spread over a quarter of the field in Y", Steps({{32000, 10000}, {32500, 26384}}), "8"},
      {"just under a quarter", Steps({{20000, 32000}, {36383, 33000}}), "7b"},
      {"compact, off centre in Y", Steps({{32000, 40000}, {33000, 41000}}), "7a"},
      {"compact, off centre in X", Steps({{40000, 32000}, {41000, 33000}}), "7b"},
      {"compact, equal offsets", Steps({{36000, 36000}, {37000, 37000}}), "7b"},
      {"compact, equal offsets either side", Steps({{28000, 36000}, {29536, 37536}}), "7b"},
  };
  // EXPECT_STREQ compares the characters; a plain equality would compare the two pointers.
  for (const Case& c : cases) EXPECT_STREQ(ModelName(ChooseModel(c.working)), c.model) << c.what;
}

// The arguments are the RMS error, the largest individual error, and then their two limits in the
// same order. A value equal to its limit passes; 2 reports the RMS and 3 the individual error.
TEST(FinalModelTest, ToleranceBoundariesAreAccepted) {
  EXPECT_EQ(ToleranceResult(0.02, 0.05, 0.02, 0.05), 0);
  EXPECT_EQ(ToleranceResult(0.0200001, 0.05, 0.02, 0.05), 2);
  EXPECT_EQ(ToleranceResult(0.0200001, 0.0500001, 0.02, 0.05), 2) << "RMS is judged first";
  EXPECT_EQ(ToleranceResult(0.02, 0.0500001, 0.02, 0.05), 3);
}

TEST_F(FinalAlignmentTest, RecoversThePoseAndBothTiltsFromAWideSpread) {
  // The second argument of Load is the index of the mounting the targets are generated for, as
  // ModeZeroSearchesTheMountingFirst shows with 15.
  Load(WideGrid(), 0);
  const FinalAlignmentOutcome out = CalcFinalAlignment(context_, 2);
  ASSERT_FALSE(out.refused);
  ASSERT_EQ(out.result, 0);
  const projection::ProjectorVector& v = state_.current;
  EXPECT_EQ(v.note, "8");
  EXPECT_TRUE(PoseNear(v, SyntheticTruth(), 0.01, 5e-5));
  EXPECT_NEAR(v.alpha, SyntheticTruth().alpha, 5e-5);
  EXPECT_NEAR(v.beta, SyntheticTruth().beta, 5e-5);
  EXPECT_LT(v.rms, 0.005);
  EXPECT_EQ(v.id, "JOB7");
  EXPECT_EQ(v.setting, 1);
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(state_.session.status, 0);
  EXPECT_EQ(state_.session.mode, 2);
  EXPECT_TRUE(state_.lastComputedSet);
  EXPECT_EQ(state_.lastComputed.X, v.X);

  EXPECT_EQ(Lines(ReadFile(Data("Targets.dat"))), 12u);
  EXPECT_EQ(Lines(ReadFile(Debug("B4FinalAlign.dat"))), 12u);
  // This targets.dat in the debug directory is a different file from Targets.dat in the data
  // directory, counted above; they differ in content as well as in case.
  const std::string snapshots = ReadFile(Debug("targets.dat"));
  size_t heads = 0;
  // Each hit is followed by a search from one character further on, so the same heading is not
  // found twice; npos ends the loop.
  for (size_t at = 0; (at = snapshots.find("Num Tgts RmsErrMax", at)) != std::string::npos; ++at) ++heads;
  EXPECT_EQ(heads, 4u) << "created, then appended three times";
  EXPECT_NE(ReadFile(Data("Accuracy.dat")).find("Number of targets is 12\n"), std::string::npos);
  EXPECT_NE(ReadFile(Data("Projector.ini")).find("ALIGN_ID=JOB7"), std::string::npos);
  // The stored vector is read back through the regular reader, which checks that the file can be
  // parsed and not just that it was written.
  config::AlignmentSection stored;
  ASSERT_EQ(ReadProjectorVectorFile(stored), 0);
  EXPECT_NEAR(stored.px, v.X, 1e-9);
  EXPECT_EQ(settings_.finalAlignment.alignVars, "8");
}

TEST_F(FinalAlignmentTest, ACompactGroupOffCentreInYFitsAlpha) {
  // An 8 x 6 in group 25 in off the projector's foot in Y.
  Load(GridPoints(9, 18, 38, 8, 6), 0);
  const FinalAlignmentOutcome out = CalcFinalAlignment(context_, 2);
  ASSERT_EQ(out.result, 0);
  EXPECT_EQ(state_.current.note, "7a");
  // Model 7a fits alpha and holds beta, so beta has to come through the fit unchanged, hence the
  // very tight bound.
  EXPECT_NEAR(state_.current.beta, SyntheticTruth().beta, 1e-12) << "the factory value";
  // A compact group tells the pose less well.
  EXPECT_TRUE(PoseNear(state_.current, SyntheticTruth(), 0.3, 2e-3));
}

TEST_F(FinalAlignmentTest, AnRmsEqualToTheToleranceIsAccepted) {
  Load(WideGrid(), 0);
  // Wide limits let the first run through, whatever its errors are; those errors then serve as the
  // exact limits for the runs below.
  set_.RmsErrMax = set_.IndErrMax = 1.0;
  const FinalAlignmentOutcome first = CalcFinalAlignment(context_, 2);
  ASSERT_EQ(first.result, 0);
  ASSERT_GT(first.rms, 0.0);

  set_.RmsErrMax = first.rms;
  // This needs the fit to repeat to the last bit. The first run has already installed its vector
  // in state_.current, so a mode 2 that started from the current vector could end on slightly
  // different errors and miss the limit.
  EXPECT_EQ(CalcFinalAlignment(context_, 2).result, 0);
  // nextafter gives the closest double below the error, the smallest possible step past the
  // boundary.
  set_.RmsErrMax = std::nextafter(first.rms, 0.0);
  EXPECT_EQ(CalcFinalAlignment(context_, 2).result, 2);
  // The RMS limit is opened again because RMS is judged first: left too tight, it would answer 2
  // and hide the individual check.
  set_.RmsErrMax = 1.0;
  set_.IndErrMax = first.ind;
  EXPECT_EQ(CalcFinalAlignment(context_, 2).result, 0);
  set_.IndErrMax = std::nextafter(first.ind, 0.0);
  EXPECT_EQ(CalcFinalAlignment(context_, 2).result, 3);
}

TEST_F(FinalAlignmentTest, AFailedToleranceKeepsTheCurrentVector) {
  Load(WideGrid(), 0);
  // An arbitrary marker, far from any fitted position, so that an overwritten vector shows at
  // once.
  state_.current.X = 1234.5;
  // The measured steps are rounded to whole steps, so a perfect fit is out of reach and this limit
  // has to fail.
  set_.RmsErrMax = 1e-9;
  const FinalAlignmentOutcome out = CalcFinalAlignment(context_, 2);
  EXPECT_EQ(out.result, 2);
  EXPECT_FALSE(out.installed);
  EXPECT_EQ(state_.current.X, 1234.5);
  // A rejected fit is still recorded in lastComputed with its result code, and it is a good pose
  // here; just the installation and the files that go with it are withheld.
  EXPECT_EQ(state_.lastComputed.result, 2);
  EXPECT_TRUE(PoseNear(state_.lastComputed, SyntheticTruth(), 0.01, 1e-4));
  EXPECT_EQ(state_.session.status, 2);
  EXPECT_FALSE(std::filesystem::exists(Data("Pjvect.dat")));
  EXPECT_FALSE(std::filesystem::exists(Data("Projector.ini")));
}

TEST_F(FinalAlignmentTest, ModeOneStartsFromTheInitialVectorOnce) {
  std::vector<projection::Vec3> targets = FourTargets();
  // Four targets for the initial alignment and eight more make the twelve lines expected in
  // Targets.dat.
  for (const projection::Vec3& p : WideGrid(8)) targets.push_back(p);
  Load(targets, 1);
  ASSERT_EQ(CalcInitialAlignment(context_, MeasuredPairs()), 0);
  ASSERT_TRUE(state_.initialFlag);

  const FinalAlignmentOutcome first = CalcFinalAlignment(context_, 1);
  ASSERT_EQ(first.result, 0);
  EXPECT_FALSE(state_.initialFlag) << "consumed";
  EXPECT_TRUE(PoseNear(state_.current, SyntheticTruth(), 0.01, 1e-4));
  EXPECT_EQ(Lines(ReadFile(Data("Targets.dat"))), 12u);

  // With the flag consumed, mode 1 is not refused but falls back to the fixed start, so it reaches
  // the same pose in more iterations.
  const FinalAlignmentOutcome again = CalcFinalAlignment(context_, 1);
  ASSERT_EQ(again.result, 0);
  EXPECT_LT(first.vector.iterations, again.vector.iterations)
      << "the repeat starts from the fixed start, far from the pose";
  EXPECT_TRUE(PoseNear(state_.current, SyntheticTruth(), 0.01, 1e-4));
}

TEST_F(FinalAlignmentTest, ModeZeroSearchesTheMountingFirst) {
  Load(WideGrid(), 15);
  const FinalAlignmentOutcome out = CalcFinalAlignment(context_, 0);
  ASSERT_EQ(out.result, 0);
  // The search has to arrive at the mounting the targets were generated for.
  EXPECT_EQ(coordinates_.index, 15);
  EXPECT_TRUE(PoseNear(state_.current, SyntheticTruth(), 0.01, 1e-4));
  EXPECT_EQ(Lines(ReadFile(Debug("Test6x6.dat"))), 12u);
  // rfind with position 0 can match at the very start of the text alone, so this is a starts-with
  // test.
  EXPECT_EQ(ReadFile(Debug("Test6x6.dat")).rfind(": 0 ", 0), 0u);
}

TEST_F(FinalAlignmentTest, TargetCountsOutOfRangeAreRefused) {
  Load(GridPoints(600, 0, 0, 40, 30), 0);
  FinalAlignmentOutcome out = CalcFinalAlignment(context_, 2);
  EXPECT_TRUE(out.refused);
  EXPECT_EQ(out.result, 5);
  // A refusal comes before anything is recorded or written, so neither lastComputed nor
  // Targets.dat may exist yet.
  EXPECT_FALSE(state_.lastComputedSet);
  EXPECT_FALSE(std::filesystem::exists(Data("Targets.dat")));

  for (int i = 0; i < 600; ++i) set_.targets[static_cast<size_t>(i)].valid = 0;
  out = CalcFinalAlignment(context_, 2);
  EXPECT_TRUE(out.refused) << "no valid target";

  set_.targets[599].valid = 1;
  // Index 599 is the 600th record, so a count of 599 ends just before it. Records past the count
  // must be ignored even when they are marked valid.
  set_.count = 599;
  EXPECT_TRUE(CalcFinalAlignment(context_, 2).refused) << "the valid one is beyond the count";
}

TEST_F(FinalAlignmentTest, LayoutsThatCannotBeFittedFailWithoutNaN) {
  struct Case {
    const char* what;
    std::vector<projection::Vec3> targets;
  };
  // Three targets give six residuals, fewer than the seven or more unknowns of a pose with one or
  // two tilts. The other two layouts have residuals enough, but on one line the targets do not fix
  // the turn about that line, and a single repeated point adds nothing after its first entry.
  for (const Case& c : {Case{"three targets", {{0, 0, 0}, {40, 0, 0}, {20, 30, 1}}},
                        Case{"one line", {{0, 0, 0}, {10, 5, 1}, {20, 10, 2}, {30, 15, 3}, {40, 20, 4}}},
                        Case{"one point", {{10, 10, 0}, {10, 10, 0}, {10, 10, 0}, {10, 10, 0}, {10, 10, 0}}}}) {
    SCOPED_TRACE(c.what);
    Load(c.targets, 0);
    // Starting from a known current vector lets the check below show that a failed fit leaves it
    // alone.
    state_.current = SyntheticTruth();
    const FinalAlignmentOutcome out = CalcFinalAlignment(context_, 2);
    EXPECT_EQ(out.result, 1);
    EXPECT_TRUE(std::isfinite(out.rms) && std::isfinite(out.ind));
    EXPECT_EQ(state_.current.X, SyntheticTruth().X);
    for (const char* file : {"Tpirv.dat", "RawAccuracy.dat", "B4FinalAlign.dat"})
      EXPECT_FALSE(HasNan(ReadFile(Debug(file)))) << file;
    EXPECT_FALSE(HasNan(ReadFile(Data("Accuracy.dat"))));
  }
}

}  // namespace
}  // namespace kpx::alignment
