// The target module through the dispatcher: the tool definition with its
// record file and its refusals, and the invalidation of one target.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kpx/log/log.h"
#include "kpx/platform/fs.h"
#include "kpx/server/target_commands.h"
#include "kpx/testsupport/files.h"
#include "state_rig.h"

namespace kpx::server {
namespace {

using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;
using testing::StateRig;

// Sends tool definitions and invalidations as command lines and compares the target set the server
// then holds, the record file, the log and the console. A definition is a header with the count
// and three tolerances, then two lines for each target: its name, and x, y, z, search ratio, drift
// and a spare. The tests reach the live set through Targets(), both to plant values before a
// command and to see which of them survived it. Targets count from 0 in commands and messages but
// from 1 in the record file.
const std::vector<std::string> kTwoTargets = {"2 0.05 0.1 0.5", "T1", "12.5 -4 0.25 1.5 0 0",
                                              "T2", "1 2 3 1 4 0"};

class TargetCommandsTest : public StateRig {
 protected:
  void SetUp() override {
    StateRig::SetUp();
    MakeHead();
    // The log settings outlive a single test, so the detail level is saved here and put back in
    // TearDown; otherwise a test that raises it to 3 would make later ones write record files.
    savedDetail_ = log::Settings().outputDetail;
  }
  void TearDown() override {
    log::Settings().outputDetail = savedDetail_;
    StateRig::TearDown();
  }
  // Gives the server's own set, not a copy: writing through it changes what the next command sees.
  alignment::TargetSet& Targets() { return server_->Find<TargetModule>()->Targets(); }

  int savedDetail_ = 0;
};

TEST_F(TargetCommandsTest, SetToolClearsTheControllersListAndLoadsTheTargets) {
  Run("PRIM_CROSS_ON");
  const int lists = Firmware().listsReceived;
  const CommandRecord r = Run("PARM_SET_TOOL", kTwoTargets);
  EXPECT_EQ(r.resultCode, 0);
  EXPECT_EQ(r.body, "");
  EXPECT_EQ(Firmware().listsReceived, lists + 1);
  // The list sent to the controller is empty, five zero header words, which ends the projection of
  // the cross.
  EXPECT_EQ(Firmware().header, std::vector<uint16_t>(5, 0));
  EXPECT_FALSE(Firmware().projecting);

  const alignment::TargetSet& t = Targets();
  EXPECT_EQ(t.count, 2);
  EXPECT_EQ(t.IndErrMax, 0.1);
  EXPECT_EQ(t.targets[0].name, "T1");
  EXPECT_EQ(t.targets[0].y, -4.0);
  EXPECT_EQ(t.targets[1].name, "T2");
  EXPECT_EQ(t.targets[1].drift, 4);
  EXPECT_FALSE(platform::IsRegularFile("c:/DEZOD/Data/Targetsorig.dat.tgt"))
      << "the record file is written only with OutputDetail above 2";
}

// The command file's lines as the transport gives them: an empty name is a
// line of its own, and the end marker ends the definition.
TEST_F(TargetCommandsTest, SetToolTakesEmptyNameLinesAndStopsAtTheEndMarker) {
  ASSERT_EQ(Run("PARM_SET_TOOL", {"2 1 1 1", "", "1 2 3 1 0 0", "B", "4 5 6 1 0 0"}).resultCode,
            0);
  EXPECT_EQ(Targets().targets[0].name, "");
  EXPECT_EQ(Targets().targets[0].x, 1.0);
  EXPECT_EQ(Targets().targets[1].x, 4.0);

  // A mark in the second target, to show whether the short definition below touches its numbers.
  Targets().targets[1].x = 99.0;
  // The header promises two targets, so 1 + 2 * 2 = 5 lines, but only three come before the end
  // marker. The command still succeeds: the second target's name is emptied, its numbers stay, and
  // the log names the range that was not given.
  ASSERT_EQ(Run("PARM_SET_TOOL", {"2 1 1 1", "A", "1 2 3 1 0 0"}).resultCode, 0);
  EXPECT_EQ(Targets().targets[1].name, "") << "the end marker is no target's name";
  EXPECT_EQ(Targets().targets[1].x, 99.0);
  EXPECT_NE(MainLog().find("Tool definition ends after 3 of its 5 lines: targets #1 to #1 keep "
                           "their numbers\n"),
            std::string::npos);
}

TEST_F(TargetCommandsTest, SetToolAtOutputDetail3LogsTheTolerancesAndWritesTheRecordFile) {
  log::Settings().outputDetail = 3;
  // A definition does not carry the valid flag or mx. Planted here, they turn up in the first row
  // of the file, so loading a tool keeps them for a target already in that slot.
  Targets().targets[0].valid = 1;
  Targets().targets[0].mx = 31012.0;
  ASSERT_EQ(Run("PARM_SET_TOOL", kTwoTargets).resultCode, 0);
  EXPECT_EQ(testsupport::ReadMappedFile("c:/DEZOD/Data/Targetsorig.dat.tgt"),
            "Num Tgts RmsErrMax IndErrMax DriftTol\n"
            "  2       0.050000    0.100000    0.500000\n"
            "# valid x,y,z,mx,my,gx,gy drift searchratio name\n"
            " 1   1 12.500000 -4.000000 0.250000 31012.000000 0.000000 0 0 0 1.5 \"T1\"\n"
            " 2   0 1.000000 2.000000 3.000000 0.000000 0.000000 0 0 4 1.0 \"T2\"\n");
  EXPECT_NE(MainLog().find(": 2 0.050000 0.100000 0.500000 "), std::string::npos) << MainLog();

  // Create mode: the next definition replaces the file.
  ASSERT_EQ(Run("PARM_SET_TOOL", {"0 1 2 3"}).resultCode, 0);
  // With a count of 0 the file holds the headings and tolerances and no rows; nothing of the two
  // earlier targets remains.
  EXPECT_EQ(testsupport::ReadMappedFile("c:/DEZOD/Data/Targetsorig.dat.tgt"),
            "Num Tgts RmsErrMax IndErrMax DriftTol\n"
            "  0       1.000000    2.000000    3.000000\n"
            "# valid x,y,z,mx,my,gx,gy drift searchratio name\n");
}

TEST_F(TargetCommandsTest, ARefusedDefinitionAnswersFalseAndKeepsTheTargets) {
  log::Settings().outputDetail = 3;
  ASSERT_EQ(Run("PARM_SET_TOOL", kTwoTargets).resultCode, 0);
  // A copy, unlike the reference Targets() returns, so it keeps the state from before the
  // refusals.
  const alignment::TargetSet before = Targets();
  const std::string recordFile = testsupport::ReadMappedFile("c:/DEZOD/Data/Targetsorig.dat.tgt");

  const CommandRecord r = Run("PARM_SET_TOOL", {"3 1 1 1", "A", "1 2 3 1 0 0", "B", "1 2"});
  EXPECT_EQ(r.resultCode, -1);
  EXPECT_EQ(r.body,
            "False\nTool definition line 5 (target #1) \"1 2\" does not give x, y, z, searchratio, "
            "drift and spare\n");
  EXPECT_TRUE(Targets() == before);
  // The detail level is still 3, so a refused definition that reached the writing step would show
  // here.
  EXPECT_EQ(testsupport::ReadMappedFile("c:/DEZOD/Data/Targetsorig.dat.tgt"), recordFile);
  EXPECT_NE(MainLog().find("\"1 2\" does not give x, y, z, searchratio, drift and spare\n"),
            std::string::npos);

  // With no argument lines the body holds just the end marker, which is reported as an empty
  // header and not quoted as one.
  EXPECT_EQ(Run("PARM_SET_TOOL").body,
            "False\nTool definition header \"\" does not give a target count and three "
            "tolerances\n");
  EXPECT_TRUE(Targets() == before);
}

// Defines three targets, then sets every valid flag in the whole array and names slot 3, the first
// beyond the count. An invalidation that reaches past the count can thus be seen both by its
// printed name and by its flag.
class InvalidateTest : public TargetCommandsTest {
 protected:
  void SetUp() override {
    TargetCommandsTest::SetUp();
    ASSERT_EQ(Run("PARM_SET_TOOL", {"3 1 1 1", "T0", "0 0 0 1 0 0", "T1", "0 0 0 1 0 0", "T2",
                                    "0 0 0 1 0 0"})
                  .resultCode,
              0);
    for (alignment::TargetRecord& t : Targets().targets) t.valid = 1;
    Targets().targets[3].name = "BEYOND";
  }
};

TEST_F(InvalidateTest, ClearsTheValidFlagOfATargetBelowTheCount) {
  // Any number from 0 to 599 is accepted and printed, but a flag is cleared only below the count
  // of 3, so 3 prints BEYOND and clears nothing. 4294967297 is 2^32 + 1 and would become target 1
  // if cut to 32 bits; it must be refused with its full value. A missing or empty line fails
  // without a reason in the body, unlike a line that is not a number.
  const struct {
    std::vector<std::string> args;
    int result;
    const char* body;
    const char* console;  // the line printed, or "" for none
    int cleared;          // the target whose flag goes, or -1
  } cases[] = {
      {{"1"}, 0, "", "Invalidating Target #1 - T1\n", 1},
      {{"0"}, 0, "", "Invalidating Target #0 - T0\n", 0},
      {{"3"}, 0, "", "Invalidating Target #3 - BEYOND\n", -1},
      {{"599"}, 0, "", "Invalidating Target #599 - \n", -1},
      {{}, -1, "", "", -1},
      {{""}, -1, "", "", -1},
      {{"600"}, -1, "False\nTarget number 600 is outside 0 ... 599\n", "", -1},
      {{"-1"}, -1, "False\nTarget number -1 is outside 0 ... 599\n", "", -1},
      {{"4294967297"}, -1, "False\nTarget number 4294967297 is outside 0 ... 599\n", "", -1},
      {{"first"}, -1, "False\nTarget number line \"first\" does not give a number\n", "", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "no line" : "line \"" + c.args[0] + "\"");
    // Set again for each case, since the one before may have cleared a flag.
    for (alignment::TargetRecord& t : Targets().targets) t.valid = 1;
    // Captured around this one command, so output of earlier cases cannot match.
    CaptureStdout();
    const CommandRecord r = Run("TARGET_SCAN_INVALIDATE", c.args);
    const std::string console = GetCapturedStdout();
    EXPECT_EQ(r.resultCode, c.result);
    EXPECT_EQ(r.body, c.body);
    // The command trace shares the console.
    if (*c.console != '\0') {
      EXPECT_NE(console.find(c.console), std::string::npos) << console;
    } else {
      EXPECT_EQ(console.find("Invalidating"), std::string::npos) << console;
    }
    // Looks through all slots and not just the one named, so a flag cleared in the wrong place
    // fails the case too.
    std::vector<int> invalid;
    for (int i = 0; i < alignment::kMaxTargets; ++i) {
      if (Targets().targets[static_cast<size_t>(i)].valid != 1) invalid.push_back(i);
    }
    EXPECT_EQ(invalid, c.cleared >= 0 ? std::vector<int>{c.cleared} : std::vector<int>{});
    if (*c.body != '\0') {
      // Skips the six characters of "False" and its line break; the rest is the reason, which the
      // log must hold in the same words.
      const std::string reason = std::string(c.body).substr(6);
      EXPECT_NE(MainLog().find(reason), std::string::npos) << "the refusal is logged";
    }
  }
}

}  // namespace
}  // namespace kpx::server
