// A server around a simulated head in a fresh KPX_ROOT: the ServerState with
// its Head on an in-process head the test can watch, a ServerContext with
// the hardware command families registered, and a helper that runs one
// command as the dispatcher does.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kpx/headsim/port_devices.h"
#include "kpx/headsim/scene.h"
#include "kpx/headsim/simulated_head.h"
#include "kpx/server/command_families.h"
#include "kpx/server/dispatch.h"
#include "kpx/server/hardware_commands.h"
#include "kpx/server/server_context.h"
#include "kpx/server/server_state.h"
#include "temp_root.h"

namespace kpx::server::testing {

class StateRig : public TempRoot {
 protected:
  void SetUp() override {
    TempRoot::SetUp();
    state_.version = ParseProductVersion("3, 11, 1, 0");
    RegisterBuiltFamilies(context_.handlers);
    RegisterHardwareCommands(context_.handlers, state_);
  }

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

  ServerState state_;
  ServerContext context_;
  std::shared_ptr<headsim::SimulatedHead> sim_;
};

}  // namespace kpx::server::testing
