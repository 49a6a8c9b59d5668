// The alignment sequence against the real LumenarLaser on kpx-headsim: from a
// never-aligned projector with four taught targets to an accepted fit and the
// pose; then every way it stops short -- a target not found (re-scanned, or
// left out), a fit out of tolerance, a refused command, a server that stops
// in the middle, the operator's Cancel -- each with the reason in words and
// the station still able to go on.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kpx/testsupport/head_rig.h"
#include "station_rig.h"

namespace kpx::station {
namespace {

using Steps = std::vector<SequenceStep>;

class AlignmentSequenceTest : public StationRig {
 protected:
  // Every step the sequence announced, in order, without repeats.
  AlignmentSequence::Progress Recorder(Steps& steps) {
    return [&steps](const SequenceReport& r) {
      if (steps.empty() || steps.back() != r.step) steps.push_back(r.step);
    };
  }
};

TEST_F(AlignmentSequenceTest, ANeverAlignedProjectorIsAlignedFromFourTaughtTargets) {
  StartStation();
  AlignmentSequence sequence(*connection_, ExampleTool());
  TeachFirstFour(sequence);
  Steps steps;
  const SequenceReport r = sequence.Run(Recorder(steps));
  ASSERT_EQ(r.step, SequenceStep::kDone) << r.problem;
  EXPECT_EQ(steps, (Steps{SequenceStep::kLoadTool, SequenceStep::kStartSession, SequenceStep::kScanTarget,
                          SequenceStep::kInitialFit, SequenceStep::kScanTarget, SequenceStep::kFinalFit,
                          SequenceStep::kCloseSession, SequenceStep::kReadPose, SequenceStep::kDone}));
  ASSERT_EQ(r.targets.size(), 8u);
  for (size_t i = 0; i < r.targets.size(); ++i) {
    SCOPED_TRACE(i);
    const TargetProgress& t = r.targets[i];
    ASSERT_EQ(t.status, TargetStatus::kFound) << t.reason;
    const headsim::GalvoSteps truth = *truth_->TargetCentreSteps(i);
    EXPECT_NEAR(t.centre->x, truth.x, 1.5);
    EXPECT_NEAR(t.centre->y, truth.y, 1.5);
    EXPECT_TRUE(t.hasDiscrepancy);
    EXPECT_LT(std::hypot(t.dx, t.dy, t.dz), 0.005);
  }
  EXPECT_TRUE(r.fit.accepted);
  EXPECT_LT(r.fit.rms, 0.005);
  ASSERT_TRUE(r.pose.known);
  const projection::ProjectorVector p = testsupport::TruePoseVector(truth_->GetScene());
  EXPECT_LT(std::hypot(r.pose.position[0] - p.X, r.pose.position[1] - p.Y, r.pose.position[2] - p.Z), 0.2);

  // Aligned now: a second run finds every target where the alignment
  // predicts it, without any teaching.
  AlignmentSequence again(*connection_, ExampleTool());
  const SequenceReport r2 = again.Run();
  ASSERT_EQ(r2.step, SequenceStep::kDone) << r2.problem;
  for (const TargetProgress& t : r2.targets) EXPECT_EQ(t.status, TargetStatus::kFound);
}

TEST_F(AlignmentSequenceTest, ATargetNotFoundIsRescannedOrLeftOutAndTheFitRunsAgain) {
  StartStation();
  AlignmentSequence sequence(*connection_, ExampleTool());
  TeachFirstFour(sequence);
  sequence.Teach(2, {2000, 60000});  // nowhere near T3
  SequenceReport r = sequence.Run();
  ASSERT_EQ(r.step, SequenceStep::kNeedsAttention) << r.problem;
  EXPECT_EQ(r.target, 2);
  EXPECT_EQ(r.targets[2].status, TargetStatus::kNotFound);
  EXPECT_NE(r.problem.find("T3 was not found"), std::string::npos) << r.problem;
  EXPECT_NE(r.targets[2].reason.find("2000, 60000"), std::string::npos) << r.targets[2].reason;
  EXPECT_FALSE(r.fit.fitted);
  // Without an initial alignment the others had no predicted position.
  EXPECT_EQ(r.targets[5].status, TargetStatus::kNotFound);

  // The operator steers onto T3 and scans it again; the others follow.
  sequence.Teach(2, NearTarget(2));
  r = sequence.Rescan(2);
  EXPECT_EQ(r.step, SequenceStep::kNeedsAttention);
  ASSERT_EQ(r.targets[2].status, TargetStatus::kFound) << r.problem;
  for (int i = 4; i < 8; ++i) {
    r = sequence.Rescan(i);
    ASSERT_EQ(r.targets[static_cast<size_t>(i)].status, TargetStatus::kFound) << i << r.problem;
  }
  // One target left out: the fit goes on without it.
  r = sequence.LeaveOut(6);
  EXPECT_EQ(r.targets[6].status, TargetStatus::kLeftOut);
  r = sequence.Fit();
  ASSERT_EQ(r.step, SequenceStep::kDone) << r.problem;
  EXPECT_FALSE(r.targets[6].hasDiscrepancy);
  EXPECT_TRUE(r.targets[7].hasDiscrepancy);
}

TEST_F(AlignmentSequenceTest, AFitOutOfToleranceLeavesTheSessionOpenWithTheVerdict) {
  StartStation();
  Tool tool = ExampleTool();
  // The same targets with a tolerance no real fit meets.
  std::vector<std::string> lines = tool.lines;
  lines[0] = "8 0.00001 0.00001 0.05";
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  const ToolLoad tight = ParseToolText(text, "tight.tool");
  ASSERT_TRUE(tight.ok) << tight.error;
  AlignmentSequence sequence(*connection_, tight.tool);
  TeachFirstFour(sequence);
  const SequenceReport r = sequence.Run();
  ASSERT_EQ(r.step, SequenceStep::kNeedsAttention) << r.problem;
  EXPECT_TRUE(r.fit.fitted);
  EXPECT_FALSE(r.fit.accepted);
  EXPECT_TRUE(r.fit.code == 2 || r.fit.code == 3) << r.fit.code;
  EXPECT_NE(r.fit.verdict.find("at most 0.0000"), std::string::npos) << r.fit.verdict;
  EXPECT_NE(r.problem.find("RmsErrMax"), std::string::npos) << r.problem;
  for (const TargetProgress& t : r.targets) EXPECT_TRUE(t.hasDiscrepancy);
  // The operator gives up: the session closes and the server is free.
  EXPECT_EQ(sequence.Close().step, SequenceStep::kCancelled);
  EXPECT_TRUE(connection_->Exchange("ALIGN_INQUIRE").ok());
}

TEST_F(AlignmentSequenceTest, ARefusedCommandSaysWhoOwnsTheProjector) {
  StartStation();
  ASSERT_EQ(Kpxcmd({"-n", "CRANE", "SYSTEM_TAKEOWN", "1"}).exitStatus, 0);
  AlignmentSequence sequence(*connection_, ExampleTool());
  TeachFirstFour(sequence);
  const SequenceReport r = sequence.Run();
  ASSERT_EQ(r.step, SequenceStep::kFailed);
  EXPECT_TRUE(r.failed.refused());
  EXPECT_EQ(r.failed.command, "PARM_SET_TOOL");
  EXPECT_NE(r.problem.find("CRANE owns the projector"), std::string::npos) << r.problem;
  // Taken back, the same sequence goes through.
  ASSERT_TRUE(connection_->Exchange("SYSTEM_TAKEOWN", {"1"}).answered());
  EXPECT_EQ(sequence.Run().step, SequenceStep::kDone);
}

TEST_F(AlignmentSequenceTest, AServerThatStopsInTheMiddleEndsTheSequenceWithTheReason) {
  StartStation();
  AlignmentSequence sequence(*connection_, ExampleTool());
  TeachFirstFour(sequence);
  bool stopped = false;
  const SequenceReport r = sequence.Run([&](const SequenceReport& p) {
    if (!stopped && p.step == SequenceStep::kScanTarget && p.target == 2) {
      stopped = true;
      StopServer();
    }
  });
  ASSERT_TRUE(stopped);
  ASSERT_EQ(r.step, SequenceStep::kFailed);
  EXPECT_EQ(r.failed.kind, Answer::Kind::kNoServer);
  EXPECT_NE(r.problem.find("No LumenarLaser is running"), std::string::npos) << r.problem;
  EXPECT_EQ(r.targets[1].status, TargetStatus::kFound);  // what it had is kept
}

TEST_F(AlignmentSequenceTest, CancelStopsBetweenTwoCommandsAndClosesTheSession) {
  StartStation();
  AlignmentSequence sequence(*connection_, ExampleTool());
  TeachFirstFour(sequence);
  Steps steps;
  const SequenceReport r = sequence.Run([&](const SequenceReport& p) {
    if (steps.empty() || steps.back() != p.step) steps.push_back(p.step);
    if (p.step == SequenceStep::kScanTarget && p.target == 1) sequence.Cancel();
  });
  ASSERT_EQ(r.step, SequenceStep::kCancelled) << r.problem;
  EXPECT_EQ(r.targets[1].status, TargetStatus::kNotScanned);
  EXPECT_EQ(r.targets[0].status, TargetStatus::kFound);
  // ALIGN_INQUIRE's status 4: no session.
  const Answer inquire = connection_->Exchange("ALIGN_INQUIRE");
  ASSERT_TRUE(inquire.ok());
  EXPECT_NE(inquire.body[0].find(" 4 "), std::string::npos) << inquire.body[0];
}

}  // namespace
}  // namespace kpx::station
