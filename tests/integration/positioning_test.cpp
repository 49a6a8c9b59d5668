// The operator's day with the real LumenarLaser on a head kpx-headsim
// serves, through command files alone: after the initial alignment the
// server points the beam at each target and scans the rest where it points;
// after the final alignment the secondary targets are checked; then the tool
// is knocked 0.05 in along x (the shifted scene under the same head, the
// server restarted on its stored alignment) and the check reports it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "kpx/headsim/scene.h"
#include "kpx/headsim/simulated_head.h"
#include "scene_server.h"

namespace kpx::integration {
namespace {

namespace fs = std::filesystem;
constexpr size_t kAlignmentTargets = 8;

class PositioningTest : public SceneServerTest {
 protected:
  std::string Point(size_t i) const {
    const headsim::Vec3 c = truth_->GetScene().targets[i].centre;
    char line[96];
    std::snprintf(line, sizeof line, "%.4f %.4f %.4f", c.x, c.y, c.z);
    return line;
  }
  std::vector<double> SecondaryLengths() {
    std::vector<std::string> args{"CHECK_SECONDARY_TARGET_LIST", "8"};
    for (size_t i = kAlignmentTargets; i < 2 * kAlignmentTargets; ++i) args.push_back(Point(i));
    const KpxcmdResult r = Kpxcmd(args);
    std::vector<double> lengths;
    const std::string body = Body(r);
    size_t at = 0;
    double x = 0, y = 0, length = 0;
    while (at < body.size() && std::sscanf(body.c_str() + at, "%lf %lf %lf", &x, &y, &length) == 3) {
      lengths.push_back(length);
      at = body.find('\n', at);
      if (at == std::string::npos) break;
      ++at;
    }
    EXPECT_EQ(lengths.size(), 8u) << r.output;
    return lengths;
  }

};

TEST_F(PositioningTest, TheOperatorIsGuidedFromTargetToTargetAndTheSecondaryTargetsShowAKnock) {
  StartOnScene("secondary.json");
  const auto& targets = truth_->GetScene().targets;
  // The operator starts on the four corners of the tool (T1, T3, T5, T7), so
  // that every later target lies inside what the initial alignment saw: the
  // scans answer whole steps, and pointing beyond the first four would
  // magnify their rounding.
  constexpr size_t kToolOrder[kAlignmentTargets] = {0, 2, 4, 6, 1, 3, 5, 7};
  std::vector<std::string> tool{"PARM_SET_TOOL", std::to_string(kAlignmentTargets) + " 0.02 0.05 0.05"};
  for (size_t scene : kToolOrder) {
    tool.push_back(targets[scene].name);
    tool.push_back(Point(scene) + " 1.0 0 0");
  }
  ASSERT_EQ(Kpxcmd(tool).exitStatus, 0);
  ASSERT_EQ(Kpxcmd({"ALIGN_START", "1", "DAY"}).exitStatus, 0);
  std::string firstFour;
  for (size_t i = 0; i < 4; ++i) {
    const headsim::GalvoSteps t = *truth_->TargetCentreSteps(kToolOrder[i]);
    const ScanAnswer r = ScanTargetFrom(i, std::lround(t.x) + 90, std::lround(t.y) - 70);
    ASSERT_TRUE(r.found) << r.output;
    firstFour += std::to_string(r.x) + " " + std::to_string(r.y) + " ";
  }
  ASSERT_EQ(Body(Kpxcmd({"ALIGN_CALC_INITIAL", firstFour})).substr(0, 2), "0\n");

  for (size_t i = 0; i < kAlignmentTargets; ++i) {
    SCOPED_TRACE(targets[kToolOrder[i]].name);
    const headsim::GalvoSteps t = *truth_->TargetCentreSteps(kToolOrder[i]);
    const KpxcmdResult pointed = Kpxcmd({"ALIGN_CALC_TGT_POS", std::to_string(i)});
    EXPECT_EQ(Body(pointed), "") << pointed.output;
    int x = 0, y = 0;
    ASSERT_EQ(std::sscanf(Body(Kpxcmd({"GALVO_GET_CURR_POS"})).c_str(), "%d %d", &x, &y), 2);
    EXPECT_LE(std::fabs(x - t.x), 2.0) << x;
    EXPECT_LE(std::fabs(y - t.y), 2.0) << y;
    if (i < 4) continue;
    const KpxcmdResult r = Kpxcmd({"TARGET_SCAN_MAN_COMBO", std::to_string(i)});
    int cx = 0, cy = 0;
    ASSERT_EQ(std::sscanf(Body(r).c_str(), "%d %d", &cx, &cy), 2) << r.output;
    EXPECT_NEAR(cx, t.x, 1.5);
    EXPECT_NEAR(cy, t.y, 1.5);
  }
  const KpxcmdResult final = Kpxcmd({"ALIGN_CALC_FINAL", "1"});
  ASSERT_EQ(Body(final).find("False"), std::string::npos) << final.output;
  for (double length : SecondaryLengths()) {
    EXPECT_GE(length, 0.0);
    EXPECT_LT(length, 0.005);
  }

  // The tool knocked under the head; the server comes back on the alignment
  // it stored.
  ASSERT_TRUE(StopServer());
  head_.reset();
  fs::remove(root_ + "/headsim.txt");  // the new head's console must say it serves
  head_ = std::make_unique<HeadProcess>(root_, (Examples() / "scenes/secondary_shifted.json").string());
  ASSERT_TRUE(head_->Ready());
  StartServerOn(*head_);
  for (double length : SecondaryLengths()) EXPECT_NEAR(length, 0.05, 0.005);
}

}  // namespace
}  // namespace kpx::integration
