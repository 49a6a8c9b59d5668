// The command families that drive the head and manage the server. Each
// family lives in its own file under src/commands/ and hands the assembly
// its table of (command name, handler):
//
//   nothing    commands kept for old clients: result 0, empty body
//   ownership  SYSTEM_TAKEOWN from the owner (or with no owner)
//   primitive  PRIM_*: laser, built-in patterns, pause, slow motion, text,
//              zoom, photodetector channel
//   galvo      GALVO_GET_CURR_POS, GALVO_MOVE_ABS(_NORESP), GALVO_MOVE_REL
//   system     GET_LASER_VERSION, GET_LASER_TYPE, SYSTEM_LMN_HEARTBEAT,
//              SYSTEM_LMN_EXIT, SYSTEM_OPERATOR_EXIT, SYSTEM_SHUTDOWN,
//              SYSTEM_REBOOT, SYSTEM_RESET_FACT_CALIB, SYSTEM_DUMP_PERF_DATA
//   parameter  PARM_SET_PARAMS
//   focus      FOCUS_GET_CURR_POS, FOCUS_MOVE_MOTOR
//   cursor     FEATURE_SCAN_CURSOR_MOVE_REL, FEATURE_SCAN_CHANGE_SIZE_REL (the
//              scan-box cursor, quiet), GET_MOUSE_MOVE_INFO
#pragma once

#include <memory>

#include "kpx/server/handler_table.h"
#include "kpx/server/module.h"
#include "kpx/server/server_state.h"

namespace kpx::server {

CommandTable NothingCommands();
CommandTable OwnershipCommands();
CommandTable PrimitiveCommands(ServerState& state);
CommandTable GalvoCommands(ServerState& state);
CommandTable SystemCommands(ServerState& state);
CommandTable ParameterCommands(ServerState& state);
CommandTable FocusCommands(ServerState& state);
CommandTable CursorCommands(ServerState& state);

// A module made of one family's commands and nothing else.
std::unique_ptr<ServerModule> CommandFamily(CommandTable table);

}  // namespace kpx::server
