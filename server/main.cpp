// LumenarLaser: the projector control server. Clients drop command files in
// the command directory; the server answers each with a response file.
//
// This first program brings up the directories and the command transport
// and runs the command loop until a console event ends it.

#include <csignal>

#include "kpx/paths/path_table.h"
#include "kpx/platform/fs.h"
#include "kpx/platform/system.h"
#include "kpx/server/command_families.h"
#include "kpx/server/command_loop.h"
#include "kpx/server/server_context.h"
#include "kpx/server/transport.h"

namespace {

constexpr uint16_t kStartupDirectories[] = {
    kpx::paths::kBaseDir,           kpx::paths::kDataDir,    kpx::paths::kDebugDir,
    kpx::paths::kDiagDir,           kpx::paths::kProjectionDataDir,
    kpx::paths::kSysDataDir,        kpx::paths::kTargetDataDir,
};

void CreateStartupDirectories() {
  for (uint16_t entry : kStartupDirectories) {
    kpx::platform::CreateDirectories(kpx::paths::GetFilePath(entry));
  }
}

}  // namespace

int main() {
  kpx::server::ServerContext context;
  kpx::platform::ConsoleEventThread consoleEvents(
      [&context](int) { context.exitFlag = true; });

  context.ResetRecords();
  CreateStartupDirectories();
  kpx::server::CleanUpTransportFiles();
  context.commandDir = kpx::server::CommandDirectory();
  kpx::server::RegisterBuiltFamilies(context.handlers);
  context.statusText = kpx::server::kStatusWaiting;

  kpx::server::RunCommandLoop(context);
  return 0;
}
