/*
 * Carries one command to its finished answer: trace and status text are set, result code and
 * refusal flag cleared, the command counted, and its code picks the handler. Port errors and
 * standard exceptions from a handler become answers, so the closing time stamp and trace still
 * run. The integer parser is separate and also serves the ownership check.
 */
#include "kpx/server/dispatch.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <exception>
#include <string>

#include "kpx/hw/port_device.h"
#include "kpx/log/log.h"
#include "kpx/server/command_trace.h"
#include "kpx/server/protocol.h"

namespace kpx::server {
namespace {

constexpr const char* kStatusCommandFormat = "Command \"%s\"";
constexpr const char* kStatusUnknownFormat = "Unrecognized command \"%s\"";
constexpr int kNotAvailableResult = -1;

void AnswerNotAvailable(const CommandRecord& command, CommandRecord& response) {
  response.resultCode = kNotAvailableResult;
  response.AppendBody(kFalseLine);
  response.AppendBody(FormatText(kNotAvailableFormat, command.commandText.c_str()));
}

constexpr const char* kHandlerFailedLog = "ERROR: %s failed: %s\n";

void RunHandler(const CommandHandler& handler, ServerContext& context, const CommandRecord& command,
                CommandRecord& response) {
  // Handlers take a mutable record, so they work on a copy; the error texts below still quote the
  // command as it came in.
  CommandRecord own = command;
  try {
    handler(context, own, response);
  } catch (const hw::PortError& e) {
    const std::string reason = FormatText(kPortErrorFormat, e.what());
    log::Log(0, true, "%s", reason.c_str());
    response.resultCode = kPortErrorResult;
    response.AppendBody(kFalseLine);
    response.AppendBody(reason);
  } catch (const std::exception& e) {
    response.resultCode = kNotAvailableResult;
    // Drops whatever the handler had already appended, so the false line comes first; the port
    // error branch above keeps it.
    response.ClearBody();
    response.AppendBody(kFalseLine);
    response.AppendBody(FormatText(kHandlerFailedFormat, command.commandText.c_str(), e.what()));
    log::Log(0, true, kHandlerFailedLog, command.commandText.c_str(), e.what());
  }
}

}  // namespace

// Reads up to the first NUL and stops at the first non-digit: " 42abc" gives 42, "abc" or an empty
// body gives 0, and 3000000000 gives INT_MAX.
int FirstInteger(std::string_view body) {
  const std::string text(body.substr(0, body.find('\0')));
  const char* p = text.c_str();
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  char* end = nullptr;
  // strtoll saturates on overflow, so even longer numbers end in the clamps below.
  long long value = std::strtoll(p, &end, 10);
  if (end == p) return 0;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

void Dispatch(ServerContext& context, const CommandRecord& command, CommandRecord& response) {
  const int code = command.commandCode;
  const char* text = command.commandText.c_str();
  context.commandTime = platform::GetLocalTime();
  TraceCommandStart(context.trace, code, context.commandCounter, command.commandText,
                    context.commandTime);
  context.statusText = FormatCapped(
      kMaxStatusText, code == kUnknownCommand ? kStatusUnknownFormat : kStatusCommandFormat, text);
  // Cleared before the handler runs, so one that sets neither field answers with 0.
  response.resultCode = 0;
  response.refusalFlag = 0;
  context.perf.PerfCount(code == kUnknownCommand ? kIllegalCmds : code, context.commandTime);

  if (code == kUnknownCommand) {
    response.resultCode = kUnknownCommandResult;
  } else if (const CommandHandler* handler = context.handlers.Find(code)) {
    RunHandler(*handler, context, command, response);
  } else {
    AnswerNotAvailable(command, response);
  }

  context.commandTime = platform::GetLocalTime();
  TraceCommandEnd(code, context.commandTime);
  TraceCommandDone(context.trace, code);
}

}  // namespace kpx::server
