#include "kpx/server/handler_table.h"

#include <utility>

namespace kpx::server {

void HandlerTable::Register(int code, CommandHandler handler) {
  if (code < 0 || code >= kCommandCount) return;
  handlers_[static_cast<size_t>(code)] = std::move(handler);
}

const CommandHandler* HandlerTable::Find(int code) const {
  if (code < 0 || code >= kCommandCount) return nullptr;
  const CommandHandler& h = handlers_[static_cast<size_t>(code)];
  return h ? &h : nullptr;
}

}  // namespace kpx::server
