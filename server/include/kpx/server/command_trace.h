// The lines that trace each command in the main log: a start piece before
// the handler runs, an end piece after it, and one line per run of quiet
// commands, written when the run ends.
//
//   2009/02/18-11:02:45:123 *    12 PRIM_LASER_ON  :::45:140
#pragma once

#include <cstdint>
#include <string_view>

#include "kpx/platform/clock.h"
#include "kpx/server/server_context.h"

namespace kpx::server {

// Closes a pending run of quiet commands, then writes the start piece (no
// line end) of a command that is not quiet. Quiet commands write nothing.
void TraceCommandStart(const CommandTraceState& trace, int code, int32_t commandCounter,
                       std::string_view commandText, const platform::LocalTime& commandTime);

// Completes the line with the second and millisecond of the end time.
void TraceCommandEnd(int code, const platform::LocalTime& endTime);

// After a command ran: counts quiet commands into the current run and
// remembers the code as the previous one.
void TraceCommandDone(CommandTraceState& trace, int code);

}  // namespace kpx::server
