// The laser pointer streamed as a client's mouse streams it: the real
// LumenarLaser on a kpx-headsim head, aligned at the head's true pose, takes
// a thousand MOVE_TO_XYZ command files dropped as fast as it picks them up.
// The head then draws the cross at the last position, no command file is
// left, the next ordinary command is answered, and the server leaves
// cleanly with the beam dark.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kpx/headsim/scene.h"
#include "kpx/headsim/socket_server.h"
#include "kpx/hw/port_map.h"
#include "process_tools.h"
#include "server_process.h"

namespace kpx::integration {
namespace {

namespace fs = std::filesystem;
const fs::path kScene = fs::path(KPX_SOURCE_DIR) / "examples/scenes/default.json";

constexpr int kPositions = 1000;

struct ToolPoint {
  double x, y, z;
};

// A path across the plate, as a mouse drags the pointer.
ToolPoint PathPoint(int i) {
  const double s = static_cast<double>(i) / (kPositions - 1);
  return {15.0 + 70.0 * s, 30.0 + 15.0 * std::sin(6.0 * s), 0.05};
}

std::string MoveFile(int mode, ToolPoint p) {
  char text[128];
  std::snprintf(text, sizeof text, "MOVE_TO_XYZ\n%d %.4f %.4f %.4f\nEOD\n", mode, p.x, p.y, p.z);
  return text;
}

class PointerStreamTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    ASSERT_EQ(std::system((std::string(KPX_HEADSIM) + " - --scene " + kScene.string() + " --write-linearity " +
                           root_ + "/c/Galvodrivers >/dev/null")
                              .c_str()),
              0);
    WriteAlignment();
    head_ = std::make_unique<HeadProcess>(root_, kScene.string());
    ASSERT_TRUE(head_->Ready());
    StartServerOn(*head_);
  }
  void TearDown() override {
    ServerTest::TearDown();
    head_.reset();
  }

  // The working alignment at the scene's true pose.
  void WriteAlignment() const {
    const headsim::Scene s = headsim::LoadSceneFile(kScene.string());
    const auto& p = s.projector;
    char text[1024];
    std::snprintf(text, sizeof text,
                  "[FINAL_ALIGNMENT]\nPX=%.9f\nPY=%.9f\nPZ=%.9f\nOMEGA=%.9f\nPHI=%.9f\nKAPPA=%.9f\n"
                  "ALPHA=%.9f\nBETA=%.9f\nEPSILON=%.9f\nGAMMA=%.9f\nRHO=%.9f\nFY=%.9f\nFZ=%.9f\n"
                  "RESULT=0\nALIGN_ID=SIMULATED_HEAD\n[JobDetails]\nUom=1\n",
                  p.position.x, p.position.y, p.position.z, p.omega, p.phi, p.kappa, p.alpha, p.beta,
                  p.epsilon, p.gamma, p.rho, p.fy, p.fz);
    std::ofstream(DataPath("Projector.ini")) << text;
  }

  // Drops the file and waits until the server has picked it up, as a client
  // that streams does before its next one; false when it never does.
  // The server answers the client that kpxcmd's start-up probe made its
  // owner; the stream runs under a name of its own beside it.
  bool DropAndAwaitPickUp(const std::string& text) const {
    Drop("KPXCMD.PTR.kpxcmd", text);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (Exists("KPXCMD.PTR.kpxcmd")) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::yield();
    }
    return true;
  }

  // The lit points the head draws now.
  std::vector<headsim::DrawnSpot> Lit() {
    std::vector<headsim::DrawnSpot> lit;
    for (const headsim::DrawnSpot& s : headsim::ParseDrawnRecordJson(head_->Device().DrawnRecordJson()))
      if (s.point.laser) lit.push_back(s);
    return lit;
  }

  // True when the head draws one whole cross (arms of 364 steps each way,
  // starting at its centre) whose centre lands within 0.02 in of p.
  bool DrawsCrossAt(ToolPoint p, std::string& seen) {
    const std::vector<headsim::DrawnSpot> lit = Lit();
    if (lit.empty()) {
      seen = "nothing lit";
      return false;
    }
    int minX = 65535, maxX = 0, minY = 65535, maxY = 0;
    for (const headsim::DrawnSpot& s : lit) {
      minX = std::min<int>(minX, s.point.x), maxX = std::max<int>(maxX, s.point.x);
      minY = std::min<int>(minY, s.point.y), maxY = std::max<int>(maxY, s.point.y);
    }
    const headsim::DrawnSpot& centre = lit.front();
    const double off = std::hypot(centre.tool.x - p.x, centre.tool.y - p.y);
    seen = std::to_string(lit.size()) + " lit, x " + std::to_string(minX) + "-" + std::to_string(maxX) + ", y " +
           std::to_string(minY) + "-" + std::to_string(maxY) + ", centre " + std::to_string(off) + " in off";
    return centre.onTool && off < 0.02 && maxX - minX == 728 && maxY - minY == 728 &&
           centre.point.x == minX + 364 && centre.point.y == minY + 364;
  }

  std::unique_ptr<HeadProcess> head_;
};

TEST_F(PointerStreamTest, AThousandPositionsAsFastAsTheyArePickedUp) {
  for (int i = 0; i < kPositions; ++i)
    ASSERT_TRUE(DropAndAwaitPickUp(MoveFile(2, PathPoint(i)))) << "position " << i << " was never picked up";

  // Nothing is left in the command directory: quiet commands are answered
  // by nothing at all.
  for (const fs::directory_entry& e : fs::directory_iterator(DataPath("")))
    EXPECT_TRUE(e.path().extension() != ".kpxcmd" && e.path().extension() != ".kpxrsp" &&
                e.path().extension() != ".kpxtmp")
        << e.path();

  // The next ordinary command is answered.
  const KpxcmdResult next = Kpxcmd({"GALVO_GET_CURR_POS"});
  EXPECT_EQ(next.exitStatus, 0) << next.output;

  // The pointer follows: the head draws the cross at the last position.
  const ToolPoint last = PathPoint(kPositions - 1);
  std::string seen;
  bool drawn = false;
  for (int attempt = 0; attempt < 1000 && !(drawn = DrawsCrossAt(last, seen)); ++attempt)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(drawn) << seen;

  // Stopped by a display command, the beam goes dark and the controller
  // draws its own cross again.
  EXPECT_EQ(Kpxcmd({"PRIM_CROSS_ON"}).exitStatus, 0);
  EXPECT_FALSE(head_->ReadPort(hw::kPortLaserCtl) & (1 << hw::kBitLaserEnable));

  // Restarted, then left running: the exit path ends it.
  ASSERT_TRUE(DropAndAwaitPickUp(MoveFile(1, PathPoint(0))));
  for (int attempt = 0; attempt < 1000 && !(drawn = DrawsCrossAt(PathPoint(0), seen)); ++attempt)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(drawn) << seen;
  EXPECT_TRUE(StopServer());
  EXPECT_FALSE(head_->ReadPort(hw::kPortLaserCtl) & (1 << hw::kBitLaserEnable));
  EXPECT_TRUE(Lit().empty());
}

}  // namespace
}  // namespace kpx::integration
