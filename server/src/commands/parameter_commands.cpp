// PARM_SET_PARAMS (the job settings) and the wrapper of PARM_SET_TOOL.

#include <cstdio>
#include <string>

#include "kpx/paths/path_table.h"
#include "kpx/server/dispatch.h"
#include "kpx/server/display_ops.h"
#include "kpx/server/hardware_commands.h"
#include "state_handler.h"
#include "text_format.h"

namespace kpx::server {
namespace {

constexpr int kJobGroup = 7;

// Slow-motion speed, zoom ratio and unit flag from the start of the body;
// values that are missing keep their settings. Zoom ratio 65535 switches
// layer sequencing on, and the zoom flag with it.
void SetParams(ServerState& s, ServerContext&, CommandRecord& command, CommandRecord&) {
  config::Settings& settings = s.settings;
  const std::string body(command.body.c_str());
  std::sscanf(body.c_str(), "%d %d %d", &settings.job.slowMotionSpeed, &settings.job.zoomRatio,
              &settings.uom);
  settings.job.zoomAlways = settings.job.zoomRatio == config::kZoomAlways;
  settings.zoomOn = settings.job.zoomAlways;
  if (settings.zoomOn) s.zoomOn = true;
  config::WriteSettingsGroup(kJobGroup, paths::GetFilePath(paths::kProjectorIni), settings);
  RunLater(s.later.unitsChanged);
}

void SetTool(ServerState& s, ServerContext&, CommandRecord& command, CommandRecord& response) {
  ClearEmbeddedProjectionList(s);
  if (s.later.loadTargetList) {
    s.later.loadTargetList(command, response);
    return;
  }
  response.resultCode = -1;
  response.AppendBody(kFalseLine);
  response.AppendBody(FormatText(kNotAvailableFormat, command.commandText.c_str()));
}

}  // namespace

void RegisterParameterCommands(HandlerTable& table, ServerState& state) {
  RegisterStateHandler(table, "PARM_SET_PARAMS", state, SetParams);
  RegisterStateHandler(table, "PARM_SET_TOOL", state, SetTool);
}

}  // namespace kpx::server
