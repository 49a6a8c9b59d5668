/*
 * Takes one command at a time, answers it fully and only then looks for the next. With nothing to
 * do it waits on the directory watch if one is active, and otherwise sleeps.
 */
#include "kpx/server/command_loop.h"

#include <memory>

#include "kpx/platform/clock.h"
#include "kpx/platform/dir_watch.h"
#include "kpx/server/dispatch.h"
#include "kpx/server/transport.h"

namespace kpx::server {

bool HandleNextCommand(ServerContext& context) {
  if (!FindCommandFile(context)) return false;
  CommandRecord& response = context.response;
  // The response record is reused, so the last answer must go before a handler appends to it.
  response.ClearBody();
  response.SetClientName(context.command.clientName);
  response.SetCommandText(context.command.commandText);
  CheckOwnershipAndDispatch(context, context.command, response);
  response.WriteResponse(context.paths.response, context.paths.temporary, context.commandCounter);
  ++context.commandCounter;
  return true;
}

void RunCommandLoop(ServerContext& context, const LoopOptions& options) {
  std::unique_ptr<platform::DirWatch> watch;
  if (options.earlyWake) {
    watch = std::make_unique<platform::DirWatch>(context.commandDir,
                                                 std::string(kCommandExtension));
  }
  while (!context.exitFlag) {
    if (options.betweenCommands) options.betweenCommands(context);
    // Skips the wait, so queued commands run back to back; a command that sets exitFlag has had
    // its response written by then.
    if (HandleNextCommand(context)) continue;
    if (watch && watch->Active()) {
      watch->Wait(options.idleWaitMs);
    } else {
      platform::SleepMs(options.idleWaitMs);
    }
  }
}

}  // namespace kpx::server
