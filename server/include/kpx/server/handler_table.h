// Command handlers by command code. Each command family registers its
// handlers from its own file; a code nobody registered answers that the
// command is not available, so families can be added without touching the
// dispatcher.
#pragma once

#include <array>
#include <functional>

#include "kpx/server/command_record.h"
#include "kpx/server/command_table.h"

namespace kpx::server {

struct ServerContext;

// A handler gets its own copy of the command record (argument cursor at the
// first body line) and the response record. It reads its arguments with
// NextArgumentLine, appends whole lines with AppendBody, sets the response's
// result code, and returns before the response is written.
using CommandHandler =
    std::function<void(ServerContext& context, CommandRecord& command, CommandRecord& response)>;

class HandlerTable {
 public:
  void Register(int code, CommandHandler handler);
  // nullptr when the code is unknown or its family is not built.
  const CommandHandler* Find(int code) const;

 private:
  std::array<CommandHandler, kCommandCount> handlers_{};
};

}  // namespace kpx::server
