// PARM_SET_PARAMS: the job settings. (PARM_SET_TOOL belongs to the target
// module, which owns the target set: target_commands.cpp.)

#include <cstdio>
#include <string>

#include "kpx/paths/path_table.h"
#include "kpx/server/dispatch.h"
#include "kpx/server/display_ops.h"
#include "kpx/server/command_families.h"
#include "state_handler.h"
#include "kpx/server/protocol.h"

namespace kpx::server {
namespace {

// Slow-motion speed, zoom ratio and unit flag from the start of the body;
// values that are missing keep their settings. Zoom ratio 65535 switches
// layer sequencing on, and the zoom flag with it.
void SetParams(ServerState& s, ServerContext&, CommandRecord& command, CommandRecord&) {
  config::Settings& settings = s.settings;
  const std::string body(command.body.c_str());
  std::sscanf(body.c_str(), "%d %d %d", &settings.job.slowMotionSpeed, &settings.job.zoomRatio,
              &settings.uom);
  settings.job.zoomAlways = settings.job.zoomRatio == config::kZoomAlways;
  settings.layerSequencingSwitch = settings.job.zoomAlways;
  if (settings.layerSequencingSwitch) s.zoomFlag = true;
  config::WriteSettingsGroup(config::SettingsGroup::kJob, paths::GetFilePath(paths::kProjectorIni),
                             settings);
}

}  // namespace

CommandTable ParameterCommands(ServerState& state) {
  return BindState(state, {
                              {"PARM_SET_PARAMS", SetParams},
                          });
}

}  // namespace kpx::server
