// Registration of the command families. Each family lives in its own file
// under src/commands/ and registers its handlers by command code; a family
// that is not built leaves its codes answering "not available".
#pragma once

#include "kpx/server/handler_table.h"

namespace kpx::server {

// The commands that are recognised and do nothing: result 0, empty body.
void RegisterNothingCommands(HandlerTable& table);

// SYSTEM_TAKEOWN from the owner (or with no owner): sets owner_force and
// releases the projector for owner_force 2.
void RegisterOwnershipCommands(HandlerTable& table);

// Every family built into this server.
void RegisterBuiltFamilies(HandlerTable& table);

}  // namespace kpx::server
