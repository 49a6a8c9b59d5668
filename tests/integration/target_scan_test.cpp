// The real LumenarLaser scanning the targets of a head served by
// kpx-headsim, through command files alone: the tool definition, a galvo move
// near each target and the scan, judged against the head's truth.
#include <cmath>
#include <cstdio>

#include "kpx/headsim/scene.h"
#include "kpx/headsim/simulated_head.h"
#include "process_tools.h"
#include "server_process.h"

namespace kpx::integration {
namespace {

class TargetScanTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    head_ = std::make_unique<HeadProcess>(root_);
    ASSERT_TRUE(head_->Ready());
    StartServerOn(*head_);
  }
  void TearDown() override {
    ServerTest::TearDown();
    head_.reset();
  }
  std::unique_ptr<HeadProcess> head_;
};

std::string Steps(double x, double y) { return std::to_string(std::lround(x)) + " " + std::to_string(std::lround(y)); }

TEST_F(TargetScanTest, EveryTargetOfTheDefaultSceneOverTheSocket) {
  // The truth of the head kpx-headsim serves: the same built-in scene.
  const headsim::SimulatedHead truth(headsim::DefaultScene());
  const auto& targets = truth.GetScene().targets;
  std::vector<std::string> tool{"PARM_SET_TOOL", std::to_string(targets.size()) + " 0.02 0.05 0.05"};
  for (const auto& t : targets) {
    char line[128];
    std::snprintf(line, sizeof line, "%.4f %.4f %.4f 1.0 0 0", t.centre.x, t.centre.y, t.centre.z);
    tool.push_back(t.name);
    tool.push_back(line);
  }
  ASSERT_EQ(Kpxcmd(tool).exitStatus, 0);

  for (size_t i = 0; i < targets.size(); ++i) {
    SCOPED_TRACE(targets[i].name);
    const headsim::GalvoSteps t = *truth.TargetCentreSteps(i);
    ASSERT_EQ(Kpxcmd({"GALVO_MOVE_ABS", Steps(t.x + 150, t.y - 20)}).exitStatus, 0);
    const KpxcmdResult r = i % 2 ? Kpxcmd({"TARGET_SCAN_TEACH", "1.0"})
                                 : Kpxcmd({"TARGET_SCAN_AUTO", std::to_string(i) + " " + Steps(t.x - 100, t.y + 110)});
    int cx = 0, cy = 0, ex = 0, ey = 0, solid = -1;
    const std::string name = i % 2 ? "TARGET_SCAN_TEACH" : "TARGET_SCAN_AUTO";
    ASSERT_EQ(std::sscanf(r.output.c_str() + name.size(), "\n0\n0\n%d %d\n%d %d\n%d\n", &cx, &cy, &ex, &ey, &solid), 5)
        << r.output;
    EXPECT_NEAR(cx, t.x, 1.0);
    EXPECT_NEAR(cy, t.y, 1.0);
    EXPECT_EQ(solid, targets[i].innerDiameter > 0 ? 0 : 1);
  }
  const std::string picture = Read("Targetpic.dat");
  EXPECT_EQ(picture.size(), 52u * 53u);
}

}  // namespace
}  // namespace kpx::integration
