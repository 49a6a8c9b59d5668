// A server on a kpx-headsim head standing in one of the example scenes, with
// what a projector PC has in its data root first: the head's galvo tables and
// a factory calibration. The scene's truth is at hand for the checks.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "kpx/headsim/simulated_head.h"
#include "process_tools.h"
#include "server_process.h"

namespace kpx::integration {

// A piece of a job's outline on the tool, and how far a point lies from it.
struct Segment {
  headsim::Vec3 a, b;
};
double DistanceToSegment(const headsim::Vec3& p, const Segment& s);

class SceneServerTest : public ServerTest {
 protected:
  void TearDown() override;

  // Starts the head on scene (a file of examples/scenes or a path) with the
  // factory calibration file given (examples/... or a path), then the server.
  void StartOnScene(const std::string& scene,
                    const std::string& factoryCalibration = kDefaultFactoryCalibration);

  // The body of a response: its lines after the command, the refusal flag
  // and the result code; and that result code (-99 when there is none).
  static std::string Body(const KpxcmdResult& r);
  static int Result(const KpxcmdResult& r);

  // TARGET_SCAN_AUTO of tool target `index` started at galvo steps (x, y):
  // the centre it answers (found when the answer holds one) and the output.
  struct ScanAnswer {
    bool found = false;
    int x = 0, y = 0;
    std::string output;
  };
  ScanAnswer ScanTargetFrom(size_t index, long x, long y) const;

  static std::filesystem::path Examples();
  static constexpr const char* kDefaultFactoryCalibration = "site/c/DEZOD/Data/FactoryCalibration.dat";

  std::unique_ptr<headsim::SimulatedHead> truth_;
  std::unique_ptr<HeadProcess> head_;
};

}  // namespace kpx::integration
