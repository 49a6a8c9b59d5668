// LumenarLaser: the projector control server. Clients drop command files in
// the command directory; the server answers each with a response file.
//
//   LumenarLaser [n]   a non-zero n: restart mode (wait for the running
//                      server to end, then take over)

#include "kpx/headsim/port_devices.h"
#include "kpx/platform/system.h"
#include "kpx/projection/projector_model.h"
#include "kpx/server/command_families.h"
#include "kpx/server/hardware_commands.h"
#include "kpx/server/layer_commands.h"
#include "kpx/server/projection_commands.h"
#include "kpx/server/server_context.h"
#include "kpx/server/server_state.h"
#include "kpx/server/startup.h"
#include "kpx/server/version.h"

#ifndef KPX_PRODUCT_VERSION
#define KPX_PRODUCT_VERSION "0, 0, 0, 0"
#endif

namespace {

// The thirteen model values of an alignment section.
kpx::projection::ProjectorVector VectorOf(const kpx::config::AlignmentSection& a) {
  kpx::projection::ProjectorVector v;
  v.X = a.px, v.Y = a.py, v.Z = a.pz;
  v.omega = a.omega, v.phi = a.phi, v.kappa = a.kappa;
  v.alpha = a.alpha, v.beta = a.beta, v.epsilon = a.epsilon, v.gamma = a.gamma, v.rho = a.rho;
  v.fy = a.fy, v.fz = a.fz;
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  kpx::headsim::RegisterPortDevices();
  kpx::server::ServerState state;
  state.version = kpx::server::ParseProductVersion(KPX_PRODUCT_VERSION);
  state.version.buildDate = __DATE__;
  state.version.buildTime = __TIME__;

  kpx::projection::ActiveAlignment alignment;
  kpx::server::ProjectionState projection(alignment);
  state.later.installAlignment = [&] { alignment.Install(VectorOf(state.settings.finalAlignment)); };

  kpx::server::ServerContext context;
  kpx::server::RegisterBuiltFamilies(context.handlers);
  kpx::server::RegisterHardwareCommands(context.handlers, state);
  kpx::server::RegisterProjectionCommands(context.handlers, state, projection);
  kpx::server::LayerServices layers(state);
  kpx::server::RegisterLayerCommands(context, state, projection, layers);

  kpx::server::Lifecycle lifecycle(context, state);
  // Before any other thread starts, so that only this one sees the events.
  kpx::platform::ConsoleEventThread consoleEvents(
      [&lifecycle](int signal) { lifecycle.OnConsoleEvent(signal); });
  lifecycle.Run(kpx::server::ParseRestartMode(argc, argv));
  return 0;
}
