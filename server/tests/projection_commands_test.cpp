// PROJECTION_CREATE and PROJECTION_ON against the simulated head: the sample
// job is built into the display-list pair, sent to the controller, and the
// head replays exactly the points the files hold, onto the tool where the
// job's points are.
#include "kpx/server/layer_commands.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "state_rig.h"

namespace kpx::server {
namespace {

const std::filesystem::path kSampleJob =
    std::filesystem::path(KPX_EXAMPLES_DIR) / "jobs/LumenarPoints.dat";


struct FileLine {
  int x, y, laser, dwell;
};

// Separators are read but not checked, and reading ends at the first line that does not fit. A
// missing file gives an empty vector, so callers check the size before relying on the points.
std::vector<FileLine> PointLines(const std::string& path) {
  std::vector<FileLine> lines;
  std::ifstream in(platform::NativePath(path));
  std::string line;
  std::getline(in, line);  // the count
  FileLine l;
  char c1, c2, c3;
  while (in >> l.x >> c1 >> l.y >> c2 >> l.laser >> c3 >> l.dwell) lines.push_back(l);
  return lines;
}

class ProjectionCommandsTest : public testing::StateRig {
 protected:
  void SetUp() override {
    StateRig::SetUp();
    MakeAlignedHead();
    state_.textFlag = true;
  }

  // Drops the job's first line and stores the rest as the display list. The temporary stream
  // closes at the end of its statement, so the file is complete before a command reads it.
  void WriteSampleDisplayList() {
    std::ifstream in(kSampleJob);
    std::string header, line, text;
    std::getline(in, header);
    while (std::getline(in, line)) text += line + "\n";
    ASSERT_FALSE(text.empty());
    std::ofstream(platform::NativePath(paths::GetFilePath(paths::kDisplayList))) << text;
  }

};

TEST_F(ProjectionCommandsTest, CreateWaitsForTheCreationLock) {
  WriteSampleDisplayList();
  Projection().creation().LockCreation();
  std::atomic<bool> done{false};
  // The command needs its own thread because it blocks while this one holds the lock.
  std::thread command([&] {
    Run("PROJECTION_CREATE");
    done = true;
  });
  // Time for a command that ignores the lock to finish; a slow machine cannot make the check fail
  // wrongly.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(done) << "built while another holder had the creation lock";
  // Must come before join, which would otherwise wait forever.
  Projection().creation().UnlockCreation();
  command.join();
  EXPECT_TRUE(done);
}

TEST_F(ProjectionCommandsTest, HeadReplaysThePointsTheFilesHold) {
  WriteSampleDisplayList();
  ASSERT_EQ(Run("PROJECTION_CREATE").resultCode, 0);
  const std::vector<FileLine> p = PointLines(paths::GetFilePath(paths::kProjectionData));
  const std::vector<FileLine> t = PointLines(paths::GetFilePath(paths::kProjectionText));
  ASSERT_GT(p.size(), 100u);
  ASSERT_GT(t.size(), 10u);

  // Gives the ports a position, so that its absence after PROJECTION_ON is the command's effect.
  state_.ports().MoveGalvos(100, 100);
  ASSERT_EQ(Run("PROJECTION_ON").resultCode, 0);
  EXPECT_EQ(state_.display.current, kDisplayShowing);
  EXPECT_FALSE(state_.ports().HasPosition());
  const headsim::FirmwareState fw = Firmware();
  ASSERT_EQ(fw.header.size(), 5u);
  // Words 0 and 3 carry the two point counts, and their sum must match the records received.
  EXPECT_EQ(fw.header[0], p.size());
  EXPECT_EQ(fw.header[1], state_.settings.job.zoomRatio);
  EXPECT_EQ(fw.header[3], t.size());
  EXPECT_EQ(fw.header[4], 1);
  ASSERT_EQ(fw.records.size(), p.size() + t.size());
  for (size_t i = 0; i < fw.records.size(); ++i) {
    // Outline records come first, then text: with 200 outline points, record 205 is t[5].
    const FileLine& l = i < p.size() ? p[i] : t[i - p.size()];
    EXPECT_EQ(fw.records[i].x, l.x) << i;
    EXPECT_EQ(fw.records[i].y, l.y) << i;
    EXPECT_EQ(fw.records[i].laser, l.laser != 0) << i;
  }
}

TEST_F(ProjectionCommandsTest, DrawnOutlineLandsOnTheJobsPoints) {
  WriteSampleDisplayList();
  ASSERT_EQ(Run("PROJECTION_CREATE").resultCode, 0);
  ASSERT_EQ(Run("PROJECTION_ON").resultCode, 0);
  // Lit as sent: no client switches the laser enable on.
  const std::vector<headsim::DrawnSpot> drawn = sim_->DrawnRecord();
  // Corners of the first ply's rectangle and of the second ply's hexagon.
  const double corners[][2] = {{10, 8}, {90, 8}, {90, 52}, {10, 52}, {65.5885, 39}};
  for (const auto& c : corners) {
    // Stays this large if no lit spot hits the tool, so an empty drawing fails the check.
    double nearest = 1e9;
    for (const headsim::DrawnSpot& s : drawn)
      if (s.onTool && s.point.laser)
        nearest = std::min(nearest, std::hypot(s.tool.x - c[0], s.tool.y - c[1]));
    EXPECT_LT(nearest, 0.05) << c[0] << "," << c[1];
  }
  const std::vector<uint8_t> png = sim_->RenderPng(8);
  ASSERT_GT(png.size(), 8u);
  // A PNG signature has the letters PNG from its second byte on.
  EXPECT_EQ(png[1], 'P');
}

// No PROJECTION_CREATE runs here, so there is no pair to read; the command still answers 0 and
// sends a header of five zeros without records.
TEST_F(ProjectionCommandsTest, MissingPairSendsEmptyList) {
  ASSERT_EQ(Run("PROJECTION_ON").resultCode, 0);
  const headsim::FirmwareState fw = Firmware();
  EXPECT_EQ(fw.header, std::vector<uint16_t>(5, 0));
  EXPECT_TRUE(fw.records.empty());
}

}  // namespace
}  // namespace kpx::server
