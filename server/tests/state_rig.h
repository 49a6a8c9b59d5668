// The whole server, as BuildServer assembles it, around a simulated head in
// a fresh KPX_ROOT: the head on an in-process head the test can watch, and a
// helper that runs one command as the dispatcher does.
#pragma once

#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kpx/feature/feature_scan.h"
#include "kpx/featureproc/lifecycle.h"
#include "kpx/server/dispatch.h"
#include "kpx/server/layer_commands.h"
#include "kpx/server/server.h"
#include "kpx/testsupport/head_rig.h"
#include "kpx/testsupport/temp_root.h"

namespace kpx::server::testing {

// Waits until done() holds for what another thread does, at most 20 s: a
// bound against a hang, not a timing.
inline bool Eventually(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

using testsupport::TruePoseVector;

class StateRig : public testsupport::TempRoot {
 protected:
  // A server as its start-up leaves it, the image library started as the
  // start-up starts it: on the calling thread alone (a test before may have
  // run an exit path, which ends the process-wide library).
  StateRig()
      : server_(BuildServer(ParseProductVersion("3, 11, 1, 0"))),
        state_(server_->state()),
        context_(server_->context()) {
    feature::SetImageLibraryReady(featureproc::InitializeApplication() && featureproc::Initialize());
  }

  // A head from the default scene as edited; its driver opened and zeroed.
  void MakeHead(const testsupport::SceneEdit& edit = {}) {
    hw::HeadOptions options;
    options.emulation = state_.settings.emulationMode;
    testsupport::HeadRig rig(edit, options);
    sim_ = rig.sim;
    state_.head = std::move(rig.head);
  }

  // A head ready to project onto: identity linearity tables, the default
  // delays and the working alignment at the head's true pose.
  void MakeAlignedHead(const testsupport::SceneEdit& edit = {}) {
    MakeHead(edit);
    config::FillIdentityTable(state_.linearity.x);
    config::FillIdentityTable(state_.linearity.y);
    state_.settings.delays = config::DefaultDelayTable(0, config::SystemType::KPX1);
    Projection().alignment().Install(TruePoseVector(sim_->GetScene()));
  }

  // An aligned head for the target scans: unpaced (it answers as fast as it
  // is asked; its lag in samples stays the scene's, which the scan state
  // takes as start-up would), and the photodiode at the scan gain.
  void MakeScanningHead() {
    MakeAlignedHead([](headsim::Scene& scene) { scene.detector.samplePeriodUs = 0; });
    state_.head->photodetector().SetPhotodiodeGain(state_.settings.scan.pmtTargetScale);
    state_.scan.galvoLag = static_cast<int>(std::ceil(sim_->GetScene().galvo.lagSamples));
  }

  // The scene's targets as a client defines them, search ratio 1.
  std::vector<std::string> ToolDefinition(const char* tolerances = "0.02 0.05 0.05") const {
    const auto& targets = sim_->GetScene().targets;
    std::vector<std::string> lines{std::to_string(targets.size()) + " " + tolerances};
    for (const auto& t : targets) {
      lines.push_back(t.name);
      char line[128];
      std::snprintf(line, sizeof line, "%.4f %.4f %.4f 1.0 0 0", t.centre.x, t.centre.y, t.centre.z);
      lines.push_back(line);
    }
    return lines;
  }

  // Runs name with the argument lines; the body ends with the end marker,
  // as every command file does.
  CommandRecord Run(const std::string& name, const std::vector<std::string>& args = {}) {
    CommandRecord command;
    command.SetClientName("TEST");
    command.SetCommandText(name);
    for (const std::string& a : args) command.AppendBody(a + "\n");
    command.AppendBody("EOD\n");
    CommandRecord response;
    response.SetCommandText(name);
    Dispatch(context_, command, response);
    return response;
  }

  headsim::FirmwareState Firmware() const { return sim_->Controller(); }
  ProjectionService& Projection() { return server_->Find<ProjectionModule>()->service(); }
  LayerServices& Layers() { return server_->Find<LayerModule>()->layers(); }

  std::unique_ptr<Server> server_;
  ServerState& state_;
  ServerContext& context_;
  std::shared_ptr<headsim::SimulatedHead> sim_;
};

}  // namespace kpx::server::testing
