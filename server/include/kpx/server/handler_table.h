// Command handlers by command code. A module hands the server a table of
// (command name, handler) pairs; the server enters them here at start-up. A
// name the vocabulary does not know, or a command that already has a
// handler, is a wiring fault and stops the assembly. A code nobody entered
// answers that the command is not available.
#pragma once

#include <array>
#include <functional>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "kpx/server/protocol.h"

namespace kpx::server {

struct ServerContext;

// A handler gets its own copy of the command record (argument cursor at the
// first body line) and the response record. It reads its arguments with
// NextArgumentLine, appends whole lines with AppendBody, sets the response's
// result code, and returns before the response is written. An exception
// that leaves it is turned into the answer by the dispatcher.
using CommandHandler =
    std::function<void(ServerContext& context, CommandRecord& command, CommandRecord& response)>;

struct CommandEntry {
  std::string_view name;
  CommandHandler handler;
};
using CommandTable = std::vector<CommandEntry>;

// A fault in wiring the server together, found while it is assembled.
class RegistrationError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

class HandlerTable {
 public:
  // Throws RegistrationError for a name outside the vocabulary, a command
  // that already has a handler, or an empty handler.
  void Register(std::string_view name, CommandHandler handler);
  void Register(const CommandTable& table);
  // nullptr when the code is unknown or nobody registered it.
  const CommandHandler* Find(int code) const;
  // The names that have a handler, in code order.
  std::vector<std::string_view> RegisteredNames() const;

 private:
  std::array<CommandHandler, kCommandCount> handlers_{};
};

}  // namespace kpx::server
