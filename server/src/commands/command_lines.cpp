/*
 * Treats an empty line, the end of the body and the end marker alike as no argument, and gives
 * refused commands one form of answer.
 */
#include "command_lines.h"

#include "kpx/log/log.h"
#include "kpx/server/dispatch.h"

namespace kpx::server {

namespace {
constexpr int kRefusedResult = -1;
}

std::optional<std::string> ArgumentLine(CommandRecord& command) {
  std::string line;
  if (command.NextArgumentLine(line) == 0 || line.compare(0, kEndMarker.size(), kEndMarker) == 0)
    return std::nullopt;
  return line;
}

void Refuse(CommandRecord& response, const std::string& reason) {
  // Goes through %s because the reason can quote client text, in which a percent sign would be
  // read as a format.
  log::Log(0, true, "%s", reason.c_str());
  response.resultCode = kRefusedResult;
  response.AppendBody(kFalseLine);
  response.AppendBody(reason);
}

}  // namespace kpx::server
