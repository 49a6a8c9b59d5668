// A whole FEATURE_SCAN_MANUAL over the command files and the head socket: the
// real LumenarLaser (its console to /dev/null) drives a kpx-headsim serving
// the default scene with its detector unpaced, and a client asks for the dot
// of the first hole in a 495 x 495-step box (165 x 165 samples at step 3,
// after the exposure rasters). Each iteration is one scan, from dropping the
// command file to reading the answer.
//
// Counters: found (the share of scans that found the dot) and error_steps
// (the mean distance of the found point from the head's truth). Compare with
// core/feature's bench_feature, the same scan in-process.

#include <benchmark/benchmark.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <memory>
#include <string>
#include <vector>

#include "kpx/headsim/socket_client.h"
#include "kpx/platform/clock.h"
#include "kpx/protocol/client.h"
#include "kpx/testsupport/feature_truth.h"
#include "kpx/testsupport/head_rig.h"
#include "kpx/testsupport/headsim_process.h"
#include "kpx/testsupport/server_launch.h"
#include "kpx/testsupport/site_files.h"

namespace {

namespace fs = std::filesystem;

void BM_FeatureScanManualOverTheSocket(benchmark::State& state) {
  char pattern[] = "/tmp/kpx-feature-bench-XXXXXX";
  const std::string root = ::mkdtemp(pattern);
  kpx::testsupport::WriteLinearityTables(root);
  kpx::testsupport::WriteSystemSettings(root, "");
  const std::string dir = root + "/c/DEZOD/Data/";
  fs::create_directories(dir);

  nlohmann::json scene =
      nlohmann::json::parse(std::ifstream(std::string(KPX_SOURCE_DIR) + "/examples/scenes/default.json"));
  scene["detector"]["sample_period_us"] = 0;
  std::ofstream(root + "/unpaced.json") << scene.dump(2);
  const std::string socket = root + "/head.sock";
  auto head = std::make_unique<kpx::testsupport::HeadsimProcess>(KPX_HEADSIM, socket, root + "/headsim.txt",
                                                                 std::vector<std::string>{"--scene", root + "/unpaced.json"});
  kpx::headsim::SocketPortDevice truthDevice(socket);
  const kpx::testsupport::FeatureTruth truth = kpx::testsupport::FeatureTruth::FromJson(truthDevice.TruthJson());
  const kpx::testsupport::StepPoint hole = truth.holeCentres.at(0);

  const pid_t server = kpx::testsupport::LaunchProgram(KPX_LUMENAR_LASER, {}, root, "sim-socket:" + socket, "/dev/null");
  kpx::protocol::CommandClient client(dir, "FEATBENCH");
  bool up = false;
  for (int attempt = 0; attempt < 200 && !up; ++attempt) {
    client.Send(kpx::protocol::CommandFileText("SYSTEM_TAKEOWN", {"2"}));
    up = client.Await(500).has_value();
    if (!up) client.Withdraw();
  }

  const std::string text = kpx::protocol::CommandFileText(
      "FEATURE_SCAN_MANUAL", {"0 2 0 0 495 495 " + std::to_string(std::lround(hole.x + 40)) + " " +
                                  std::to_string(std::lround(hole.y - 25)) + " 300 300",
                              "0 0"});
  double found = 0, error = 0;
  for (auto _ : state) {
    if (!up) {
      state.SkipWithError("LumenarLaser did not answer");
      break;
    }
    client.Send(text);
    const auto r = client.Await(120000);
    if (!r) {
      state.SkipWithError("no answer to the scan");
      break;
    }
    state.PauseTiming();
    int x = 0, y = 0;
    const size_t body = r->text.find('\n', r->text.find('\n', r->text.find('\n') + 1) + 1);
    if (body != std::string::npos && std::sscanf(r->text.c_str() + body + 1, "%d %d", &x, &y) == 2) {
      found += 1;
      error += std::hypot(x - hole.x, y - hole.y);
    }
    state.ResumeTiming();
  }
  kpx::testsupport::StopProgram(server);
  head.reset();
  fs::remove_all(root);
  const double n = static_cast<double>(state.iterations());
  state.counters["found"] = n > 0 ? found / n : 0;
  state.counters["error_steps"] = found > 0 ? error / found : 0;
}

BENCHMARK(BM_FeatureScanManualOverTheSocket)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
