#include "state_handler.h"

#include "kpx/hw/port_device.h"
#include "kpx/log/log.h"
#include "kpx/server/command_table.h"
#include "kpx/server/dispatch.h"
#include "kpx/server/hardware_commands.h"
#include "text_format.h"

namespace kpx::server {
namespace {

constexpr int kDetailThreshold = 2;

}  // namespace

void RegisterStateHandler(HandlerTable& table, std::string_view name, ServerState& state,
                          StateHandler handler) {
  table.Register(LookUpCommand(name), [&state, handler](ServerContext& context,
                                                        CommandRecord& command,
                                                        CommandRecord& response) {
    try {
      handler(state, context, command, response);
    } catch (const hw::PortError& e) {
      const std::string reason = FormatText(kPortErrorFormat, e.what());
      log::Log(0, true, "%s", reason.c_str());
      response.resultCode = kPortErrorResult;
      response.AppendBody(kFalseLine);
      response.AppendBody(reason);
    }
  });
}

bool DetailWanted() { return log::Settings().outputDetail > kDetailThreshold; }

void LogDetail(const std::string& text) { log::Log(2, false, "%s ", text.c_str()); }

}  // namespace kpx::server
