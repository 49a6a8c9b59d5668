// The command families that drive the head and manage the server, each
// registered from its own file with the ServerState it works on:
//
//   primitive  PRIM_*: laser, built-in patterns, pause, slow motion, text,
//              zoom, photodetector channel
//   galvo      GALVO_GET_CURR_POS, GALVO_MOVE_ABS(_NORESP), GALVO_MOVE_REL
//   system     GET_LASER_VERSION, GET_LASER_TYPE, SYSTEM_LMN_HEARTBEAT,
//              SYSTEM_LMN_EXIT, SYSTEM_OPERATOR_EXIT, SYSTEM_SHUTDOWN,
//              SYSTEM_REBOOT, SYSTEM_RESET_FACT_CALIB, SYSTEM_DUMP_PERF_DATA
//   parameter  PARM_SET_PARAMS, PARM_SET_TOOL
//   focus      FOCUS_GET_CURR_POS, FOCUS_MOVE_MOTOR
//
// A port driver error while a command runs answers result -1 with "False"
// and the error in the body, and is logged.
#pragma once

#include "kpx/server/handler_table.h"
#include "kpx/server/server_state.h"

namespace kpx::server {

inline constexpr const char* kPortErrorFormat = "ERROR: %s\n";
inline constexpr int kPortErrorResult = -1;

void RegisterPrimitiveCommands(HandlerTable& table, ServerState& state);
void RegisterGalvoCommands(HandlerTable& table, ServerState& state);
void RegisterSystemCommands(HandlerTable& table, ServerState& state);
void RegisterParameterCommands(HandlerTable& table, ServerState& state);
void RegisterFocusCommands(HandlerTable& table, ServerState& state);

// All five.
void RegisterHardwareCommands(HandlerTable& table, ServerState& state);

}  // namespace kpx::server
