// FOCUS_GET_CURR_POS and FOCUS_MOVE_MOTOR on heads with and without a focus
// motor.
#include <gtest/gtest.h>

#include "state_rig.h"

namespace kpx::server {
namespace {

using config::SystemType;
using testing::StateRig;

// Sends focus commands through the rig's Run and compares three views of the lens: the answer body
// as "position travel", the simulated head's real position, and the saved settings. Each test
// starts on a fresh head whose travel is unmeasured, so the record reads -1 -1 until a position
// query calibrates it.
class FocusCommandsTest : public StateRig {
 protected:
  void SetUp() override {
    StateRig::SetUp();
    MakeHead();  // lens 120 steps from the back of a 400-step travel
  }
};

TEST_F(FocusCommandsTest, PositionCalibratesAnUnmeasuredLens) {
  const CommandRecord r = Run("FOCUS_GET_CURR_POS");
  EXPECT_EQ(r.resultCode, 0);
  EXPECT_EQ(r.body, "120 400\n");
  EXPECT_EQ(sim_->FocusPosition(), 120);
}

TEST_F(FocusCommandsTest, PositionWithoutMotorOrInEmulationReportsTheRecord) {
  for (bool emulation : {false, true}) {
    // The passes pair KPX4 with emulation off, then KPX1 with it on.
    state_.settings.systemType = emulation ? SystemType::KPX1 : SystemType::KPX4;
    state_.settings.emulationMode = emulation;
    EXPECT_EQ(Run("FOCUS_GET_CURR_POS").body, "-1 -1\n");
  }
}

TEST_F(FocusCommandsTest, FailedCalibrationIsLoggedAndTheRecordAnswered) {
  // Replaces the 400-step head from SetUp; with 1500 steps calibration fails and the record stays
  // unmeasured.
  MakeHead([](headsim::Scene& s) { s.focus.travelSteps = 1500; });
  EXPECT_EQ(Run("FOCUS_GET_CURR_POS").body, "-1 -1\n");
  EXPECT_NE(MainLog().find("ERROR: Couldn't calibrate focus motor."), std::string::npos);
}

struct MoveCase {
  const char* steps;
  const char* answer;
  int lens;
};

TEST_F(FocusCommandsTest, MovesAreCountedAndPinnedAtTheLimits) {
  Run("FOCUS_GET_CURR_POS");
  const MoveCase cases[] = {
      {"30", "150 400\n", 150},
      {"-20", "130 400\n", 130},
      {"-500", "0 400\n", 0},
      {"1000", "400 400\n", 400},
  };
  // Order matters, as each move starts where the last ended: 120 + 30 = 150, 150 - 20 = 130, then
  // -500 stops at 0 and 1000 at 400.
  for (const MoveCase& c : cases) {
    const CommandRecord r = Run("FOCUS_MOVE_MOTOR", {c.steps});
    EXPECT_EQ(r.resultCode, 0);
    EXPECT_EQ(r.body, c.answer) << c.steps;
    EXPECT_EQ(sim_->FocusPosition(), c.lens) << c.steps;
  }
  // A fresh Settings shows what reached the file, not the record in memory.
  config::Settings onFile;
  config::ReadSettingsGroup(config::SettingsGroup::kFocus, paths::GetFilePath(paths::kProjectorIni), onFile);
  EXPECT_EQ(onFile.focus.position, 400);
}

TEST_F(FocusCommandsTest, MoveOnAHeadWithoutMotorAnswersStatus15) {
  state_.settings.systemType = SystemType::KPX2;
  const CommandRecord r = Run("FOCUS_MOVE_MOTOR", {"30"});
  EXPECT_EQ(r.resultCode, 15);
  EXPECT_EQ(r.body, "-1 -1\n");
  EXPECT_EQ(sim_->FocusPosition(), 120);
}

}  // namespace
}  // namespace kpx::server
