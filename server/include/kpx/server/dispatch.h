// Running one command: the ownership check, then the handler with the
// bookkeeping around it (status text, trace lines, performance count).
#pragma once

#include <string_view>

#include "kpx/server/protocol.h"
#include "kpx/server/server_context.h"

namespace kpx::server {

// The reason line of a command whose family is not built into this server.
inline constexpr const char* kNotAvailableFormat = "Command %s is not available in this build\n";
inline constexpr const char* kFalseLine = "False\n";
// A handler that fails with an exception (a lack of memory, a file it could
// not handle) answers this reason line instead of ending the server.
inline constexpr const char* kHandlerFailedFormat = "Command %s failed: %s\n";
// A port driver error while a command runs: result -1, "False" and this
// line, which is logged as well. Every command answers it the same way.
inline constexpr const char* kPortErrorFormat = "ERROR: %s\n";
inline constexpr int kPortErrorResult = -1;

// Dispatches when the client owns the projector (or nobody does); otherwise
// refuses, or hands ownership over for SYSTEM_TAKEOWN with owner_force 1.
void CheckOwnershipAndDispatch(ServerContext& context, const CommandRecord& command,
                               CommandRecord& response);

// Runs one command and leaves its answer in the response record.
void Dispatch(ServerContext& context, const CommandRecord& command, CommandRecord& response);

// The first integer of a command body as "%d" reads it: 0 when the body is
// empty or starts with no number; values beyond int are clamped.
int FirstInteger(std::string_view body);

}  // namespace kpx::server
