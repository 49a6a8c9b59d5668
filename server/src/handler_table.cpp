/*
 * Holds one handler slot per command code, filled by name and looked up by code when a command is
 * dispatched. Registration errors throw instead of being skipped.
 */
#include "kpx/server/handler_table.h"

#include <string>
#include <utility>

namespace kpx::server {

void HandlerTable::Register(std::string_view name, CommandHandler handler) {
  const int code = LookUpCommand(name);
  if (code == kUnknownCommand) {
    throw RegistrationError("no command is named " + std::string(name));
  }
  if (!handler) throw RegistrationError("empty handler for " + std::string(name));
  CommandHandler& slot = handlers_[static_cast<size_t>(code)];
  // Tested before the assignment, so a duplicate name leaves the first handler in place.
  if (slot) throw RegistrationError(std::string(name) + " is registered twice");
  slot = std::move(handler);
}

void HandlerTable::Register(const CommandTable& table) {
  // A throw partway leaves the earlier entries registered.
  for (const CommandEntry& entry : table) Register(entry.name, entry.handler);
}

const CommandHandler* HandlerTable::Find(int code) const {
  if (code < 0 || code >= kCommandCount) return nullptr;
  const CommandHandler& h = handlers_[static_cast<size_t>(code)];
  // An empty slot counts as not found, which Dispatch answers as not available.
  return h ? &h : nullptr;
}

std::vector<std::string_view> HandlerTable::RegisteredNames() const {
  std::vector<std::string_view> names;
  for (int code = 0; code < kCommandCount; ++code) {
    if (handlers_[static_cast<size_t>(code)]) names.push_back(CommandName(code));
  }
  return names;
}

}  // namespace kpx::server
