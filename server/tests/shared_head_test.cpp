// One head, driven at once the way a projector PC drives it: the network
// lamp blinking on its thread, the target crosses on theirs, commands on
// the command thread, and a second program (a service console reading the
// head) on its own connection to the same kpx-headsim head. Run under ThreadSanitizer, a
// request that reaches the head unlocked is reported; in every build a
// garbled frame or a split controller exchange fails the commands.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "kpx/headsim/socket_client.h"
#include "kpx/headsim/socket_server.h"
#include "kpx/hw/port_map.h"
#include "kpx/server/network_indicator.h"
#include "kpx/testsupport/finishes_within.h"
#include "state_rig.h"

namespace kpx::server {
namespace {

class SharedHeadTest : public testing::StateRig {
 protected:
  void SetUp() override {
    StateRig::SetUp();
    sim_ = std::make_shared<headsim::SimulatedHead>(headsim::DefaultScene());
    path_ = dir_ + "head-" + std::to_string(::getpid()) + ".sock";
    served_ = std::make_unique<headsim::HeadServer>(sim_, path_);
    std::string error;
    ASSERT_TRUE(served_->Start(error)) << error;
    state_.head = std::make_unique<hw::Head>(std::make_unique<headsim::SocketPortDevice>(path_));
    ASSERT_EQ(state_.ports().InitPorts(), 0u);
    state_.settings.systemType = config::SystemType::KPX4;  // the head with the lamp
    state_.galvoRate = 1;
  }
  void TearDown() override {
    state_.head.reset();
    served_->Stop();
    StateRig::TearDown();
  }

  void DriveTogether();

  std::string path_;
  std::unique_ptr<headsim::HeadServer> served_;
};

// Everything at once: the lamp, the crosses, a second program and commands.
void SharedHeadTest::DriveTogether() {
  NetworkIndicatorOptions blinking;
  blinking.isNetworkAlive = [] { return false; };  // blink for the whole test
  blinking.sleep = [](uint32_t) { std::this_thread::sleep_for(std::chrono::microseconds(200)); };
  auto lamp = std::make_unique<NetworkIndicator>(state_.ports(), blinking);
  lamp->Start();
  ASSERT_EQ(Run("PROJECTION_DISPLAY_TARGETS", {"2", "30000 30000", "36000 36000"}).resultCode, 0);

  std::atomic<bool> consoleDone{false};
  std::atomic<int> consoleFailures{0};
  std::thread console([&] {
    hw::Head other(std::make_unique<headsim::SocketPortDevice>(path_));
    if (other.ports().OpenPortDriver() != 0) {
      ++consoleFailures;
      return;
    }
    for (int i = 0; i < 200; ++i) {
      // Only reads: a second program that writes the galvo or command
      // ports cuts into this one's handshakes on a real head as well, and
      // no lock of one process can stop another.
      try {
        other.controller().ReadEcStatus();
        other.ports().ReadPortBit(hw::kPortLaserCtl, hw::kBitLimitForward);
        other.ports().ReadPhotodetectorLevel();
      } catch (const hw::PortError&) {
        ++consoleFailures;
      }
    }
    consoleDone = true;
  });

  for (int i = 0; i < 15; ++i) {
    for (const char* name : {"PRIM_LASER_ON", "PRIM_CROSS_ON", "PRIM_CROSS_OFF", "PRIM_ZOOM_ON",
                             "PRIM_ZOOM_OFF", "GALVO_GET_CURR_POS"}) {
      const CommandRecord r = Run(name);
      EXPECT_EQ(r.resultCode, 0) << name << ": " << r.body;
      EXPECT_EQ(state_.controller().ExchangeStatus(), 0) << name << " split by another thread";
    }
    const CommandRecord move = Run("GALVO_MOVE_ABS", {"31000 32000"});
    EXPECT_EQ(move.resultCode, 0) << move.body;
  }
  console.join();
  EXPECT_TRUE(consoleDone);
  EXPECT_EQ(consoleFailures, 0);

  ASSERT_EQ(Run("PROJECTION_DISPLAY_TARGETS_OFF").resultCode, 0);
  lamp.reset();
  // Whatever the lamp and the crosses did to port 4, the laser enable is
  // what the last command made it, on the head as in the shadow.
  ASSERT_EQ(Run("PRIM_LASER_ON").resultCode, 0);
  EXPECT_TRUE(sim_->LaserEnabled());
  EXPECT_TRUE(state_.ports().OutputShadow(hw::kPortLaserCtl) & (1u << hw::kBitLaserEnable));
  ASSERT_EQ(Run("PRIM_LASER_OFF").resultCode, 0);
  EXPECT_FALSE(sim_->LaserEnabled());
}

TEST_F(SharedHeadTest, LampTargetsCommandsAndASecondProgramShareOneHead) {
  // Frames that interleave on one socket leave every thread waiting for an
  // answer another took: fail then, rather than hang the suite.
  EXPECT_TRUE(testsupport::FinishesWithin(
      std::chrono::seconds(60), [this] { DriveTogether(); }, [this] { served_->Stop(); }));
}

}  // namespace
}  // namespace kpx::server
