// The client side of the command file protocol, for kpxcmd, the tests and
// the benchmarks: drop NAME.kpxcmd atomically, wait for NAME.kpxrsp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kpx/platform/dir_watch.h"

namespace kpx::protocol {

// A client name makes file names inside the command directory only: not
// empty, no path separators, no zero bytes, not "." or "..".
bool ValidClientName(std::string_view name);

// The command file text: the command line, the argument lines, "EOD".
std::string CommandFileText(std::string_view command, const std::vector<std::string>& argLines);

struct Response {
  std::string text;  // the whole file
  int refusalFlag = 0;
  int resultCode = 0;
  bool wellFormed = false;  // lines 2 and 3 held numbers
};

Response ParseResponse(std::string text);

// What a person at a terminal should be told about an answer the protocol
// keeps terse: result 5 for a name outside the vocabulary (the nearest
// name), or the meaning of a non-zero result for the command that got it
// (from the command reference; -1 with no text also says how to quote an
// argument line). Empty for result 0, a refusal, or a code the command's
// entry does not list.
std::string ExplainResponse(const Response& response, std::string_view sentCommand);

enum class SendStatus { kSent, kBadName, kAlreadyWaiting, kWriteFailed };

class CommandClient {
 public:
  // commandDir: native or Windows-spelled.
  CommandClient(std::string_view commandDir, std::string name);

  // Removes a stale NAME.kpxrsp, writes the command under a temporary name
  // and renames it to NAME.kpxcmd, so the server never sees half a file.
  // Refuses to replace a NAME.kpxcmd that is still waiting.
  SendStatus Send(std::string_view fileText);

  // Waits up to timeoutMs for NAME.kpxrsp, reads it and removes it.
  std::optional<Response> Await(uint32_t timeoutMs);

  // True while NAME.kpxcmd waits unread; Withdraw removes it.
  bool CommandWaiting() const;
  bool Withdraw();

  const std::string& commandPath() const { return commandPath_; }
  const std::string& responsePath() const { return responsePath_; }

 private:
  std::string dir_;
  std::string name_;
  std::string commandPath_;
  std::string responsePath_;
  platform::DirWatch watch_;
};

}  // namespace kpx::protocol
