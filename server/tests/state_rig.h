// The whole server, as BuildServer assembles it, around a simulated head in
// a fresh KPX_ROOT: the head on an in-process head the test can watch, and a
// helper that runs one command as the dispatcher does.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kpx/headsim/port_devices.h"
#include "kpx/headsim/scene.h"
#include "kpx/headsim/simulated_head.h"
#include "kpx/projection/projector_model.h"
#include "kpx/server/dispatch.h"
#include "kpx/server/layer_commands.h"
#include "kpx/server/server.h"
#include "kpx/testsupport/temp_root.h"

namespace kpx::server::testing {

// The pose of the scene's head, as a final alignment would install it.
inline projection::ProjectorVector TruePoseVector(const headsim::Scene& scene) {
  const headsim::ProjectorTruth& p = scene.projector;
  projection::ProjectorVector v;
  v.X = p.position.x, v.Y = p.position.y, v.Z = p.position.z;
  v.omega = p.omega, v.phi = p.phi, v.kappa = p.kappa;
  v.alpha = p.alpha, v.beta = p.beta, v.epsilon = p.epsilon, v.gamma = p.gamma, v.rho = p.rho;
  v.fy = p.fy, v.fz = p.fz;
  return v;
}

class StateRig : public testsupport::TempRoot {
 protected:
  StateRig()
      : server_(BuildServer(ParseProductVersion("3, 11, 1, 0"))),
        state_(server_->state()),
        context_(server_->context()) {}

  // A head from the default scene as edited; its driver opened and zeroed.
  void MakeHead(const std::function<void(headsim::Scene&)>& edit = {}) {
    headsim::Scene scene = headsim::DefaultScene();
    if (edit) edit(scene);
    sim_ = std::make_shared<headsim::SimulatedHead>(scene);
    hw::HeadOptions options;
    options.emulation = state_.settings.emulationMode;
    state_.head =
        std::make_unique<hw::Head>(std::make_unique<headsim::SimPortDevice>(sim_), options);
    state_.ports().InitPorts();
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
