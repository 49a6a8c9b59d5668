// The real LumenarLaser driving a head served by kpx-headsim, which the test
// watches over its own connection: patterns, galvo moves, job parameters,
// the factory calibration restore, the focus lens and the network lamp.
#include <chrono>
#include <thread>

#include "kpx/hw/port_map.h"
#include "kpx/platform/system.h"
#include "process_tools.h"
#include "server_process.h"

namespace kpx::integration {
namespace {

constexpr int kCentre = 32768;
constexpr int kPatternStepsPerUnit = 64;  // the head draws a pattern of size s over s * 64 steps

class HeadCommandsTest : public ServerTest {
 protected:
  // The server on a head of the given system type.
  void StartOn(const char* systemType) {
    head_ = std::make_unique<HeadProcess>(root_);
    ASSERT_TRUE(head_->Ready());
    WriteSystemSettings(std::string("SystemType=") + systemType + "\n");
    StartServerOn(*head_);
  }
  std::string Answer(const std::vector<std::string>& command) { return Kpxcmd(command).output; }
  bool Lamp() { return (head_->ReadPort(hw::kPortLaserCtl) >> hw::kBitStatusLamp) & 1; }
  static void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

  void TearDown() override {
    ServerTest::TearDown();
    head_.reset();
  }

  std::unique_ptr<HeadProcess> head_;
};

TEST_F(HeadCommandsTest, CrossOnAKpx1HeadHasSize450) {
  StartOn("KPX1");
  EXPECT_EQ(Answer({"PRIM_CROSS_ON"}), "PRIM_CROSS_ON\n0\n0\n");
  const int h = 450 * kPatternStepsPerUnit;
  EXPECT_EQ(head_->DrawnXRange(), std::make_pair(kCentre - h, kCentre + h));
}

TEST_F(HeadCommandsTest, CrossOnAKpx2HeadHasSize250AndParksTheGalvos) {
  StartOn("KPX2");
  Answer({"GALVO_MOVE_ABS", "100 200"});
  EXPECT_EQ(Answer({"PRIM_CROSS_ON"}), "PRIM_CROSS_ON\n0\n0\n");
  const int h = 250 * kPatternStepsPerUnit;
  EXPECT_EQ(head_->DrawnXRange(), std::make_pair(kCentre - h, kCentre + h));
  EXPECT_EQ(Answer({"GALVO_GET_CURR_POS"}), "GALVO_GET_CURR_POS\n0\n0\n32768 32768\n");
}

TEST_F(HeadCommandsTest, RelativeMovesStopAtTheFieldEdges) {
  StartOn("KPX1");
  Answer({"GALVO_MOVE_ABS", "100 200"});
  Kpxcmd({"GALVO_MOVE_REL", "-500 -500"});
  EXPECT_EQ(Answer({"GALVO_GET_CURR_POS"}), "GALVO_GET_CURR_POS\n0\n0\n0 0\n");
  Kpxcmd({"GALVO_MOVE_REL", "70000 70000"});
  EXPECT_EQ(Answer({"GALVO_GET_CURR_POS"}), "GALVO_GET_CURR_POS\n0\n0\n65535 65535\n");
  EXPECT_TRUE((head_->ReadPort(hw::kPortLaserCtl) >> hw::kBitLaserEnable) & 1);
}

TEST_F(HeadCommandsTest, SetParamsWithZoomRatio65535IsKeptInTheJobSettings) {
  StartOn("KPX1");
  EXPECT_EQ(Answer({"PARM_SET_PARAMS", "1500 65535 1"}), "PARM_SET_PARAMS\n0\n0\n");
  const std::string ini = Read("Projector.ini");
  EXPECT_NE(ini.find("ZoomRatio=65535"), std::string::npos) << ini;
  EXPECT_NE(ini.find("SlowMotionSpeed=1500"), std::string::npos) << ini;
}

TEST_F(HeadCommandsTest, FactoryCalibrationWithoutBackupAnswers11) {
  StartOn("KPX1");
  const KpxcmdResult r = Kpxcmd({"SYSTEM_RESET_FACT_CALIB"});
  EXPECT_EQ(r.output, "SYSTEM_RESET_FACT_CALIB\n0\n11\n");
  EXPECT_EQ(r.exitStatus, 1);
}

TEST_F(HeadCommandsTest, FocusLensIsCalibratedAtStart) {
  StartOn("KPX1");  // the head's lens: 120 steps from the back of 400
  EXPECT_EQ(Answer({"FOCUS_GET_CURR_POS"}), "FOCUS_GET_CURR_POS\n0\n0\n120 400\n");
  EXPECT_EQ(Answer({"FOCUS_MOVE_MOTOR", "-500"}), "FOCUS_MOVE_MOTOR\n0\n0\n0 400\n");
}

TEST_F(HeadCommandsTest, FocusMoveOnAHeadWithoutMotorAnswersStatus15) {
  StartOn("KPX2");
  EXPECT_EQ(Answer({"FOCUS_MOVE_MOTOR", "10"}), "FOCUS_MOVE_MOTOR\n0\n15\n-1 -1\n");
}

// The lamp blinks until the network is up, then stays on; a KPX1 has none.
TEST_F(HeadCommandsTest, Kpx4LampComesOnWithTheNetwork) {
  StartOn("KPX4");
  bool seenOn = false;
  bool seenOff = false;
  for (int i = 0; i < 200; ++i) {
    (Lamp() ? seenOn : seenOff) = true;
    Pause(5);
  }
  EXPECT_TRUE(seenOn);
  if (platform::IsNetworkAlive()) {
    EXPECT_TRUE(Lamp());
  } else {
    EXPECT_TRUE(seenOff) << "blinking";
  }
}

TEST_F(HeadCommandsTest, Kpx1HasNoLamp) {
  StartOn("KPX1");
  for (int i = 0; i < 20; ++i) {
    EXPECT_FALSE(Lamp());
    Pause(10);
  }
}

}  // namespace
}  // namespace kpx::integration
