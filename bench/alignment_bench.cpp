// A whole alignment through the command files, as a client at the tool runs
// it: the real LumenarLaser on a head served over the socket (the example
// scene as it stands, its detector paced at 118 us a sample), from the
// scene's tool file (PARM_SET_TOOL) through ALIGN_START, one
// TARGET_SCAN_AUTO per target (started up to 150 steps off), ALIGN_CALC_INITIAL
// on the first four, to ALIGN_CALC_FINAL; on the default, wall and ceiling
// heads, with FastTargetScan 0 and 1.
//
// Counters: alignment_s (wall seconds from the tool to the final fit),
// samples (detector samples per target, as the head counted them),
// centre_err (the largest scanned centre's distance from the head's truth,
// steps), pos_err_in and angle_mrad (the fitted pose against the head's).
// The outline projected after the fit is checked by
// tests/integration/alignment_test.cpp with each setting.
//
//   build/default/bench/bench_alignment --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "kpx/headsim/scene.h"
#include "kpx/headsim/simulated_head.h"
#include "kpx/headsim/socket_server.h"
#include "kpx/platform/clock.h"
#include "kpx/projection/projector_vector.h"
#include "kpx/protocol/client.h"
#include "kpx/testsupport/head_rig.h"
#include "kpx/testsupport/server_launch.h"
#include "kpx/testsupport/site_files.h"

namespace {

namespace fs = std::filesystem;
using namespace kpx;

const fs::path kExamples = fs::path(KPX_SOURCE_DIR) / "examples";

struct Site {
  const char* scene;               // examples/scenes/<scene>.json and .tool
  const char* factoryCalibration;  // relative to examples/
};

// The body of an answer: its lines after the command, the refusal flag and
// the result code.
std::string Body(const protocol::Response& r) {
  size_t at = 0;
  for (int i = 0; i < 3 && at != std::string::npos; ++i) {
    at = r.text.find('\n', at);
    if (at != std::string::npos) ++at;
  }
  return at == std::string::npos ? "" : r.text.substr(at);
}

class AlignmentRun {
 public:
  AlignmentRun(const Site& site, bool fast) {
    char pattern[] = "/tmp/kpx-align-bench-XXXXXX";
    root_ = ::mkdtemp(pattern);
    const fs::path scene = kExamples / "scenes" / (std::string(site.scene) + ".json");
    fs::create_directories(root_ + "/c/Galvodrivers");
    const std::string tables = std::string(KPX_HEADSIM) + " - --scene " + scene.string() + " --write-linearity " +
                               root_ + "/c/Galvodrivers >/dev/null";
    if (std::system(tables.c_str()) != 0) error_ = "kpx-headsim did not write the galvo tables";
    fs::create_directories(root_ + "/c/DEZOD/Data");
    fs::copy_file(kExamples / site.factoryCalibration, root_ + "/c/DEZOD/Data/FactoryCalibration.dat",
                  fs::copy_options::overwrite_existing);
    testsupport::WriteSystemSettings(root_, fast ? "FastTargetScan=1\n" : "");
    sim_ = std::make_shared<headsim::SimulatedHead>(headsim::LoadSceneFile(scene.string()));
    const std::string socket = root_ + "/head.sock";
    server_ = std::make_unique<headsim::HeadServer>(sim_, socket);
    if (!server_->Start(error_)) return;
    laser_ = testsupport::LaunchProgram(KPX_LUMENAR_LASER, {}, root_, "sim-socket:" + socket, "/dev/null");
    client_ = std::make_unique<protocol::CommandClient>(root_ + "/c/DEZOD/Data/", "ALIGNBENCH");
    for (int attempt = 0; attempt < 200; ++attempt) {
      int status = 0;
      if (::waitpid(laser_, &status, WNOHANG) == laser_) {
        laser_ = -1;
        break;  // it ended at start-up
      }
      if (Send("SYSTEM_TAKEOWN", {"2"}, 500)) return;
      client_->Withdraw();
    }
    error_ = "LumenarLaser did not answer";
  }
  ~AlignmentRun() {
    testsupport::StopProgram(laser_);
    server_.reset();
    fs::remove_all(root_);
  }

  const std::string& Error() const { return error_; }
  const headsim::SimulatedHead& Head() const { return *sim_; }

  std::optional<protocol::Response> Send(const std::string& command, const std::vector<std::string>& lines,
                                         uint32_t timeoutMs = 120000) {
    if (client_->Send(protocol::CommandFileText(command, lines)) != protocol::SendStatus::kSent) return std::nullopt;
    return client_->Await(timeoutMs);
  }

 private:
  std::string root_, error_;
  std::shared_ptr<headsim::SimulatedHead> sim_;
  std::unique_ptr<headsim::HeadServer> server_;
  pid_t laser_ = -1;
  std::unique_ptr<protocol::CommandClient> client_;
};

std::vector<std::string> ToolLines(const Site& site) {
  std::ifstream in(kExamples / "scenes" / (std::string(site.scene) + ".tool"));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The fitted pose against the head's: the distance between the positions,
// and the angle of the rotation between the orientations.
void PoseError(const std::string& orientation, const headsim::Scene& scene, double& position, double& angle) {
  double p[3] = {}, g[3][3] = {};
  if (std::sscanf(orientation.c_str(), "%lf,%lf,%lf\n%lf,%lf,%lf\n%lf,%lf,%lf\n%lf,%lf,%lf", &p[0], &p[1], &p[2],
                  &g[0][0], &g[0][1], &g[0][2], &g[1][0], &g[1][1], &g[1][2], &g[2][0], &g[2][1], &g[2][2]) != 12) {
    position = angle = -1;
    return;
  }
  const projection::ProjectorVector truth = testsupport::TruePoseVector(scene);
  const projection::RotationMatrix r = projection::CalcRotationMatrix(truth);
  double trace = 0;
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k) trace += r.m[i][k] * g[k][i];
  angle = std::acos(std::clamp((trace - 1) / 2, -1.0, 1.0));
  position = std::hypot(p[0] - truth.X, p[1] - truth.Y, p[2] - truth.Z);
}

void Alignment(benchmark::State& state, Site site, bool fast) {
  AlignmentRun run(site, fast);
  if (!run.Error().empty()) {
    state.SkipWithError(run.Error().c_str());
    return;
  }
  const std::vector<std::string> tool = ToolLines(site);
  const auto& targets = run.Head().GetScene().targets;
  double seconds = 0, worstCentre = 0, position = 0, angle = 0;
  uint64_t samples = 0;
  for (auto _ : state) {
    const uint64_t samplesBefore = run.Head().SamplesTaken();
    const uint64_t start = platform::TickCountUs();
    if (!run.Send("PARM_SET_TOOL", tool) || !run.Send("ALIGN_START", {"1", "IT"})) {
      state.SkipWithError("the tool or the alignment start was not answered");
      return;
    }
    std::string firstFour;
    for (size_t i = 0; i < targets.size(); ++i) {
      const headsim::GalvoSteps t = *run.Head().TargetCentreSteps(i);
      const long x = std::lround(t.x) + (i % 2 ? 110 : -80), y = std::lround(t.y) + (i % 3 ? -90 : 60);
      const auto r = run.Send("TARGET_SCAN_AUTO", {std::to_string(i) + " " + std::to_string(x) + " " + std::to_string(y)});
      int cx = 0, cy = 0;
      if (!r || std::sscanf(Body(*r).c_str(), "%d %d", &cx, &cy) != 2) {
        state.SkipWithError(("no centre for " + targets[i].name).c_str());
        return;
      }
      worstCentre = std::max(worstCentre, std::hypot(cx - t.x, cy - t.y));
      if (i < 4) firstFour += std::to_string(cx) + " " + std::to_string(cy) + " ";
    }
    const auto initial = run.Send("ALIGN_CALC_INITIAL", {firstFour});
    const auto final = run.Send("ALIGN_CALC_FINAL", {"1"});
    seconds += (platform::TickCountUs() - start) / 1e6;
    samples += run.Head().SamplesTaken() - samplesBefore;
    if (!initial || !final || final->resultCode != 0) {
      state.SkipWithError("the fit failed");
      return;
    }
    const auto pose = run.Send("GET_SYSTEM_ORIENTATION", {});
    PoseError(pose ? Body(*pose) : "", run.Head().GetScene(), position, angle);
    run.Send("ALIGN_STOP", {});
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["alignment_s"] = seconds / n;
  state.counters["samples"] = double(samples) / n / double(targets.size());
  state.counters["centre_err"] = worstCentre;
  state.counters["pos_err_in"] = position;
  state.counters["angle_mrad"] = angle * 1000;
}

const Site kDefault{"default", "site/c/DEZOD/Data/FactoryCalibration.dat"};
const Site kWall{"wall", "scenes/wall.FactoryCalibration.dat"};
const Site kCeiling{"ceiling", "scenes/ceiling.FactoryCalibration.dat"};

BENCHMARK_CAPTURE(Alignment, default_raster, kDefault, false)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_CAPTURE(Alignment, default_fast, kDefault, true)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_CAPTURE(Alignment, wall_raster, kWall, false)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_CAPTURE(Alignment, wall_fast, kWall, true)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_CAPTURE(Alignment, ceiling_raster, kCeiling, false)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_CAPTURE(Alignment, ceiling_fast, kCeiling, true)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
