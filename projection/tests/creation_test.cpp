// The creation thread over a small job: its files, its order, the snapshot
// rule that decides whether a layer command restarts it, and a command
// waiting for the top layer in progress.
#include "kpx/projection/creation.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "kpx/platform/clock.h"
#include "layer_job.h"

namespace kpx::projection {
namespace {

using testing::JobLayer;
using testing::LayerJobTest;

class CreationTest : public LayerJobTest {
 protected:
  // Writes the empty pair after an optional pause, counting the builds.
  TopLayerBuilder CountingBuilder(int pauseMs = 0) {
    return [this, pauseMs](int, CadPointTable&, int count, const DisplayListPaths& out,
                           CreationEnv&) {
      ++builds_;
      points_ += count;
      if (pauseMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
      WriteEmptyDisplayList(out);
    };
  }
  static CreationEnv Env() {
    CreationEnv env;
    env.hostName = "HOST";
    return env;
  }
  static void WaitDone(Creation& c) {
    c.JoinThreads();
    ASSERT_FALSE(c.Running());
  }
  std::atomic<int> builds_{0};
  std::atomic<int> points_{0};
};

TEST_F(CreationTest, TwoTopLayersGetTheirPairsCurrentTopLayerFirst) {
  WriteJob({{1, ""}, {2, ""}, {2, "OTHER"}, {1, ""}, {2, ""}});
  Creation c(CountingBuilder());
  c.SetCurrentLayer(3);
  c.StartCreation(Env);
  WaitDone(c);
  EXPECT_TRUE(c.AllCreated());
  EXPECT_EQ(c.TopLayerCount(), 2);
  EXPECT_EQ(c.BuildOrder(), (std::vector<int>{1, 0}));
  EXPECT_EQ(points_, 8);  // layer 2 (index 2) belongs to another PC
  const std::string dir = platform::NativePath(paths::GetFilePath(paths::kProjectionDataDir));
  for (const char* name : {"Proj-2000.dat", "Proj-2000.txt", "Proj-2001.dat", "Proj-2001.txt"})
    EXPECT_EQ(Read(dir + name), "0\n") << name;
  const std::string cpd = Read(Native(paths::kDebugCPD));
  EXPECT_EQ(cpd.rfind("# Layers     5 # Top Layers     2\n", 0), 0u) << cpd;
  EXPECT_NE(cpd.find("*   3      1     7     8       0       1      ALL\n"), std::string::npos)
      << cpd;
}

TEST_F(CreationTest, UnchangedJobDoesNotRestartAChangedLineDoes) {
  WriteJob({{1, ""}, {1, ""}});
  Creation c(CountingBuilder());
  c.StartCreation(Env);
  WaitDone(c);
  EXPECT_EQ(builds_, 2);
  c.StartCreation(Env);
  WaitDone(c);
  EXPECT_EQ(builds_, 2);
  std::string points = Read(Native(paths::kLumenarPoints));
  points[points.size() - 3] = 'x';  // one character of the last line
  Write(Native(paths::kLumenarPoints), points);
  c.StartCreation(Env);
  WaitDone(c);
  EXPECT_EQ(builds_, 4);
}

TEST_F(CreationTest, FinishedRunsAreJoinedWhenTheNextStarts) {
  WriteJob({{1, ""}, {1, ""}});
  Creation c(CountingBuilder());
  for (int run = 0; run < 6; ++run) {
    std::string points = Read(Native(paths::kLumenarPoints));
    points[points.size() - 3] = static_cast<char>('a' + run);  // a new job each time
    Write(Native(paths::kLumenarPoints), points);
    c.StartCreation(Env);
    WaitDone(c);
  }
  // The run just finished, and at most the one before it if its thread had
  // not quite ended when this one started; never one per run.
  EXPECT_LE(c.ThreadCount(), 2u);
  EXPECT_EQ(builds_, 12);
}

TEST_F(CreationTest, MissingIndexCompletesAtOnce) {
  Creation c(CountingBuilder());
  c.StartCreation(Env);
  WaitDone(c);
  EXPECT_TRUE(c.AllCreated());
  EXPECT_EQ(c.TopLayerCount(), 0);
  EXPECT_EQ(builds_, 0);
}

TEST_F(CreationTest, CommandWaitsForTheTopLayerInProgressThenRunsWhileTheThreadSleeps) {
  platform::SetTimeScale(0.05);  // the thread's 1 s pause, shortened
  WriteJob({{1, ""}, {1, ""}, {1, ""}});
  Creation c(CountingBuilder(200));
  c.StartCreation(Env);
  while (builds_ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const auto start = std::chrono::steady_clock::now();
  c.LockCreation();
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(c.PauseRequested());
  EXPECT_EQ(builds_, 1);  // the thread paused after the layer it was building
  EXPECT_GT(waited, std::chrono::milliseconds(50));
  c.UnlockCreation();
  WaitDone(c);
  platform::SetTimeScale(0);
  EXPECT_EQ(builds_, 3);
  EXPECT_TRUE(c.AllCreated());
}

TEST_F(CreationTest, TerminateStopsARunningThreadAndResetsAnIdleOne) {
  platform::SetTimeScale(0.05);
  WriteJob({{1, ""}, {1, ""}, {1, ""}, {1, ""}});
  Creation c(CountingBuilder(100));
  c.StartCreation(Env);
  while (builds_ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  c.TerminateCreation();
  WaitDone(c);
  EXPECT_LT(builds_, 4);
  EXPECT_FALSE(c.AllCreated());
  c.TerminateCreation();  // nothing runs now: a reset
  EXPECT_EQ(c.TopLayerCount(), 0);
  platform::SetTimeScale(0);
}

TEST_F(CreationTest, JobChangedWhileCreatingStartsOverOnTheNewJob) {
  platform::SetTimeScale(0.05);
  WriteJob({{1, ""}, {1, ""}, {1, ""}, {1, ""}});
  Creation c(CountingBuilder(50));
  c.StartCreation(Env);
  while (builds_ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  WriteJob({{1, ""}, {2, ""}});
  c.StartCreation(Env);
  WaitDone(c);
  platform::SetTimeScale(0);
  EXPECT_TRUE(c.AllCreated());
  EXPECT_EQ(c.TopLayerCount(), 1);
  EXPECT_EQ(c.BuildOrder(), (std::vector<int>{0}));
}

TEST_F(CreationTest, FindTopLayerReportsAndBuildsOnRequest) {
  WriteJob({{2, ""}, {1, ""}, {2, ""}, {1, ""}});
  Creation c(CountingBuilder());
  c.StartCreation(Env);
  WaitDone(c);
  const Creation::Found f = c.FindTopLayer(2, false);
  EXPECT_EQ(f.top, 2);
  EXPECT_EQ(f.firstLayer, 4);
  EXPECT_EQ(c.FindTopLayer(4, false).top, -1);
  EXPECT_EQ(c.FindTopLayer(0, true).top, 1);
  EXPECT_EQ(builds_, 2);  // already created: not built again
}

}  // namespace
}  // namespace kpx::projection
