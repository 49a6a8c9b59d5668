/*
 * Clears the four command and response records and switches their logs: the command and response
 * pair follows the file settings, the pipe pair the pipe settings.
 */
#include "kpx/server/server_context.h"

namespace kpx::server {

void ServerContext::ResetRecords() {
  command.ResetRecord();
  response.ResetRecord();
  pipeCommand.ResetRecord();
  pipeResponse.ResetRecord();
}

namespace {

void ConfigureChannel(CommandRecord& record, bool enabled, bool timeStamped,
                      const std::string& path) {
  record.loggingOn = enabled;
  record.timeStampedRecords = timeStamped;
  record.SetLogPath(path);
}

}  // namespace

void ServerContext::ApplyCommandLogSettings(const config::CommandLogSettings& s) {
  // The main switch overrules both others: with logging 0 and fileEnabled set, all four records
  // are still configured as off.
  const bool on = s.logging != 0;
  ConfigureChannel(command, on && s.fileEnabled, s.timeStamped, s.filePath);
  ConfigureChannel(response, on && s.fileEnabled, s.timeStamped, s.filePath);
  ConfigureChannel(pipeCommand, on && s.pipeEnabled, s.timeStamped, s.pipePath);
  ConfigureChannel(pipeResponse, on && s.pipeEnabled, s.timeStamped, s.pipePath);
}

}  // namespace kpx::server
