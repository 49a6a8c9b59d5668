// ServiceDiag and LumenarLaser at once on one kpx-headsim head, as the two
// share the real head on a projector PC: what one program switches, the head
// shows to the other. The console is driven by its remote command files.
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "kpx/hw/port_map.h"
#include "process_tools.h"
#include "server_process.h"

namespace kpx::integration {
namespace {

namespace fs = std::filesystem;

class ServiceDiagTest : public ServerTest {
 protected:
  void TearDown() override {
    Kill(console_);
    ServerTest::TearDown();
  }
  // The console on the head, on Qt's offscreen platform.
  void StartConsole(const HeadProcess& head) {
    fs::create_directories(Diag());
    console_ = ::fork();
    if (console_ != 0) return;
    ::setenv("KPX_ROOT", root_.c_str(), 1);
    ::unsetenv("SystemRoot");
    ::setenv("KPX_PORT_DEVICE", head.Backend().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (std::FILE* out = std::freopen((root_ + "/servicediag.txt").c_str(), "w", stdout)) (void)out;
    if (std::FILE* err = std::freopen((root_ + "/servicediag-err.txt").c_str(), "w", stderr)) (void)err;
    ::execl(KPX_SERVICEDIAG, KPX_SERVICEDIAG, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  std::string Diag() const { return root_ + "/c/DEZOD/Diag/"; }
  // Drops a remote command file for the console and waits until it has run.
  bool Remote(const std::string& name, const std::string& text, int waitMs = 10000) {
    const std::string backup = Diag() + name + ".diagcmd.bak";
    fs::remove(backup);
    std::ofstream(Diag() + name + ".part") << text;
    fs::rename(Diag() + name + ".part", Diag() + name + ".diagcmd");
    for (int waited = 0; waited < waitMs; waited += 10) {
      if (fs::exists(backup)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // The console deletes the command files it finds when its window opens:
  // one file after another until one runs shows that it is up.
  bool AwaitConsole() {
    for (int attempt = 0; attempt < 60; ++attempt)
      if (Remote("up", "CHECKFOCUSSWITCH\n", 500)) return true;
    return false;
  }
  static bool LaserBit(uint8_t port4) { return port4 & (1u << hw::kBitLaserEnable); }

  pid_t console_ = -1;
};

TEST_F(ServiceDiagTest, TheConsoleAndTheServerSwitchOneLaser) {
  HeadProcess head(root_);
  ASSERT_TRUE(head.Ready());
  StartServerOn(head);
  StartConsole(head);

  ASSERT_TRUE(AwaitConsole()) << "the console ran no command file";

  ASSERT_EQ(Kpxcmd({"PRIM_LASER_ON"}).exitStatus, 0);
  EXPECT_TRUE(LaserBit(head.ReadPort(hw::kPortLaserCtl)));
  ASSERT_TRUE(Remote("off", "LASEROFF\n"));
  EXPECT_FALSE(LaserBit(head.ReadPort(hw::kPortLaserCtl)));

  ASSERT_TRUE(Remote("on", "LASERON\n"));
  EXPECT_TRUE(LaserBit(head.ReadPort(hw::kPortLaserCtl)));
  ASSERT_EQ(Kpxcmd({"PRIM_LASER_OFF"}).exitStatus, 0);
  EXPECT_FALSE(LaserBit(head.ReadPort(hw::kPortLaserCtl)));
}

TEST_F(ServiceDiagTest, TheConsolesPatternIsWhatTheHeadDraws) {
  HeadProcess head(root_);
  ASSERT_TRUE(head.Ready());
  StartServerOn(head);
  StartConsole(head);
  ASSERT_TRUE(AwaitConsole());
  // Small Steps: two clusters of points at 32440 and 33095.
  ASSERT_TRUE(Remote("dl", "WRITEDISPLIST\n"));
  const auto [minX, maxX] = head.DrawnXRange();
  EXPECT_EQ(minX, 32440);
  EXPECT_EQ(maxX, 33095);
}

}  // namespace
}  // namespace kpx::integration
