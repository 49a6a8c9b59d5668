// The job: its layers read with the projection library's readers, and the
// layers projected and stepped on the real server, judged from what the head
// draws.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "kpx/headsim/socket_server.h"
#include "kpx/station/job.h"
#include "station_rig.h"

namespace kpx::station {
namespace {

namespace fs = std::filesystem;

std::string SampleJob() { return std::string(KPX_SOURCE_DIR) + "/examples/jobs/LumenarPoints.dat"; }

// Ties the layer numbers, line ranges and point counts to the sample files, so an edit to those
// files must be matched here.
TEST(JobFile, TheSampleJobsLayersAndTheirPoints) {
  EXPECT_EQ(IndexPathFor("/a/b/LumenarPoints.dat"), "/a/b/LumenarPointsIndex.dat");
  const JobLoad load = ReadJob(SampleJob());
  ASSERT_TRUE(load.ok) << load.error;
  ASSERT_EQ(load.job.layers.size(), 3u);
  const JobLayer& first = load.job.layers[0];
  EXPECT_EQ(first.number, 1);
  EXPECT_EQ(first.level, 1);
  EXPECT_EQ(first.firstLine, 1);
  EXPECT_EQ(first.lastLine, 29);
  EXPECT_EQ(first.outlinePoints + first.textPoints, 29);
  EXPECT_GT(first.textPoints, 0);  // the ply's label
  EXPECT_EQ(load.job.layers[2].outlinePoints + load.job.layers[2].textPoints, 112 - 59 + 1);
}

TEST(JobFile, AMissingFileOrIndexIsNamed) {
  EXPECT_NE(ReadJob("/nonexistent/LumenarPoints.dat").error.find("no such job file"), std::string::npos);
  // The process id keeps test runs going on at the same time out of each other's directory.
  const fs::path dir = fs::temp_directory_path() / ("kpx-station-job-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // Only the points file is copied, so ReadJob passes its first check and stops at the index.
  fs::copy_file(SampleJob(), dir / "LumenarPoints.dat", fs::copy_options::overwrite_existing);
  const JobLoad load = ReadJob((dir / "LumenarPoints.dat").string());
  EXPECT_FALSE(load.ok);
  EXPECT_NE(load.error.find("layer index is missing"), std::string::npos) << load.error;
  fs::remove_all(dir);
}

class JobStepperTest : public StationRig {
 protected:
  // Lit points the head draws now.
  int LitPoints() {
    // Counts the spots drawn with the laser on; moves with it off are in the record too and would
    // blur the comparisons.
    int lit = 0;
    for (const headsim::DrawnSpot& s : headsim::ParseDrawnRecordJson(head_->Device().DrawnRecordJson()))
      lit += s.point.laser ? 1 : 0;
    return lit;
  }
};

TEST_F(JobStepperTest, LayersAreProjectedAndSteppedWithinTheJob) {
  StartStation("default.json", kDefaultFactoryCalibration, true);
  const JobLoad load = ReadJob(SampleJob());
  ASSERT_TRUE(load.ok);
  JobStepper stepper({connection_.get()}, load.job);
  EXPECT_EQ(stepper.current(), 0);
  // The job has three layers, so 4 is rejected before any file is copied or command sent.
  EXPECT_FALSE(stepper.Project(4).ok);
  StepOutcome out = stepper.Project(1);
  ASSERT_TRUE(out.ok) << out.problems.at(0);
  EXPECT_EQ(stepper.current(), 1);
  EXPECT_TRUE(Exists("LumenarPointsIndex.dat"));
  const int firstLit = LitPoints();
  EXPECT_GT(firstLit, 0);

  // Each pair is a direction and the layer expected after it. The repeated 3 and the repeated 1
  // show that stepping past either end projects the end layer again and still succeeds.
  const int sequence[][2] = {{+1, 2}, {+1, 3}, {+1, 3}, {-1, 2}, {-1, 1}, {-1, 1}};
  for (const auto& [direction, expected] : sequence) {
    out = direction > 0 ? stepper.Next() : stepper.Previous();
    ASSERT_TRUE(out.ok) << (out.problems.empty() ? "" : out.problems.front());
    EXPECT_EQ(stepper.current(), expected);
  }
  // Labels off: the layer's text is no longer drawn.
  out = stepper.SetLabels(false);
  ASSERT_TRUE(out.ok) << (out.problems.empty() ? "" : out.problems.front());
  // Layer 1 again, so the count is compared with firstLit for the same layer and only the labels
  // differ.
  out = stepper.Project(1);
  ASSERT_TRUE(out.ok) << (out.problems.empty() ? "" : out.problems.front());
  EXPECT_LT(LitPoints(), firstLit);
  ASSERT_TRUE(stepper.Stop().ok);
  EXPECT_EQ(stepper.current(), 0);
  EXPECT_EQ(LitPoints(), 0);
}

// The second root does not exist, so the copy fails there and OnEach passes it over. The one
// problem expected is therefore the one from Send, merged into Project's outcome, while the first
// projector still draws.
TEST_F(JobStepperTest, AProjectorThatDoesNotAnswerIsNamedAndTheOthersGoOn) {
  StartStation("default.json", kDefaultFactoryCalibration, true);
  Connection nobody("/nonexistent-root");
  JobStepper stepper({connection_.get(), &nobody}, ReadJob(SampleJob()).job);
  const StepOutcome out = stepper.Project(1);
  EXPECT_FALSE(out.ok);
  ASSERT_EQ(out.problems.size(), 1u);
  EXPECT_NE(out.problems[0].find("/nonexistent-root"), std::string::npos) << out.problems[0];
  EXPECT_GT(LitPoints(), 0);
}

}  // namespace
}  // namespace kpx::station
