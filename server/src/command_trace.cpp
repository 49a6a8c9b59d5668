/*
 * Logs a start and an end line for commands, and folds a run of quiet ones into one summary line.
 * TraceCommandStart reads the previous code and the run length that TraceCommandDone stores, so a
 * command's start has to be traced before it is recorded as done.
 */
#include "kpx/server/command_trace.h"

#include <string>

#include "kpx/log/log.h"
#include "kpx/server/protocol.h"

namespace kpx::server {
namespace {

constexpr int kTraceLevel = 0;
constexpr int kDetailLevel = 2;

constexpr const char* kRunLineFormat =
    "%d/%02d/%02d-%02d:%02d:%02d:%3hu * %5d %s - issued %d times \n";
constexpr const char* kUnknownStartFormat = "%d/%02d/%02d-%02d:%02d:%02d:%3hu * %5d *URC*-%s ";
constexpr const char* kKnownStartFormat = "%d/%02d/%02d-%02d:%02d:%02d:%3hu * %5d %s ";
constexpr const char* kEndFormat = " :::%02d:%3hu\n";

}  // namespace

void TraceCommandStart(const CommandTraceState& trace, int code, int32_t commandCounter,
                       std::string_view commandText, const platform::LocalTime& t) {
  if (IsQuietCommand(code)) return;
  if (IsQuietCommand(trace.previousCode)) {
    const std::string previous(CommandName(trace.previousCode));
    // Subtracting the run length gives the number of the run's first command: after quiet commands
    // 5, 6 and 7, command 8 logs 8 - 3 = 5, under the name of the last quiet one.
    log::Log(kDetailLevel, false, kRunLineFormat, t.year, t.month, t.day, t.hour, t.minute,
             t.second, t.milliseconds, commandCounter - trace.repeatCount, previous.c_str(),
             trace.repeatCount);
  }
  // The copy adds the terminating zero that %s needs and a string_view may lack.
  const std::string text(commandText);
  if (code == kUnknownCommand) {
    log::Log(kDetailLevel, false, kUnknownStartFormat, t.year, t.month, t.day, t.hour, t.minute,
             t.second, t.milliseconds, commandCounter, text.c_str());
  } else {
    log::Log(kTraceLevel, false, kKnownStartFormat, t.year, t.month, t.day, t.hour, t.minute,
             t.second, t.milliseconds, commandCounter, text.c_str());
  }
}

void TraceCommandEnd(int code, const platform::LocalTime& endTime) {
  if (IsQuietCommand(code)) return;
  log::Log(kTraceLevel, false, kEndFormat, endTime.second, endTime.milliseconds);
}

void TraceCommandDone(CommandTraceState& trace, int code) {
  if (IsQuietCommand(code)) {
    // A quiet command after a loud one restarts the count at 1.
    trace.repeatCount = IsQuietCommand(trace.previousCode) ? trace.repeatCount + 1 : 1;
  }
  trace.previousCode = code;
}

}  // namespace kpx::server
