// The command loop of the main thread: one command file per pass, answered
// before the next is looked for; when none is waiting, a 10 ms idle wait
// that ends early when a command file lands in the command directory.
#pragma once

#include <cstdint>
#include <functional>

#include "kpx/server/server_context.h"

namespace kpx::server {

struct LoopOptions {
  // Wake at once when a command file lands (inotify); off: the plain poll.
  bool earlyWake = true;
  uint32_t idleWaitMs = 10;
  // Runs at the top of every pass, between commands (layer sequencing).
  std::function<void(ServerContext&)> betweenCommands;
};

// Finds, runs and answers at most one command file; counts it. False when
// none was waiting.
bool HandleNextCommand(ServerContext& context);

// Runs passes until the context's exit flag is set. The command that sets
// the flag still gets its response.
void RunCommandLoop(ServerContext& context, const LoopOptions& options = {});

}  // namespace kpx::server
