// The server's state between commands: the transport records, the owner,
// the status text, the command counter, the exit flag, the command trace
// state and the handler table. The program owns one; tests build fresh ones.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "kpx/config/settings.h"
#include "kpx/log/perf_monitor.h"
#include "kpx/platform/clock.h"
#include "kpx/server/protocol.h"
#include "kpx/server/handler_table.h"

namespace kpx::server {

inline constexpr size_t kMaxStatusText = 255;
inline constexpr size_t kMaxOwnerName = 127;
inline constexpr const char* kStatusInitializing = "Initializing";
inline constexpr const char* kStatusWaiting = "Waiting For Commands";

// The paths of the command file being handled, all inside the command
// directory: N.kpxcmd, N.kpxcmd.bak, N.kpxtmp, N.kpxrsp.
struct TransportPaths {
  std::string command;
  std::string backup;
  std::string temporary;
  std::string response;
};

// Previous command code and the length of the current run of quiet commands.
struct CommandTraceState {
  int previousCode = -1;
  int repeatCount = 0;
};

struct ServerContext {
  // The command directory as a native path ending in '/'.
  std::string commandDir;

  CommandRecord command;
  CommandRecord response;
  // Configured for the pipe log channel; no command uses them.
  CommandRecord pipeCommand;
  CommandRecord pipeResponse;
  TransportPaths paths;

  std::string owner;  // empty: nobody owns the projector
  int ownerForce = 0;
  std::string statusText = kStatusInitializing;
  int32_t commandCounter = 0;
  std::atomic<bool> exitFlag{false};

  platform::LocalTime commandTime{};
  CommandTraceState trace;
  HandlerTable handlers;
  log::PerfMonitor perf;

  // The four transport records back to their reset state.
  void ResetRecords();

  // Command logging as settings group 8 configured it: the file channel for
  // the command and response records, the pipe channel for the other two.
  void ApplyCommandLogSettings(const config::CommandLogSettings& settings);
};

}  // namespace kpx::server
