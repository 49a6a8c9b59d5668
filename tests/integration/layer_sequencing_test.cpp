// The real LumenarLaser stepping the ply-book example through its layers on
// a kpx-headsim head: the test raises the head's layer request over its own
// connection, the server's command loop runs each step, and the semaphore
// file and the log tell which layers were switched on.
#include <chrono>
#include <filesystem>
#include <thread>

#include "process_tools.h"
#include "server_process.h"

namespace kpx::integration {
namespace {

const std::filesystem::path kExamples = std::filesystem::path(KPX_SOURCE_DIR) / "examples";
const std::filesystem::path kPlyBook = kExamples / "jobs/ply-book";

class LayerSequencingTest : public ServerTest {
 protected:
  void StartOnHead() {
    head_ = std::make_unique<HeadProcess>(root_);
    ASSERT_TRUE(head_->Ready());
    WriteSystemSettings("ZON_Delay=100\nOutputLevel=2\n");
    // The site's final alignment, which matches the default head.
    std::filesystem::create_directories(std::filesystem::path(DataPath("Projector.ini")).parent_path());
    std::filesystem::copy_file(kExamples / "site/c/DEZOD/Data/Projector.ini", DataPath("Projector.ini"));
    server_ = LaunchServer(root_, {}, {{"KPX_PORT_DEVICE", head_->Backend()}},
                           root_ + "/console.txt");
    for (int attempt = 0; attempt < 100; ++attempt)
      if (Kpxcmd({"-t", "0.3", "GET_LASER_TYPE"}).exitStatus == 0) return;
    FAIL() << "LumenarLaser did not answer";
  }
  void TearDown() override {
    ServerTest::TearDown();
    head_.reset();
  }
  std::unique_ptr<HeadProcess> head_;
};

TEST_F(LayerSequencingTest, PlyBookIsSteppedByTheHeadsLayerRequests) {
  StartOnHead();
  for (const char* name : {"LumenarPoints.dat", "LumenarPointsIndex.dat"})
    std::filesystem::copy_file(kPlyBook / name, DataPath(name));
  ASSERT_EQ(Kpxcmd({"PARM_SET_PARAMS", "1500 65535 1"}).exitStatus, 0);
  ASSERT_EQ(Kpxcmd({"SYSTEM_TAKEOWN", "0"}).exitStatus, 0);
  ASSERT_EQ(Kpxcmd({"PROJECTION_CAGDP", "0 0", "1"}).output, "PROJECTION_CAGDP\n0\n0\n");
  ASSERT_EQ(Kpxcmd({"PRIM_LASER_ON"}).exitStatus, 0);
  const auto [low1, high1] = head_->DrawnXRange();
  ASSERT_LE(low1, high1);

  const char* expected[] = {"2\n", "6\n"};
  int lastLow = low1, lastHigh = high1;
  for (const char* value : expected) {
    ASSERT_TRUE(head_->Device().RaiseLayerRequest());
    EXPECT_EQ(AwaitFile("KPXCMD.zon"), value);
    std::filesystem::remove(DataPath("KPXCMD.zon"));
    // Each step draws a wider outermost rectangle than the one before.
    const auto [low, high] = head_->DrawnXRange();
    EXPECT_LT(high - low, 65536);
    EXPECT_GT(high - low, lastHigh - lastLow) << value;
    lastLow = low, lastHigh = high;
  }
  EXPECT_NE(MainLog().find("ZON: - Current Layer  1 - Next Layer 5"), std::string::npos);
  EXPECT_NE(MainLog().find("ZON: - Current Layer  5 - Next Layer 6"), std::string::npos);

  // Through: a further request switches nothing and writes no file.
  ASSERT_TRUE(head_->Device().RaiseLayerRequest());
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_FALSE(Exists("KPXCMD.zon"));
  EXPECT_EQ(MainLog().find("Current Layer  6"), std::string::npos);
}

}  // namespace
}  // namespace kpx::integration
