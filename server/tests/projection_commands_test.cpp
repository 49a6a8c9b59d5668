// PROJECTION_CREATE and PROJECTION_ON against the simulated head: the sample
// job is built into the display-list pair, sent to the controller, and the
// head replays exactly the points the files hold, onto the tool where the
// job's points are.
#include "kpx/server/projection_commands.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "state_rig.h"

namespace kpx::server {
namespace {

const std::filesystem::path kSampleJob =
    std::filesystem::path(__FILE__).parent_path() / "../../examples/jobs/LumenarPoints.dat";

// The pose of the scene's head, as the final alignment would install it.
projection::ProjectorVector VectorOf(const headsim::Scene& scene) {
  const headsim::ProjectorTruth& p = scene.projector;
  projection::ProjectorVector v;
  v.X = p.position.x, v.Y = p.position.y, v.Z = p.position.z;
  v.omega = p.omega, v.phi = p.phi, v.kappa = p.kappa;
  v.alpha = p.alpha, v.beta = p.beta, v.epsilon = p.epsilon, v.gamma = p.gamma, v.rho = p.rho;
  v.fy = p.fy, v.fz = p.fz;
  return v;
}

struct FileLine {
  int x, y, laser, dwell;
};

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
    MakeHead();
    config::FillIdentityTable(state_.linearity.x);
    config::FillIdentityTable(state_.linearity.y);
    state_.settings.delays = config::DefaultDelayTable(0, config::SystemType::KPX1);
    state_.textOn = true;
    alignment_.Install(VectorOf(sim_->GetScene()));
    projection_.lockCreation = [this] { ++locks_; };
    projection_.unlockCreation = [this] { ++unlocks_; };
    RegisterProjectionCommands(context_.handlers, state_, projection_);
  }

  void WriteSampleDisplayList() {
    std::ifstream in(kSampleJob);
    std::string header, line, text;
    std::getline(in, header);
    while (std::getline(in, line)) text += line + "\n";
    ASSERT_FALSE(text.empty());
    std::ofstream(platform::NativePath(paths::GetFilePath(paths::kDisplayList))) << text;
  }

  projection::ActiveAlignment alignment_;
  ProjectionState projection_{alignment_};
  int locks_ = 0, unlocks_ = 0;
};

TEST_F(ProjectionCommandsTest, HeadReplaysThePointsTheFilesHold) {
  WriteSampleDisplayList();
  ASSERT_EQ(Run("PROJECTION_CREATE").resultCode, 0);
  EXPECT_EQ(locks_, 1);
  EXPECT_EQ(unlocks_, 1);
  const std::vector<FileLine> p = PointLines(paths::GetFilePath(paths::kProjectionData));
  const std::vector<FileLine> t = PointLines(paths::GetFilePath(paths::kProjectionText));
  ASSERT_GT(p.size(), 100u);
  ASSERT_GT(t.size(), 10u);

  state_.ports().MoveGalvos(100, 100);
  ASSERT_EQ(Run("PROJECTION_ON").resultCode, 0);
  EXPECT_EQ(state_.display.current, kDisplayShowing);
  EXPECT_FALSE(state_.ports().HasPosition());
  const headsim::FirmwareState fw = Firmware();
  ASSERT_EQ(fw.header.size(), 5u);
  EXPECT_EQ(fw.header[0], p.size());
  EXPECT_EQ(fw.header[1], state_.settings.job.zoomRatio);
  EXPECT_EQ(fw.header[3], t.size());
  EXPECT_EQ(fw.header[4], 1);
  ASSERT_EQ(fw.records.size(), p.size() + t.size());
  for (size_t i = 0; i < fw.records.size(); ++i) {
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
  state_.ports().SetPortBit(4, 2, true);  // laser enable, as the laser-on primitive does
  const std::vector<headsim::DrawnSpot> drawn = sim_->DrawnRecord();
  // Corners of the first ply's rectangle and of the second ply's hexagon.
  const double corners[][2] = {{10, 8}, {90, 8}, {90, 52}, {10, 52}, {65.5885, 39}};
  for (const auto& c : corners) {
    double nearest = 1e9;
    for (const headsim::DrawnSpot& s : drawn)
      if (s.onTool && s.point.laser)
        nearest = std::min(nearest, std::hypot(s.tool.x - c[0], s.tool.y - c[1]));
    EXPECT_LT(nearest, 0.05) << c[0] << "," << c[1];
  }
  const std::vector<uint8_t> png = sim_->RenderPng(8);
  ASSERT_GT(png.size(), 8u);
  EXPECT_EQ(png[1], 'P');
  // The README's picture: KPX_SAMPLE_JOB_PNG=docs/sample_job.png
  if (const char* out = std::getenv("KPX_SAMPLE_JOB_PNG"); out != nullptr)
    std::ofstream(out, std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
}

TEST_F(ProjectionCommandsTest, MissingPairSendsEmptyList) {
  ASSERT_EQ(Run("PROJECTION_ON").resultCode, 0);
  const headsim::FirmwareState fw = Firmware();
  EXPECT_EQ(fw.header, std::vector<uint16_t>(5, 0));
  EXPECT_TRUE(fw.records.empty());
}

}  // namespace
}  // namespace kpx::server
