/*
 * Binds plain handler functions to one shared server state to form a command table, and gives the
 * handlers a level test and a writer for detail lines.
 */
#include "state_handler.h"

#include "kpx/log/log.h"

namespace kpx::server {
namespace {

constexpr int kDetailThreshold = 2;

}  // namespace

CommandTable BindState(ServerState& state, std::initializer_list<StateCommand> commands) {
  CommandTable table;
  table.reserve(commands.size());
  for (const StateCommand& c : commands) {
    // Name and handler are copied, as the list may be gone when a command runs.
    table.push_back({c.name, [&state, handler = c.handler](ServerContext& context,
                                                           CommandRecord& command,
                                                           CommandRecord& response) {
                       handler(state, context, command, response);
                     }});
  }
  return table;
}

bool DetailWanted() { return log::Settings().outputDetail > kDetailThreshold; }

void LogDetail(const std::string& text) { log::Log(2, false, "%s ", text.c_str()); }

}  // namespace kpx::server
