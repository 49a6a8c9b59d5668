// The layer commands and the ZON layer sequencing on the simulated head: the
// ply-book example stepped through all its layers by the head's layer
// request, with the semaphore file and what the head drew checked at each
// step; markers, frame rate, discrete points and the file commands.
#include "kpx/server/layer_commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "kpx/server/display_ops.h"
#include "kpx/server/startup.h"
#include "kpx/testsupport/finishes_within.h"
#include "state_rig.h"

namespace kpx::server {
namespace {

const std::filesystem::path kPlyBook =
    std::filesystem::path(KPX_EXAMPLES_DIR) / "jobs/ply-book";

struct Span {
  double minX = 1e9, maxX = -1e9;
  int lit = 0;
};

class LayerCommandsTest : public testing::StateRig {
 protected:
  void SetUp() override {
    StateRig::SetUp();
    MakeAlignedHead();
    state_.hostName = "HOST";
    context_.owner = "CLIENT";
    for (const char* name : {"LumenarPoints.dat", "LumenarPointsIndex.dat"})
      std::filesystem::copy_file(kPlyBook / name,
                                 platform::NativePath(paths::GetFilePath(paths::kDataDir)) + name);
  }
  void TearDown() override {
    Creation().JoinThreads();
    StateRig::TearDown();
  }

  void ZonSwitch(bool on) {
    state_.settings.layerSequencingSwitch = on;
    state_.settings.job.zoomRatio = on ? config::kZoomAlways : 50;
  }
  std::string Semaphore() const {
    return ReadFile(platform::NativePath(SemaphorePath(context_.owner)));
  }
  void DeleteSemaphore() const { platform::RemoveFile(SemaphorePath(context_.owner)); }
  // The head asks for the next layer; the command loop's trigger runs the step.
  bool HeadAsksForNextLayer() {
    sim_->RaiseLayerRequest();
    if (!LayerStepDue(state_)) return false;
    LayerStep(context_, Layers());
    return true;
  }
  // The x span of the lit spots the head drew on the tool. No client
  // switches the laser on: the controller lights what it was sent.
  Span Drawn() {
    Span s;
    for (const headsim::DrawnSpot& d : sim_->DrawnRecord()) {
      if (!d.point.laser || !d.onTool) continue;
      s.minX = std::min(s.minX, d.tool.x);
      s.maxX = std::max(s.maxX, d.tool.x);
      ++s.lit;
    }
    return s;
  }
  // Layer k of the ply book is a rectangle 10 + 6k wide around x = 50.
  static double HalfWidth(int layer) { return (10 + 6 * layer) / 2.0; }

  projection::Creation& Creation() { return Projection().creation(); }
};

TEST_F(LayerCommandsTest, PlyBookStepsThroughAllLayersOnTheHeadsRequest) {
  ZonSwitch(true);
  ASSERT_EQ(Run("PROJECTION_CAGDP", {"0 0", "1"}).resultCode, 0);
  EXPECT_EQ(state_.display.current, kDisplayLayers);
  EXPECT_TRUE(state_.display.layerSequencing);
  EXPECT_EQ(Creation().CurrentLayer(), 1);
  EXPECT_NE(MainLog().find("ZON is ON"), std::string::npos);
  Span s = Drawn();
  EXPECT_NEAR(s.maxX, 50 + HalfWidth(1), 0.5);

  struct Step {
    int semaphore, current, widest, narrowest;
  } steps[] = {{2, 5, 5, 2}, {6, 6, 6, 6}};
  for (const Step& step : steps) {
    ASSERT_TRUE(HeadAsksForNextLayer());
    EXPECT_EQ(Semaphore(), std::to_string(step.semaphore) + "\n");
    EXPECT_EQ(Creation().CurrentLayer(), step.current);
    EXPECT_EQ(state_.display.current, kDisplayLayers);
    s = Drawn();
    EXPECT_NEAR(s.maxX, 50 + HalfWidth(step.widest), 0.5) << step.semaphore;
    EXPECT_NEAR(s.minX, 50 - HalfWidth(step.widest), 0.5) << step.semaphore;
    // The narrowest rectangle drawn in this step: nothing of the layers before.
    double inner = 1e9;
    for (const headsim::DrawnSpot& d : sim_->DrawnRecord())
      if (d.point.laser && d.onTool && std::abs(d.tool.y - 30) < 1) inner = std::min(inner, std::abs(d.tool.x - 50));
    EXPECT_NEAR(inner, HalfWidth(step.narrowest), 0.5) << step.semaphore;
    DeleteSemaphore();
  }
  EXPECT_NE(MainLog().find("ZON: - Current Layer  1 - Next Layer 5"), std::string::npos);

  // Through: a request costs a handshake and a resume, and changes nothing.
  const int lists = Firmware().listsReceived;
  const int handshakes = Firmware().layerHandshakes;
  ASSERT_TRUE(HeadAsksForNextLayer());
  EXPECT_EQ(Firmware().layerHandshakes, handshakes + 1);
  EXPECT_EQ(Firmware().listsReceived, lists);
  EXPECT_EQ(Creation().CurrentLayer(), 6);
  EXPECT_FALSE(platform::IsRegularFile(SemaphorePath(context_.owner)));
}

// Each outline of the ply book is one lit run, '*' to '#': the beam is dark
// between the outlines of a step, and the display-list files hold the lines
// their counts announce, so no step logs a count warning.
TEST_F(LayerCommandsTest, PlyBookStepsLightOnlyTheirOutlinesAndTheirCountsAgree) {
  ZonSwitch(true);
  auto offOutlines = [&](int first, int last) {
    int lit = 0, off = 0;
    for (const headsim::DrawnSpot& d : sim_->DrawnRecord()) {
      if (!d.point.laser || !d.onTool) continue;
      ++lit;
      double nearest = 1e9;
      for (int k = first; k <= last; ++k) {
        const double hw = HalfWidth(k), hh = (6 + 4 * k) / 2.0;
        const double dx = std::abs(d.tool.x - 50) - hw, dy = std::abs(d.tool.y - 30) - hh;
        // Distance to the rectangle's boundary, inside or out.
        const double edge = (dx > 0 || dy > 0) ? std::hypot(std::max(dx, 0.0), std::max(dy, 0.0))
                                               : std::min(-dx, -dy);
        nearest = std::min(nearest, edge);
      }
      if (nearest > 0.3) ++off;
    }
    EXPECT_GT(lit, 0) << first;
    return off;
  };
  ASSERT_EQ(Run("PROJECTION_CAGDP", {"0 0", "1"}).resultCode, 0);
  EXPECT_EQ(offOutlines(1, 1), 0);
  ASSERT_TRUE(HeadAsksForNextLayer());
  EXPECT_EQ(offOutlines(2, 5), 0);
  DeleteSemaphore();
  ASSERT_TRUE(HeadAsksForNextLayer());
  EXPECT_EQ(offOutlines(6, 6), 0);
  EXPECT_EQ(MainLog().find("lines expected"), std::string::npos) << MainLog();
}

TEST_F(LayerCommandsTest, UnreadSemaphoreKeepsItsValueAndTheNewOneWaitsInTheTemporary) {
  ZonSwitch(true);
  Run("PROJECTION_CAGDP", {"0 0", "1"});
  ASSERT_TRUE(HeadAsksForNextLayer());
  ASSERT_TRUE(HeadAsksForNextLayer());
  EXPECT_EQ(Semaphore(), "2\n");
  std::string temp = SemaphorePath(context_.owner);
  temp.replace(temp.size() - 3, 3, "tmp");
  EXPECT_EQ(ReadFile(platform::NativePath(temp)), "6\n");
  EXPECT_EQ(Creation().CurrentLayer(), 6);
}

TEST_F(LayerCommandsTest, ZoomRatio50ProjectsButNeverSteps) {
  ZonSwitch(false);
  ASSERT_EQ(Run("PROJECTION_CAGDP", {"0 0", "1"}).resultCode, 0);
  EXPECT_EQ(state_.display.current, kDisplayLayers);
  EXPECT_GT(Firmware().header.at(0), 0);
  EXPECT_FALSE(HeadAsksForNextLayer());
  EXPECT_EQ(MainLog().find("ZON is ON"), std::string::npos);
  EXPECT_EQ(Creation().CurrentLayer(), 1);
}

TEST_F(LayerCommandsTest, CagdpOffBuildsWithoutSending) {
  ZonSwitch(true);
  const int lists = Firmware().listsReceived;
  ASSERT_EQ(Run("PROJECTION_CAGDP_OFF", {"0 0", "1 2"}).resultCode, 0);
  EXPECT_EQ(Firmware().listsReceived, lists);
  EXPECT_EQ(state_.display.current, kDisplayLayers);
  EXPECT_EQ(Creation().CurrentLayer(), 2);
}

TEST_F(LayerCommandsTest, FailedHandshakeRecoversAndKeepsTheLayer) {
  ZonSwitch(true);
  Run("PROJECTION_CAGDP", {"0 0", "1"});
  const int lists = Firmware().listsReceived;
  sim_->RaiseLayerRequest();
  sim_->SetFault(headsim::Fault::kSilentController, true);
  ASSERT_TRUE(LayerStepDue(state_));
  LayerStep(context_, Layers());
  sim_->SetFault(headsim::Fault::kSilentController, false);
  EXPECT_EQ(Creation().CurrentLayer(), 1);
  EXPECT_EQ(Firmware().listsReceived, lists);
  EXPECT_FALSE(platform::IsRegularFile(SemaphorePath(context_.owner)));
}

TEST_F(LayerCommandsTest, AppendSelectsLayersAndStartsCreation) {
  ASSERT_EQ(Run("PROJECTION_APPEND", {"0", "3 5"}).resultCode, 0);
  EXPECT_EQ(Creation().CurrentLayer(), 5);
  const std::string list = ReadFile(platform::NativePath(paths::GetFilePath(paths::kDisplayList)));
  EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), 10);
  Creation().JoinThreads();
  EXPECT_TRUE(Creation().AllCreated());
  const std::string dir = platform::NativePath(paths::GetFilePath(paths::kProjectionDataDir));
  for (const char* name : {"Proj-2000.dat", "Proj-2001.dat", "Proj-2002.dat"})
    EXPECT_TRUE(std::filesystem::exists(dir + name)) << name;
  EXPECT_EQ(Creation().BuildOrder().size(), 3u);
}

TEST_F(LayerCommandsTest, AppendWithoutIndexAnswersZeroAndWritesNothing) {
  platform::RemoveFile(paths::GetFilePath(paths::kLumenarPointsIndex));
  ASSERT_EQ(Run("PROJECTION_APPEND", {"0", "1"}).resultCode, 0);
  EXPECT_FALSE(platform::IsRegularFile(paths::GetFilePath(paths::kDisplayList)));
}

TEST_F(LayerCommandsTest, MarkerShapesHaveTheirPointCounts) {
  const int counts[] = {41, 24, 24, 41, 81, 32, 24, 21, 17};
  for (int kind = 1; kind <= 9; ++kind) {
    ASSERT_EQ(Run("PROJECTION_PROJECT_MARKER", {std::to_string(kind) + " 30000 30000 0.0"}).resultCode, 0);
    EXPECT_EQ(Firmware().header.at(0), counts[kind - 1]) << kind;
    EXPECT_EQ(Firmware().header.at(1), 10) << kind;
    EXPECT_EQ(Layers().markerKind, kind);
  }
  EXPECT_EQ(state_.display.current, kDisplayShowing);
}

TEST_F(LayerCommandsTest, MarkerAtZeroUsesTheGalvoPositionAndIsLimitedAtTheEdge) {
  state_.ports().MoveGalvos(30000, 20000);
  Run("PROJECTION_PROJECT_MARKER", {"1 0 0 0.0"});
  ASSERT_EQ(Firmware().records.size(), 41u);
  EXPECT_EQ(Firmware().records[0].x, 30000);
  EXPECT_EQ(Firmware().records[0].y, 20000);
  EXPECT_EQ(Firmware().records[5].x, 30400);  // the +x arm end

  Run("PROJECTION_PROJECT_MARKER", {"1 100 100 0.0"});
  const auto records = Firmware().records;
  EXPECT_EQ(records[25].x, 1);  // -x arm end: 100 - 400
  EXPECT_EQ(records[25].y, 100);

  state_.ports().MoveGalvos(5, 5);
  Run("PROJECTION_PROJECT_MARKER", {"0 0 0 0.0"});
  EXPECT_EQ(sim_->GalvoDac().x, 100);
  EXPECT_EQ(sim_->GalvoDac().y, 100);
  EXPECT_EQ(Layers().markerKind, 0);
  EXPECT_EQ(Run("PROJECTION_PROJECT_MARKER").resultCode, -1);
}

TEST_F(LayerCommandsTest, FrameRateWithOnlyTheProjectionFile) {
  std::ofstream(platform::NativePath(paths::GetFilePath(paths::kProjectionData)))
      << "2\n1,1,1,   1\n2,2,1,  100\n";
  // 0.000076 + (0.000076 + 99 * (0.000312 - 0.000076) / 99) = 0.000388 s
  EXPECT_EQ(Run("PROJECTION_GET_FRAME_RATE").body, "2577.32 0.00 2577.32\n");
}

TEST_F(LayerCommandsTest, DiscretePointWithZeroVectorLightsOneDot) {
  ASSERT_EQ(Run("PROJECT_DISCRETE_PTS", {"1", "50 30 0 0 0 0"}).resultCode, 0);
  int lit = 0;
  for (const headsim::DrawnSpot& d : sim_->DrawnRecord()) {
    if (!d.point.laser || !d.onTool) continue;
    ++lit;
    EXPECT_NEAR(d.tool.x, 50, 0.1);
    EXPECT_NEAR(d.tool.y, 30, 0.1);
  }
  EXPECT_GT(lit, 0);
}

TEST_F(LayerCommandsTest, FromFileMissingAnswersSixAndDeletesTheList) {
  std::ofstream(platform::NativePath(paths::GetFilePath(paths::kDisplayList))) << "old\n";
  EXPECT_EQ(Run("PROJECTION_FROM_FILE", {"c:/nowhere/job.dat"}).resultCode, 6);
  EXPECT_FALSE(platform::IsRegularFile(paths::GetFilePath(paths::kDisplayList)));
  EXPECT_NE(MainLog().find("ERROR: GetInputFileName: File c:/nowhere/job.dat not found"),
            std::string::npos);
  // Without its line the end marker is not taken for a file name.
  EXPECT_EQ(Run("PROJECTION_FROM_FILE").resultCode, -1);
  EXPECT_EQ(MainLog().find("File EOD"), std::string::npos) << MainLog();
}

TEST_F(LayerCommandsTest, FromFileProjectsTheClientsFile) {
  const std::string path = platform::NativePath(paths::GetFilePath(paths::kDataDir)) + "mine.dat";
  std::filesystem::copy_file(kPlyBook / "LumenarPoints.dat", path);
  ASSERT_EQ(Run("PROJECTION_FROM_FILE", {path}).resultCode, 0);
  EXPECT_EQ(state_.display.current, kDisplayShowing);
  EXPECT_NEAR(Drawn().maxX, 50 + HalfWidth(6), 0.5);
}

// A job file's lines, and the DisplayList.dat they make (the header stays out).
constexpr const char* kJobHeader = "0 header\n";
constexpr const char* kJobPoints = "1,40,30,0,0,0,1,*,p\n2,60,30,0,0,0,1,#,p\n";

// A file planted outside the data root is out of reach of every spelling a
// client can give it: a path that climbs lands on the drive's root instead.
TEST_F(LayerCommandsTest, FromFileNeverReadsOutsideTheDataRoot) {
  const std::filesystem::path outside = root_ + "-outside";
  std::filesystem::create_directories(outside);
  const std::filesystem::path secret = outside / "secret.dat";
  std::ofstream(secret) << kJobHeader << kJobPoints;
  std::string climb, backslashed = secret.string();
  for (int i = 0; i < 12; ++i) climb += "../";
  std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
  const std::string spellings[] = {
      "c:\\..\\..\\..\\..\\..\\..\\..\\..\\..\\.." + backslashed,
      secret.string(),
      climb + secret.string().substr(1),
      "D:/" + climb + secret.string().substr(1),
      "c:/DEZOD/Data/" + climb + "." + secret.string(),
  };
  const std::string displayList = platform::NativePath(paths::GetFilePath(paths::kDisplayList));
  for (const std::string& spelling : spellings) {
    EXPECT_EQ(Run("PROJECTION_FROM_FILE", {spelling}).resultCode, 6) << spelling;
    EXPECT_FALSE(std::filesystem::exists(displayList)) << spelling;
  }
  // Resolved as Windows resolves it: the same path under the drive's root.
  const std::filesystem::path inside = root_ + "/c" + secret.string();
  std::filesystem::create_directories(inside.parent_path());
  std::ofstream(inside) << kJobHeader << "7,50,30,0,0,0,1,*,p\n";
  EXPECT_EQ(Run("PROJECTION_FROM_FILE", {spellings[0]}).resultCode, 0);
  EXPECT_EQ(ReadFile(displayList), "7,50,30,0,0,0,1,*,p\n");
  std::filesystem::remove_all(outside);
}

// What is not a regular file, or holds a line no point line can be, answers
// at once with a failure, and no DisplayList.dat is left that would pass for
// a job.
TEST_F(LayerCommandsTest, FromFileRefusesWhatIsNoProjectionFile) {
  const std::string data = platform::NativePath(paths::GetFilePath(paths::kDataDir));
  ASSERT_EQ(::mkfifo((data + "pipe.dat").c_str(), 0600), 0);
  std::filesystem::create_directory(data + "folder.dat");
  std::filesystem::create_symlink("/dev/zero", data + "zero.dat");
  // 100 MB without a line feed after a good start; sparse, so quick to make.
  std::ofstream(data + "huge.dat") << kJobHeader << kJobPoints;
  ASSERT_EQ(::truncate((data + "huge.dat").c_str(), 100 << 20), 0);
  std::ofstream(data + "longheader.dat") << std::string(70000, '0') << "\n" << kJobPoints;
  struct Case {
    const char* path;
    int result;
    const char* logged;
  } cases[] = {
      // c:/dev/zero, which is not there.
      {"/dev/zero", 6, "ERROR: GetInputFileName: File /dev/zero not found\n"},
      {"c:/DEZOD/Data/pipe.dat", 6,
       "ERROR: GetInputFileName: c:/DEZOD/Data/pipe.dat is not a regular file\n"},
      {"c:/DEZOD/Data/folder.dat", 6,
       "ERROR: GetInputFileName: c:/DEZOD/Data/folder.dat is not a regular file\n"},
      {"c:/DEZOD/Data/zero.dat", 6,
       "ERROR: GetInputFileName: c:/DEZOD/Data/zero.dat is not a regular file\n"},
      {"c:/DEZOD/Data/huge.dat", -1,
       "ERROR: CopyProjectionFile: c:/DEZOD/Data/huge.dat line 4 is longer than 65536 bytes\n"},
      {"c:/DEZOD/Data/longheader.dat", -1,
       "ERROR: CopyProjectionFile: c:/DEZOD/Data/longheader.dat line 1 is longer than 65536 "
       "bytes\n"},
  };
  const std::string displayList = platform::NativePath(paths::GetFilePath(paths::kDisplayList));
  for (const Case& c : cases) {
    std::ofstream(displayList) << kJobPoints;  // the list before: deleted in any case
    const std::string path(c.path);
    auto response = std::make_shared<CommandRecord>();
    const bool answered = testsupport::FinishesWithin(
        testsupport::kHangGuard,
        [this, path, response] { *response = Run("PROJECTION_FROM_FILE", {path}); },
        [data] {
          const int w = ::open((data + "pipe.dat").c_str(), O_WRONLY | O_NONBLOCK);
          if (w >= 0) ::close(w);
        });
    ASSERT_TRUE(answered) << c.path;
    EXPECT_EQ(response->resultCode, c.result) << c.path;
    EXPECT_EQ(response->body, c.result == 6 ? std::string() : "False\n" + std::string(c.logged))
        << c.path;
    EXPECT_NE(MainLog().find(c.logged), std::string::npos) << c.path;
    EXPECT_FALSE(std::filesystem::exists(displayList)) << c.path;
    EXPECT_FALSE(std::filesystem::exists(displayList + ".tmp")) << c.path;
    EXPECT_NE(state_.display.current, kDisplayShowing) << c.path;
  }
}

TEST_F(LayerCommandsTest, TargetDisplayRunsUntilSwitchedOff) {
  state_.galvoRate = 1;
  ASSERT_EQ(Run("PROJECTION_DISPLAY_TARGETS", {"2", "30000  30000", "40000  40000"}).resultCode, 0);
  while (Layers().targets.PassesDone() < 2) std::this_thread::yield();
  ASSERT_EQ(Run("PROJECTION_DISPLAY_TARGETS_OFF").resultCode, 0);
  EXPECT_FALSE(Layers().targets.Running());
  EXPECT_EQ(sim_->GalvoDac().x, hw::kGalvoCentre);
}

TEST_F(LayerCommandsTest, TargetDisplayEndsWhenTheHeadStopsAnsweringAndTheServerGoesOn) {
  state_.galvoRate = 1;
  ASSERT_EQ(Run("PROJECTION_DISPLAY_TARGETS", {"1", "30000 30000"}).resultCode, 0);
  state_.ports().ClosePortDriver();
  while (Layers().targets.Running()) std::this_thread::yield();
  EXPECT_NE(MainLog().find(
                "ERROR: Target display ended: Driver: galvo move request failed, system error 6\n"),
            std::string::npos)
      << MainLog();
  EXPECT_EQ(Run("PROJECTION_DISPLAY_TARGETS_OFF").resultCode, -1) << "parking meets the closed driver";
}

}  // namespace
}  // namespace kpx::server
