#include "kpx/server/server_context.h"

namespace kpx::server {

void ServerContext::ResetRecords() {
  command.ResetRecord();
  response.ResetRecord();
  pipeCommand.ResetRecord();
  pipeResponse.ResetRecord();
}

}  // namespace kpx::server
