// The handlers of the families that work on the ServerState, bound into a
// command table.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "kpx/server/handler_table.h"
#include "kpx/server/server_context.h"
#include "kpx/server/server_state.h"

namespace kpx::server {

using StateHandler = void (*)(ServerState& state, ServerContext& context, CommandRecord& command,
                              CommandRecord& response);

struct StateCommand {
  std::string_view name;
  StateHandler handler;
};

CommandTable BindState(ServerState& state, std::initializer_list<StateCommand> commands);

// Detail lines that land inside the command's trace line (OutputDetail > 2).
bool DetailWanted();
void LogDetail(const std::string& text);

}  // namespace kpx::server
