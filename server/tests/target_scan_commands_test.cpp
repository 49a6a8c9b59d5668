// The target scans through the dispatcher on the simulated head, judged
// against the head's truth: the answers, the target set, the picture files
// and the refusals of bad input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "kpx/platform/fs.h"
#include "kpx/server/target_commands.h"
#include "state_rig.h"

namespace kpx::server {
namespace {

using testing::StateRig;

// An answer that was never parsed has solid -1, which matches neither the 0 nor the 1 a scan
// gives.
struct ScanAnswer {
  int cx = 0, cy = 0, ex = 0, ey = 0, solid = -1;
};

// True only when all five numbers convert. A refusal or a miss begins with "False", so its first
// %d already fails and the count is 0. White space in the format matches any run of blanks or line
// ends, so the line layout itself is not checked.
bool ParseScanAnswer(const std::string& body, ScanAnswer& a) {
  return std::sscanf(body.c_str(), "%d %d\n%d %d\n%d\n", &a.cx, &a.cy, &a.ex, &a.ey, &a.solid) == 5;
}

class TargetScanCommandsTest : public StateRig {
 protected:
  // The tool definition is what gives the set its targets; without it the target numbers the tests
  // scan would be refused as not defined. A failed assertion here also keeps the test body from
  // running.
  void SetUp() override {
    StateRig::SetUp();
    MakeScanningHead();
    ASSERT_EQ(Run("PARM_SET_TOOL", ToolDefinition()).resultCode, 0);
  }

  // Where the head really has target i, in galvo steps with fractions; i must be a target the head
  // can give a position for, as the result is dereferenced at once.
  headsim::GalvoSteps Truth(size_t i) const { return *sim_->TargetCentreSteps(i); }
  alignment::TargetSet& Targets() { return server_->Find<TargetModule>()->Targets(); }
  // The position as the commands take it, rounded to whole steps: 30000.6 and 29999.4 become
  // "30001 29999".
  static std::string Steps(double x, double y) {
    return std::to_string(std::lround(x)) + " " + std::to_string(std::lround(y));
  }
  // Spelled out by hand below the test root, so the tests check the real place of the picture
  // files and not only what the path table says.
  std::string Debug(const std::string& name) const { return root_ + "/c/DEZOD/Debug/" + name; }
};

// The target number in the command is also the index into the scene and into the target set, so
// the scene and the tool definition must list the targets in the same order.
TEST_F(TargetScanCommandsTest, AutoFindsEveryTargetWithinAStepOfTheTruth) {
  const auto& scene = sim_->GetScene();
  for (size_t i = 0; i < scene.targets.size(); ++i) {
    SCOPED_TRACE(scene.targets[i].name);
    const headsim::GalvoSteps t = Truth(i);
    // The two periods differ so that the start error takes all four sign combinations: target 0
    // starts at -110, 90, target 1 at 150, -120, target 2 at -110, -120 and target 3 at 150, 90.
    const int dx = i % 2 ? 150 : -110, dy = i % 3 ? -120 : 90;  // starts up to 150 steps away
    const CommandRecord r = Run("TARGET_SCAN_AUTO", {std::to_string(i) + " " + Steps(t.x + dx, t.y + dy)});
    ASSERT_EQ(r.resultCode, 0);
    ScanAnswer a;
    ASSERT_TRUE(ParseScanAnswer(r.body, a)) << r.body;
    EXPECT_NEAR(a.cx, t.x, 1.0);
    EXPECT_NEAR(a.cy, t.y, 1.0);
    // A target with an inner diameter is a ring and must be answered as 0, one without as 1.
    EXPECT_EQ(a.solid, scene.targets[i].innerDiameter > 0 ? 0 : 1);
    // The record must hold exactly the whole steps that were answered, while the answer itself may
    // be up to one step from the truth.
    const alignment::TargetRecord& record = Targets().targets[i];
    EXPECT_EQ(record.valid, 1);
    EXPECT_EQ(record.mx, a.cx);
    EXPECT_EQ(record.my, a.cy);
    // The picture, as Targetpic.dat and as this scan's numbered file.
    const std::string picture = ReadFile(Path("Targetpic.dat"));
    // 52 lines of 52 characters, each with its line end, make 52 * 53 = 2756 bytes. The first line
    // end at index 52 fixes the line length.
    EXPECT_EQ(picture.size(), 52u * 53u);
    EXPECT_EQ(picture.find('\n'), 52u);
    // The number equals i because target 0 starts the numbering at 0 and each scan before this one
    // succeeded and used up one number.
    EXPECT_EQ(ReadFile(Debug("tpic" + std::to_string(i) + ".dat")), picture);
  }
}

TEST_F(TargetScanCommandsTest, AutoNumbersItsPicturesAndReusesTheNumberOfAFailure) {
  // The path climbs from the command directory to its neighbour Debug. Number 9 is higher than any
  // this test writes, so the file can only disappear by being deleted, not by being overwritten.
  WriteFile("../Debug/tpic9.dat", "old");
  const headsim::GalvoSteps t0 = Truth(0), t1 = Truth(1);
  ASSERT_EQ(Run("TARGET_SCAN_AUTO", {"0 " + Steps(t0.x, t0.y)}).resultCode, 0);
  EXPECT_FALSE(platform::IsRegularFile(Debug("tpic9.dat"))) << "target 0 starts the numbering afresh";
  EXPECT_TRUE(platform::IsRegularFile(Debug("tpic0.dat")));

  // An empty part of the plate: nothing found, the picture files say so.
  const CommandRecord miss = Run("TARGET_SCAN_AUTO", {"1 " + Steps(t0.x + 3000, t0.y + 3000)});
  // Finding nothing is a valid outcome with result code 0; only bad input gives -1.
  EXPECT_EQ(miss.resultCode, 0);
  EXPECT_EQ(miss.body, "False\n\n");
  EXPECT_EQ(Targets().targets[1].valid, 0);
  EXPECT_EQ(ReadFile(Path("Targetpic.dat")), "False\n");
  EXPECT_EQ(ReadFile(Debug("tpic1.dat")), "False\n");

  // Target 1 does not restart the numbering, so this scan shows that the miss did not use up
  // number 1: the picture replaces the "False" in tpic1.dat.
  ASSERT_EQ(Run("TARGET_SCAN_AUTO", {"1 " + Steps(t1.x, t1.y)}).resultCode, 0);
  EXPECT_EQ(Targets().targets[1].valid, 1);
  EXPECT_EQ(ReadFile(Debug("tpic1.dat")).size(), 52u * 53u) << "the failed number is taken again";
}

TEST_F(TargetScanCommandsTest, TeachAndManualScanWhereTheBeamStands) {
  const headsim::GalvoSteps t = Truth(3);
  // Neither scan below is given a position: they start from where this move leaves the beam, here
  // 60 and 80 steps off, 100 in a straight line.
  ASSERT_EQ(Run("GALVO_MOVE_ABS", {Steps(t.x + 60, t.y - 80)}).resultCode, 0);
  const CommandRecord teach = Run("TARGET_SCAN_TEACH", {"1.0"});
  ScanAnswer a;
  ASSERT_TRUE(ParseScanAnswer(teach.body, a)) << teach.body;
  EXPECT_NEAR(a.cx, t.x, 1.0);
  EXPECT_NEAR(a.cy, t.y, 1.0);
  // The teach command is given a step scale but no target number, so there is no record it could
  // belong to.
  EXPECT_EQ(Targets().targets[3].valid, 0) << "teaching records nothing";

  // The beam is placed anew, on the other side of the target, so that the manual scan has its own
  // start error and does not profit from where teaching left the galvos.
  ASSERT_EQ(Run("GALVO_MOVE_ABS", {Steps(t.x - 40, t.y + 30)}).resultCode, 0);
  const CommandRecord manual = Run("TARGET_SCAN_MANUAL", {"3 0"});
  ASSERT_TRUE(ParseScanAnswer(manual.body, a)) << manual.body;
  EXPECT_EQ(Targets().currentTarget, 3);
  EXPECT_EQ(Targets().targets[3].valid, 1);
  // The record is compared exactly with the answer in x, and with the truth to one step in y.
  EXPECT_EQ(Targets().targets[3].mx, a.cx);
  EXPECT_NEAR(Targets().targets[3].my, t.y, 1.0);
  EXPECT_EQ(ReadFile(Path("Targetpic.dat")).size(), 52u * 53u);

  // After a display command the galvos park at the centre, where the default
  // scene has no target: the scan fails, the picture file is left empty.
  ASSERT_EQ(Run("PRIM_CROSS_ON").resultCode, 0);
  const CommandRecord centre = Run("TARGET_SCAN_MANUAL", {"3 0"});
  EXPECT_EQ(centre.resultCode, 0);
  // rfind with position 0 tests only whether the body starts with "False"; what follows is left
  // open.
  EXPECT_EQ(centre.body.rfind("False\n", 0), 0u) << centre.body;
  // The target was valid after the manual scan above, so a failed scan withdraws the earlier
  // result instead of keeping it.
  EXPECT_EQ(Targets().targets[3].valid, 0);
  // Unlike a failed automatic scan, which writes "False" into this file, a failed manual scan
  // leaves it with no text.
  EXPECT_EQ(ReadFile(Path("Targetpic.dat")), "");
}

TEST_F(TargetScanCommandsTest, BadInputIsRefusedWithItsReason) {
  // Must be set before the loop: it is what makes the otherwise good line "5 30000 30000" fail on
  // its search ratio.
  Targets().targets[5].searchratio = 0.0;
  struct Case {
    const char* command;
    std::vector<std::string> args;
    int result;
    std::string body;
  };
  for (const Case& c : {
           // A missing argument gives an empty body, other bad input gives "False" and a reason.
           // The target number has two limits: 600 is beyond the set's 0 ... 599, while 9 fits the
           // set but not the tool, which ends at 7. In "2 70000 100" x alone is out of range, and
           // the reason still quotes both coordinates.
           Case{"TARGET_SCAN_AUTO", {}, -1, ""},
           Case{"TARGET_SCAN_AUTO", {"600 30000 30000"}, -1, "False\nTarget number 600 is outside 0 ... 599\n"},
           Case{"TARGET_SCAN_AUTO", {"-1 30000 30000"}, -1, "False\nTarget number -1 is outside 0 ... 599\n"},
           Case{"TARGET_SCAN_AUTO", {"2 70000 100"}, -1, "False\nPosition 70000 100 is outside 0 ... 65535\n"},
           Case{"TARGET_SCAN_AUTO",
                {"two 1 1"},
                -1,
                "False\nTarget line \"two 1 1\" does not give a target number and a position\n"},
           Case{"TARGET_SCAN_AUTO",
                {"5 30000 30000"},
                -1,
                "False\nTarget 5 has the search ratio 0: the scan needs a step scale above 0\n"},
           Case{"TARGET_SCAN_AUTO",
                {"9 30000 30000"},
                -1,
                "False\nTarget 9 is not defined: the tool of the last PARM_SET_TOOL has targets 0 ... 7\n"},
           Case{"TARGET_SCAN_TEACH", {"0"}, -1, "False\nStep scale 0: the scan needs a step scale above 0\n"},
           Case{"TARGET_SCAN_TEACH", {"-2.5"}, -1, "False\nStep scale -2.5: the scan needs a step scale above 0\n"},
           Case{"TARGET_SCAN_TEACH", {"fast"}, -1, "False\nStep scale line \"fast\" does not give a number\n"},
           Case{"TARGET_SCAN_MANUAL", {"4000 0"}, -1, "False\nTarget number 4000 is outside 0 ... 599\n"},
           Case{"TARGET_SCAN_MANUAL", {}, -1, ""},
           Case{"TARGET_SCAN_DRIFT",
                {"x 0.1 0"},
                -1,
                "False\nDrift line \"x 0.1 0\" does not give a target count and a tolerance\n"},
       }) {
    // Some cases have no argument, so args[0] may only be read after the check for empty.
    SCOPED_TRACE(std::string(c.command) + " " + (c.args.empty() ? "" : c.args[0]));
    const CommandRecord r = Run(c.command, c.args);
    EXPECT_EQ(r.resultCode, c.result);
    EXPECT_EQ(r.body, c.body);
  }
  EXPECT_EQ(Targets().targets[5].valid, 0);
  // The reason goes to the main log as well as to the client.
  EXPECT_NE(MainLog().find("Target number 600 is outside 0 ... 599"), std::string::npos);
}

TEST_F(TargetScanCommandsTest, DriftCountsTargetsWithinToleranceAndStopsAtADrift) {
  // Builds the line of a target as it was measured earlier: its point, solid or not, its galvo
  // position and five further numbers, the first being the feature type. dx falsifies only the
  // recorded x, so the target seems to have moved although the scene stays as it is.
  auto line = [&](size_t i, int dx) {
    const auto& target = sim_->GetScene().targets[i];
    const headsim::GalvoSteps t = Truth(i);
    char text[160];
    std::snprintf(text, sizeof text, "%f %f %f %d %ld %ld 0 0 0 0 0", target.centre.x, target.centre.y,
                  target.centre.z, target.innerDiameter > 0 ? 0 : 1, std::lround(t.x) + dx, std::lround(t.y));
    return std::string(text);
  };
  // Read before the first check so that the check can be shown to leave the laser enable bit as it
  // found it.
  const bool laserBefore = state_.ports().ReadPortBit(hw::kPortLaserCtl, hw::kBitLaserEnable);
  // Four good targets: three within tolerance settle it.
  CommandRecord r = Run("TARGET_SCAN_DRIFT", {"4 0.05 0", line(0, 0), line(1, 0), line(2, 0), line(4, 0)});
  // The four numbers are targets within tolerance, targets looked at, targets not found and
  // targets drifted; the last two and the first add up to the second. Here the fourth line is
  // never scanned.
  EXPECT_EQ(r.body, "3 \n3 \n0 \n0\n");
  EXPECT_EQ(state_.ports().ReadPortBit(hw::kPortLaserCtl, hw::kBitLaserEnable), laserBefore);

  // A target 60 steps off where it was (about 0.14 in at 150 in) has drifted;
  // the check stops there.
  r = Run("TARGET_SCAN_DRIFT", {"4 0.05 0", line(0, 0), line(1, 0) + "", line(2, 60), line(4, 0)});
  // Two good targets and the drifted one make three looked at; target 4 is not reached.
  EXPECT_EQ(r.body, "2 \n3 \n0 \n1\n");
  // A feature line looks for its feature (type 1, a corner) where the target
  // was: a round target has no corner.
  std::string feature = line(5, 0);
  // Both texts are 10 characters long, so only the type changes. The coordinates are printed with
  // decimals and cannot match the search text, so it finds the tail of the line.
  feature.replace(feature.find(" 0 0 0 0 0"), 10, " 1 0 0 0 0");
  r = Run("TARGET_SCAN_DRIFT", {"2 0.05 0", feature, line(6, 0)});
  // A target that is not found does not end the check as a drift does: target 6 is still scanned
  // and counted as good.
  EXPECT_EQ(r.body, "1 \n2 \n1 \n0\n");
}

// A drilled hole stands in for a target: a feature line of type 2 (a dot),
// box and size 0 for the configured box and any size.
TEST_F(TargetScanCommandsTest, DriftOfAFeatureIsMeasuredWithTheFeatureScan) {
  // The hole's galvo position comes from its point in space, as it is not one of the scene's
  // targets and Truth cannot give it.
  const headsim::Hole& hole = sim_->GetScene().holes[0];
  const headsim::GalvoSteps t = *sim_->StepsForPoint(hole.centre);
  auto line = [&](int dx) {
    char text[160];
    std::snprintf(text, sizeof text, "%f %f %f 1 %ld %ld 2 0 0 0 0", hole.centre.x, hole.centre.y, hole.centre.z,
                  std::lround(t.x) + dx, std::lround(t.y));
    return std::string(text);
  };
  EXPECT_EQ(Run("TARGET_SCAN_DRIFT", {"1 0.05 0", line(0)}).body, "1 \n1 \n0 \n0\n");
  // The same hole recorded 60 steps away is found but counts as drifted, not as missing.
  EXPECT_EQ(Run("TARGET_SCAN_DRIFT", {"1 0.05 0", line(60)}).body, "0 \n1 \n0 \n1\n");
}

}  // namespace
}  // namespace kpx::server
