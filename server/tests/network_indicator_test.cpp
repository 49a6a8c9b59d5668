// The network indicator's rhythm and hold, with the pauses and the network
// query scripted so that the sequence is exact.
#include "kpx/server/network_indicator.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "kpx/hw/port_map.h"
#include "state_rig.h"

namespace kpx::server {
namespace {

using testing::StateRig;

// What the lamp looked like at each pause, and which pauses there were.
struct Script {
  std::mutex mutex;
  std::vector<uint32_t> pauses;
  std::vector<bool> lampAtPause;
  int queries = 0;
  int queriesUntilAlive = 0;
  int holdsUntilStop = 0;
  bool clearLampOnFirstHold = false;
};

class NetworkIndicatorTest : public StateRig {
 protected:
  void SetUp() override {
    StateRig::SetUp();
    MakeHead();
  }
  bool Lamp() const { return (sim_->PortOutput(hw::kPortLaserCtl) >> hw::kBitStatusLamp) & 1; }

  // Runs the indicator until the script stops it.
  void RunIndicator(Script& script) {
    NetworkIndicatorOptions options;
    options.isNetworkAlive = [&script] {
      std::lock_guard lock(script.mutex);
      return ++script.queries >= script.queriesUntilAlive;
    };
    NetworkIndicator* self = nullptr;
    int holds = 0;
    options.sleep = [&, this](uint32_t ms) {
      std::lock_guard lock(script.mutex);
      script.pauses.push_back(ms);
      script.lampAtPause.push_back(Lamp());
      if (ms != kHoldCheckMs) return;
      if (holds == 0 && script.clearLampOnFirstHold) {
        sim_->WriteByte(hw::kPortLaserCtl, 0);  // something else cleared it
      }
      if (++holds >= script.holdsUntilStop) self->Stop();
    };
    NetworkIndicator indicator(state_.ports(), options);
    self = &indicator;
    indicator.Start();
    while (indicator.Running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }  // the destructor waits for the thread
};

TEST_F(NetworkIndicatorTest, BlinksThreeTimesAndPausesUntilTheNetworkIsUp) {
  Script script;
  script.queriesUntilAlive = 4;  // asked after steps 3, 4, 5 and 6
  script.holdsUntilStop = 1;
  RunIndicator(script);
  const std::vector<uint32_t> blink = {250, 250, 250, 250, 250, 250, 750};
  std::vector<uint32_t> expected = blink;
  expected.insert(expected.end(), {250, 250, 250, 250, 1000});
  EXPECT_EQ(script.pauses, expected);
  EXPECT_EQ(script.queries, 4);
  const std::vector<bool> lamp = {true, false, true, false, true, false, false,
                                  true, false, true, false, true};
  EXPECT_EQ(script.lampAtPause, lamp);
  EXPECT_TRUE(Lamp());
}

TEST_F(NetworkIndicatorTest, HoldSetsTheLampAgainWhenItReadsClear) {
  Script script;
  script.queriesUntilAlive = 1;
  script.holdsUntilStop = 3;
  script.clearLampOnFirstHold = true;
  RunIndicator(script);
  ASSERT_EQ(script.pauses.size(), 9u);  // two blinks, the third blink, three holds
  EXPECT_EQ(script.lampAtPause[7], true);   // set again after the first check
  EXPECT_EQ(script.lampAtPause[8], true);
  EXPECT_TRUE(Lamp());
}

TEST(NetworkIndicatorTypes, OnlyKpx4AndKpx5HaveTheLamp) {
  using config::SystemType;
  EXPECT_FALSE(HasNetworkIndicator(SystemType::KPX1));
  EXPECT_FALSE(HasNetworkIndicator(SystemType::KPX2));
  EXPECT_TRUE(HasNetworkIndicator(SystemType::KPX4));
  EXPECT_TRUE(HasNetworkIndicator(SystemType::KPX5));
  EXPECT_FALSE(HasNetworkIndicator(SystemType::KPX10));
}

}  // namespace
}  // namespace kpx::server
