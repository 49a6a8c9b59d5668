// SYSTEM_TAKEOWN as the owner sends it: the argument decides what happens;
// 2 releases the projector so that the next client to send a command owns it.
// (The same command from another client is handled by the ownership check.)

#include "kpx/server/command_families.h"
#include "kpx/server/dispatch.h"
#include "kpx/server/server_context.h"

namespace kpx::server {
namespace {

constexpr int kReleaseOwnership = 2;

void TakeOwn(ServerContext& context, CommandRecord& command, CommandRecord& response) {
  context.ownerForce = FirstInteger(command.body);
  if (context.ownerForce == kReleaseOwnership) context.owner.clear();
  response.resultCode = context.ownerForce;
}

}  // namespace

CommandTable OwnershipCommands() { return {{"SYSTEM_TAKEOWN", TakeOwn}}; }

}  // namespace kpx::server
