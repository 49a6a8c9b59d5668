// One Head driven from several threads at once, as the server drives it: the
// network lamp and the laser enable share port 4, the target display moves
// the galvos, the command thread runs controller exchanges and the exit path
// ends the controller session. Every thread checks what it wrote after each
// step, so an update lost to another thread shows as a count, not a crash.
// The command thread holds a Head::Session around its own sequences (a data
// word and its command, the start of a transfer and the transfer).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "kpx/headsim/port_devices.h"
#include "kpx/headsim/simulated_head.h"
#include "kpx/hw/head.h"

namespace kpx::hw {
namespace {

constexpr int kCycles = 12;        // command-thread rounds of exchanges
constexpr int kEndSessions = 4;    // exit-path closing exchanges among them
constexpr int kMinBitWrites = 2000;
constexpr int kMinMoves = 500;

// The display list the command thread sends every round: two points, no text.
const std::vector<uint16_t> kList{2, 0, 0, 0, 0, 30000, 31000, 1, 63, 32000, 33000, 0, 5};

struct Counts {
  std::atomic<int> lostBits{0};
  std::atomic<int> wrongPositions{0};
  std::atomic<int> failedExchanges{0};
  std::atomic<int> wrongLists{0};
  std::atomic<int> wrongVersions{0};
  std::atomic<int> wrongDataWords{0};
};

class SharedHeadTest : public ::testing::TestWithParam<headsim::DriverName> {
 protected:
  void SetUp() override {
    headsim::Scene scene = headsim::DefaultScene();
    scene.driver = GetParam();
    sim = std::make_shared<headsim::SimulatedHead>(scene);
    head = std::make_unique<Head>(std::make_unique<headsim::SimPortDevice>(sim));
    ASSERT_EQ(head->ports().InitPorts(), 0u);
    head->controller().AcknowledgeEcPowerUp();
  }

  // Switches one bit of port 4 on and off until the command thread is done
  // (and at least kMinBitWrites times); the thread's own bit must read back
  // from the shadow as it was just written. The closing exchanges write 0 to
  // port 4 past the shadow, so the last write, `last`, comes after them.
  void ToggleBit(int bit, bool last) {
    Ports& ports = head->ports();
    bool on = false;
    for (int i = 0; i < kMinBitWrites || controllersRunning > 0; ++i) {
      on = !on;
      ports.SetPortBit(kPortLaserCtl, bit, on);
      if (((ports.OutputShadow(kPortLaserCtl) >> bit) & 1) != on) ++counts.lostBits;
    }
    ports.SetPortBit(kPortLaserCtl, bit, last);
  }

  // The target display: moves, each read back from the DACs.
  void MoveGalvos() {
    Ports& ports = head->ports();
    for (int i = 0; i < kMinMoves || controllersRunning > 0; ++i) {
      const uint16_t x = static_cast<uint16_t>(20000 + (i * 7) % 20000);
      const uint16_t y = static_cast<uint16_t>(45000 - (i * 13) % 20000);
      ports.MoveGalvos(x, y);
      const GalvoPoint last = ports.LastPosition();
      if (last.x != x || last.y != y) ++counts.wrongPositions;
      if (ports.GetGalvoPosition(1) != (x | (static_cast<uint32_t>(y) << 16))) ++counts.wrongPositions;
    }
  }

  // The command thread: a pattern, the version query, a zoom ratio, a display list.
  void RunExchanges() {
    Controller& ec = head->controller();
    for (int i = 0; i < kCycles; ++i, ++cycle) {
      ec.SendEcCommand(kEcCross);
      if (ec.ExchangeStatus() != 0) ++counts.failedExchanges;
      const EcVersion v = ec.ReadEcVersion();
      if (ec.ExchangeStatus() != 0) ++counts.failedExchanges;
      if (v.major != 16 || v.minor != 1) ++counts.wrongVersions;
      const uint16_t ratio = static_cast<uint16_t>(100 + i);
      {
        Head::Session hold(*head);
        ec.WriteEcData(ratio);
        ec.SendEcCommand(kEcZoom);
      }
      if (ec.ExchangeStatus() != 0) ++counts.failedExchanges;
      if (sim->Controller().zoomRatio != ratio) ++counts.wrongDataWords;
      {
        Head::Session hold(*head);
        if (ec.BeginDisplayListDownload() != 0 || ec.DownloadDisplayList(kList) != 0) ++counts.failedExchanges;
      }
      const headsim::FirmwareState fw = sim->Controller();
      if (fw.records.size() != 2 || fw.records[0].x != 30000 || fw.records[1].y != 33000 ||
          fw.records[0].dwell != 63 || fw.records[1].dwell != 5)
        ++counts.wrongLists;
    }
    commandsDone = true;
    --controllersRunning;
  }

  // The exit path on its own thread, closing the session every other round
  // of the command thread, while that thread is in its next exchange.
  void EndSessions() {
    for (int i = 0; i < kEndSessions; ++i) {
      while (cycle < 2 * i + 1 && !commandsDone) std::this_thread::yield();
      if (commandsDone) break;
      head->controller().EndEcSession();
      ++endSessions;
    }
    --controllersRunning;
  }

  std::shared_ptr<headsim::SimulatedHead> sim;
  std::unique_ptr<Head> head;
  std::atomic<bool> commandsDone{false};
  std::atomic<int> cycle{0};
  std::atomic<int> controllersRunning{2};  // the command thread and the exit path
  std::atomic<int> endSessions{0};
  Counts counts;
};

TEST_P(SharedHeadTest, NoThreadLosesAnUpdateOfAnother) {
  {
    std::vector<std::jthread> threads;
    threads.emplace_back([this] { ToggleBit(kBitStatusLamp, true); });
    threads.emplace_back([this] { ToggleBit(kBitLaserEnable, false); });
    threads.emplace_back([this] { MoveGalvos(); });
    threads.emplace_back([this] { EndSessions(); });
    threads.emplace_back([this] { RunExchanges(); });
  }
  EXPECT_EQ(counts.lostBits, 0);
  EXPECT_EQ(counts.wrongPositions, 0);
  EXPECT_EQ(counts.failedExchanges, 0);
  EXPECT_EQ(counts.wrongVersions, 0);
  EXPECT_EQ(counts.wrongLists, 0);
  EXPECT_EQ(counts.wrongDataWords, 0);

  // Lamp on, laser off: in the shadow, on the head, and as read back.
  EXPECT_EQ(head->ports().OutputShadow(kPortLaserCtl), 0x08);
  EXPECT_EQ(sim->PortOutput(kPortLaserCtl), 0x08);
  EXPECT_EQ(head->ports().ReadPortByte(kPortLaserCtl) & 0x0C, 0x08);

  // Every exchange reached the controller whole: each code as often as it was sent.
  const std::vector<uint8_t> log = sim->Controller().commandLog;
  auto times = [&](uint8_t code) { return std::count(log.begin(), log.end(), code); };
  EXPECT_EQ(times(kEcCross), kCycles);
  EXPECT_EQ(times(kEcVersion), kCycles);
  EXPECT_EQ(times(kEcStop), kCycles);
  EXPECT_EQ(times(kEcZoom), kCycles);
  EXPECT_EQ(times(kEcBeginDownload), kCycles);
  EXPECT_EQ(times(kEcClose), endSessions.load());
  EXPECT_EQ(sim->Controller().listsReceived, kCycles);
}

TEST(HeadSessionTest, OtherThreadsWaitUntilTheHolderEndsItsSession) {
  auto sim = std::make_shared<headsim::SimulatedHead>(headsim::DefaultScene());
  Head head(std::make_unique<headsim::SimPortDevice>(sim));
  head.ports().InitPorts();
  std::atomic<bool> lampWritten{false};
  std::jthread lamp;
  {
    Head::Session hold(head);
    Head::Session nested(head);  // a holder may take it again
    lamp = std::jthread([&] {
      head.ports().SetPortBit(kPortLaserCtl, kBitStatusLamp, true);
      lampWritten = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(lampWritten);
    head.ports().SetPortBit(kPortLaserCtl, kBitLaserEnable, true);  // the holder still drives the head
    EXPECT_EQ(sim->PortOutput(kPortLaserCtl), 0x04);
  }
  lamp.join();
  EXPECT_TRUE(lampWritten);
  EXPECT_EQ(sim->PortOutput(kPortLaserCtl), 0x0C);
}

INSTANTIATE_TEST_SUITE_P(BothDrivers, SharedHeadTest,
                         ::testing::Values(headsim::DriverName::kKpxdio, headsim::DriverName::kGpdDev),
                         [](const auto& info) {
                           return std::string(info.param == headsim::DriverName::kKpxdio ? "kpxdio" : "gpddev");
                         });

}  // namespace
}  // namespace kpx::hw
