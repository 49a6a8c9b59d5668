// The primitive and galvo commands against the simulated head: what reaches
// the controller, where the galvos stand, and the display state and flags.
#include <gtest/gtest.h>

#include "kpx/hw/port_map.h"
#include "kpx/server/display_ops.h"
#include "kpx/log/log.h"
#include "state_rig.h"

namespace kpx::server {
namespace {

using config::SystemType;
using testing::StateRig;

// Every test gets a new fixture, so no galvo position, display state or command log carries over
// from one test to the next.
class PrimitiveCommandsTest : public StateRig {
 protected:
  void SetUp() override {
    StateRig::SetUp();
    MakeHead();
  }
  hw::GalvoPoint Dac() const { return sim_->GalvoDac(); }
  // Reads the newest log entry; back() on an empty log is undefined, so call it only once a
  // command has reached the controller.
  uint8_t LastCode() const { return Firmware().commandLog.back(); }
};

struct PatternCase {
  SystemType type;
  const char* command;
  uint8_t code;
  uint16_t size;
};

TEST_F(PrimitiveCommandsTest, PatternsSendTheSizeOfTheHeadAndShowThePattern) {
  const PatternCase cases[] = {
      {SystemType::KPX1, "PRIM_CROSS_ON", hw::kEcCross, 450},
      {SystemType::KPX2, "PRIM_CROSS_ON", hw::kEcCross, 250},
      {SystemType::KPX4, "PRIM_CROSS_ON", hw::kEcCross, 250},
      {SystemType::KPX5, "PRIM_FIELDOFVIEW_ON", hw::kEcFieldOfView, 250},
      {SystemType::KPX10, "PRIM_FIELDOFVIEW_ON", hw::kEcFieldOfView, 450},
  };
  for (const PatternCase& c : cases) {
    // Only the setting changes between cases while the head stays the same, so the size has to be
    // chosen when the command runs.
    state_.settings.systemType = c.type;
    // Without this, each case after the first would start in kDisplayShowing, left by the one
    // before, and the state check could pass with the command doing nothing.
    state_.display.Set(kDisplayLayers);
    EXPECT_EQ(Run(c.command).resultCode, 0);
    EXPECT_EQ(Firmware().patternSize, c.size) << c.command << " " << static_cast<int>(c.type);
    EXPECT_EQ(LastCode(), c.code);
    EXPECT_TRUE(Firmware().projecting);
    EXPECT_EQ(state_.display.current, kDisplayShowing);
    EXPECT_FALSE(state_.display.layerSequencing);
  }
}

// The move to 100 200 comes first so that 32768, the middle of the 16-bit range, can only come
// from the pattern command.
TEST_F(PrimitiveCommandsTest, PositionAfterAPatternIsTheParkedCentre) {
  Run("GALVO_MOVE_ABS", {"100 200"});
  Run("PRIM_CROSS_ON");
  const CommandRecord r = Run("GALVO_GET_CURR_POS");
  EXPECT_EQ(r.body, "32768 32768\n");
  EXPECT_EQ(Dac().x, 32768);
  EXPECT_EQ(Dac().y, 32768);
}

TEST_F(PrimitiveCommandsTest, MoveAbsoluteThenPosition) {
  EXPECT_EQ(Run("GALVO_MOVE_ABS", {"100 200"}).resultCode, 0);
  EXPECT_EQ(Run("GALVO_GET_CURR_POS").body, "100 200\n");
  EXPECT_EQ(Dac().x, 100);
  EXPECT_EQ(Dac().y, 200);
}

// A line must yield two numbers before either axis moves: "300" has a valid x, yet x stays at 100.
TEST_F(PrimitiveCommandsTest, MalformedAbsoluteMoveAnswersMinusOneAndMovesNothing) {
  Run("GALVO_MOVE_ABS", {"100 200"});
  for (const char* line : {"300", "x 5", ""}) {
    EXPECT_EQ(Run("GALVO_MOVE_ABS", {line}).resultCode, -1) << line;
    EXPECT_EQ(Dac().x, 100);
    EXPECT_EQ(Dac().y, 200);
  }
}

// x and y are the DAC values expected after a move that starts from 100, 200.
struct RelativeCase {
  const char* args;
  uint16_t x, y;
};

TEST_F(PrimitiveCommandsTest, RelativeMovesAreLimitedToTheField) {
  // Each axis is clamped by itself: 100 - 500 = -400 becomes 0, and 100 + 70000 = 70100 becomes
  // 65535 while y keeps its 200. In "5\n9 9" the first two numbers count, giving 200 + 9 = 209,
  // and the third is ignored.
  const RelativeCase cases[] = {
      {"-500 -500", 0, 0},
      {"70000 0", 65535, 200},
      {"5 -7", 105, 193},
      {"5\n9 9", 105, 209},  // the numbers may span lines
      {"", 100, 200},        // missing numbers move by nothing
  };
  for (const RelativeCase& c : cases) {
    // Puts the start back for each case; otherwise the relative moves would add up.
    Run("GALVO_MOVE_ABS", {"100 200"});
    // Switched off here so that the check at the end of the loop shows the relative move itself
    // enabling the laser.
    SetLaser(state_, false);
    Run("GALVO_MOVE_REL", {c.args});
    EXPECT_EQ(Dac().x, c.x) << c.args;
    EXPECT_EQ(Dac().y, c.y) << c.args;
    EXPECT_TRUE(sim_->LaserEnabled()) << c.args;
  }
}

// The text command parks the galvos, so the offsets apply to 32768, giving 32778 and 32758.
// Starting from the old position would give 110 and 190.
TEST_F(PrimitiveCommandsTest, RelativeMoveAfterADisplayCommandStartsFromTheCentre) {
  Run("GALVO_MOVE_ABS", {"100 200"});
  Run("PRIM_TEXT_ON");
  Run("GALVO_MOVE_REL", {"10 -10"});
  EXPECT_EQ(Dac().x, 32778);
  EXPECT_EQ(Dac().y, 32758);
}

TEST_F(PrimitiveCommandsTest, StopCommandsParkAndGoIdle) {
  for (const char* name : {"PRIM_CROSS_OFF", "PRIM_FIELDOFVIEW_OFF", "PRIM_PAUSE_ON"}) {
    // The pattern gives the stop something to end, and the move takes the galvos off centre so
    // that parking shows.
    Run("PRIM_CROSS_ON");
    Run("GALVO_MOVE_ABS", {"10 20"});
    Run(name);
    EXPECT_EQ(LastCode(), hw::kEcStop) << name;
    EXPECT_FALSE(Firmware().projecting);
    EXPECT_EQ(Dac().x, 32768);
    EXPECT_EQ(state_.display.current, kDisplayIdle);
    EXPECT_EQ(state_.display.previous, kDisplayShowing);
  }
}

TEST_F(PrimitiveCommandsTest, PauseOffReturnsToLayerSequencingOnlyWhenItRan) {
  state_.display.Set(kDisplayLayers);
  Run("PRIM_PAUSE_ON");
  Run("PRIM_PAUSE_OFF");
  EXPECT_EQ(LastCode(), hw::kEcResume);
  EXPECT_EQ(state_.display.current, kDisplayLayers);

  // The pattern ends layer sequencing, so the resume now leads to kDisplayShowing although layers
  // ran earlier in this test.
  Run("PRIM_CROSS_ON");
  Run("PRIM_PAUSE_OFF");
  EXPECT_EQ(state_.display.current, kDisplayShowing);
}

TEST_F(PrimitiveCommandsTest, LaserLine) {
  Run("PRIM_LASER_ON");
  EXPECT_TRUE(sim_->LaserEnabled());
  Run("PRIM_CROSS_ON");
  Run("PRIM_LASER_OFF");
  EXPECT_FALSE(sim_->LaserEnabled());
  EXPECT_FALSE(Firmware().projecting);
}

struct PowerCase {
  std::vector<std::string> args;
  int level;
  int result;
};

// The cases depend on their order, since the level carries over: 3 is set, 150 and -1 leave it at
// 3, 99 is accepted, and a line without a number gives 0.
TEST_F(PrimitiveCommandsTest, SetPowerSetsTheLogThreshold) {
  const PowerCase cases[] = {
      {{"3"}, 3, 0},
      {{"150"}, 3, 0},   // out of range: unchanged
      {{"-1"}, 3, 0},
      {{"99"}, 99, 0},
      {{}, 0, 0},        // the end-marker line holds no number
  };
  log::Settings().outputLevel = 2;
  for (const PowerCase& c : cases) {
    EXPECT_EQ(Run("PRIM_LASER_SET_POWER", c.args).resultCode, c.result);
    EXPECT_EQ(log::Settings().outputLevel, c.level);
  }
  // Built by hand because Run supplies an end-marker line even for empty arguments. With no line
  // at all the answer is -1, but the level still drops to 0.
  CommandRecord command;
  command.SetCommandText("PRIM_LASER_SET_POWER");
  CommandRecord response;
  // The last case left the level at 0, so it is raised to make the reset visible.
  log::Settings().outputLevel = 5;
  Dispatch(context_, command, response);  // a body without any line
  EXPECT_EQ(response.resultCode, -1);
  EXPECT_EQ(log::Settings().outputLevel, 0);
}

TEST_F(PrimitiveCommandsTest, DisplayModes) {
  state_.settings.job.slowMotionSpeed = 1234;
  state_.settings.job.zoomRatio = 77;
  Run("PRIM_SLOWMOTION_ON");
  EXPECT_TRUE(Firmware().slowMotion);
  EXPECT_EQ(Firmware().slowMotionSpeed, 1234);
  Run("PRIM_SLOWMOTION_OFF");
  EXPECT_FALSE(Firmware().slowMotion);

  Run("PRIM_ZOOM_ON");
  EXPECT_EQ(Firmware().zoomRatio, 77);
  EXPECT_TRUE(state_.zoomFlag);
  Run("PRIM_ZOOM_OFF");
  EXPECT_FALSE(Firmware().zoomOn);
  EXPECT_FALSE(state_.zoomFlag);
  Run("PRIM_ZOOM_PP_ON");
  EXPECT_TRUE(Firmware().zoomOn);
  EXPECT_EQ(LastCode(), hw::kEcResume);
  Run("PRIM_ZOOM_PP_OFF");
  EXPECT_FALSE(state_.zoomFlag);

  Run("PRIM_TEXT_ON");
  EXPECT_TRUE(Firmware().textOn);
  EXPECT_TRUE(state_.textFlag);
  EXPECT_EQ(LastCode(), hw::kEcResume);
  Run("PRIM_TEXT_OFF");
  EXPECT_FALSE(Firmware().textOn);
  EXPECT_FALSE(state_.textFlag);
}

TEST_F(PrimitiveCommandsTest, PhotodiodeChannelSwitchesThePmtOffAtTheTargetScale) {
  // Switched on first, so that finding it off afterwards is the command's doing.
  state_.head->photodetector().SetPmtEnable(true);
  state_.settings.scan.pmtTargetScale = 25.0;
  Run("PRIM_SEL_PHOTODIODE_CHANNEL");
  EXPECT_FALSE(sim_->PmtEnabled());
  EXPECT_DOUBLE_EQ(state_.head->photodetector().PhotodiodeScale(), 25.0);
}

TEST_F(PrimitiveCommandsTest, ARejectedGalvoMoveAnswersFalse) {
  // With the port driver closed the move cannot go out, which provokes the rejection.
  state_.ports().ClosePortDriver();
  const CommandRecord r = Run("GALVO_MOVE_ABS", {"1 2"});
  EXPECT_EQ(r.resultCode, -1);
  // rfind with position 0 matches only at the start, so this is a prefix check that leaves the
  // error's wording open.
  EXPECT_EQ(r.body.rfind("False\nERROR: ", 0), 0u) << r.body;
}

}  // namespace
}  // namespace kpx::server
