// Registration of handlers that work on the ServerState, with the port
// driver's errors turned into the command's answer.
#pragma once

#include <string_view>

#include "kpx/server/command_record.h"
#include "kpx/server/handler_table.h"
#include "kpx/server/server_context.h"
#include "kpx/server/server_state.h"

namespace kpx::server {

using StateHandler = void (*)(ServerState& state, ServerContext& context, CommandRecord& command,
                              CommandRecord& response);

void RegisterStateHandler(HandlerTable& table, std::string_view name, ServerState& state,
                          StateHandler handler);

// Detail lines that land inside the command's trace line (OutputDetail > 2).
bool DetailWanted();
void LogDetail(const std::string& text);

}  // namespace kpx::server
