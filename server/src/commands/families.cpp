// The command families built into this server. A new family adds its
// registration call here.

#include "kpx/server/command_families.h"

namespace kpx::server {

void RegisterBuiltFamilies(HandlerTable& table) {
  RegisterNothingCommands(table);
  RegisterOwnershipCommands(table);
}

}  // namespace kpx::server
