// Who may use the projector: the first client to send a command owns it
// until it releases it or another client takes it over.

#include <string>

#include "kpx/log/log.h"
#include "kpx/server/dispatch.h"
#include "kpx/server/protocol.h"

namespace kpx::server {
namespace {

constexpr int kRefusalRecordLevel = 2;
constexpr int kForceTakeOver = 1;
constexpr std::string_view kTakeOwnText = "SYSTEM_TAKEOWN";

constexpr const char* kRefusedFormat = "Command <%s> from <%s> not performed: Owned by <%s>\n";
constexpr const char* kRefusedBodyFormat = "%s\n%s";
constexpr const char* kTakenFormat = "Ownership taken from <%s> by <%s>\n";
constexpr const char* kTakenBodyFormat = "%s\n";
constexpr const char* kRefusedForceFormat =
    "Command <%s> from <%s> not performed: Owned by <%s> and owner_force is <%d>\n";
constexpr const char* kRefusedForceBodyFormat = "%s\n%s\n";
constexpr const char* kRefusalRecordFormat = "%d/%02d/%02d-%02d:%02d:%02d:%3hu * %5d %s  ::: %s";

// Prints the context's status text, so callers set that text before calling.
void LogRefusalRecord(const ServerContext& context, const CommandRecord& command) {
  const platform::LocalTime& t = context.commandTime;
  log::Log(kRefusalRecordLevel, false, kRefusalRecordFormat, t.year, t.month, t.day, t.hour,
           t.minute, t.second, t.milliseconds, context.commandCounter,
           command.commandText.c_str(), context.statusText.c_str());
}

void BecomeOwner(ServerContext& context, const std::string& client) {
  // The ownership check compares only as many characters as are stored here, so a client whose
  // name was cut still matches as owner.
  context.owner = client.substr(0, kMaxOwnerName);
}

// A refused command does not reach Dispatch, so the flag, status text and log record are all set
// here. The body gives the owner's name on its first line and the full reason after it.
void Refuse(ServerContext& context, const CommandRecord& command, CommandRecord& response) {
  response.refusalFlag = 1;
  context.statusText = FormatCapped(kMaxStatusText, kRefusedFormat, command.commandText.c_str(),
                                    command.clientName.c_str(), context.owner.c_str());
  response.AppendBody(
      FormatText(kRefusedBodyFormat, context.owner.c_str(), context.statusText.c_str()));
  LogRefusalRecord(context, command);
}

// Reached only when an owner is set and another client asks. The body must start with the integer
// 1: "1" takes over, while "0", "12" or an empty body (read as 0) is refused and the owner stays.
void TakeOwnership(ServerContext& context, const CommandRecord& command,
                   CommandRecord& response) {
  context.ownerForce = FirstInteger(command.body);
  if (context.ownerForce == kForceTakeOver) {
    // This path bypasses Dispatch, which otherwise clears these two fields.
    response.refusalFlag = 0;
    response.resultCode = 0;
    // Formatted before the owner changes, since the text names the previous owner; after
    // BecomeOwner both names would be the new client's.
    context.statusText = FormatCapped(kMaxStatusText, kTakenFormat, context.owner.c_str(),
                                      command.clientName.c_str());
    response.AppendBody(FormatText(kTakenBodyFormat, context.statusText.c_str()));
    BecomeOwner(context, command.clientName);
    LogRefusalRecord(context, command);
    return;
  }
  response.refusalFlag = 1;
  context.statusText =
      FormatCapped(kMaxStatusText, kRefusedForceFormat, command.commandText.c_str(),
                   command.clientName.c_str(), context.owner.c_str(), context.ownerForce);
  response.AppendBody(
      FormatText(kRefusedForceBodyFormat, context.owner.c_str(), context.statusText.c_str()));
  LogRefusalRecord(context, command);
}

}  // namespace

void CheckOwnershipAndDispatch(ServerContext& context, const CommandRecord& command,
                               CommandRecord& response) {
  if (context.owner.empty()) {
    // Ownership is claimed before the command runs and is kept whatever its result, even when the
    // command turns out to be unknown.
    BecomeOwner(context, command.clientName);
    Dispatch(context, command, response);
  } else if (command.clientName.compare(0, context.owner.size(), context.owner) == 0) {
    // The owner's own take-over command also goes this way, to the handler table and not to
    // TakeOwnership.
    Dispatch(context, command, response);
  } else if (command.commandText.compare(0, kTakeOwnText.size(), kTakeOwnText) != 0) {
    Refuse(context, command, response);
  } else {
    TakeOwnership(context, command, response);
  }
}

}  // namespace kpx::server
