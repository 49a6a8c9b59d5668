// LumenarLaser: the projector control server. Clients drop command files in
// the command directory; the server answers each with a response file.
//
// This first program brings up the directories and the command transport
// and runs the command loop until a console event ends it.

#include <csignal>

#include "kpx/config/settings.h"
#include "kpx/paths/path_table.h"
#include "kpx/platform/fs.h"
#include "kpx/platform/system.h"
#include "kpx/server/command_families.h"
#include "kpx/server/command_loop.h"
#include "kpx/server/command_table.h"
#include "kpx/server/server_context.h"
#include "kpx/server/transport.h"

namespace {

constexpr int kEmulationGroup = 11;
constexpr int kLogGroup = 8;
constexpr int kPerfRows = 107;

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

  kpx::config::Settings settings;
  const std::string& kpxSys = kpx::paths::GetFilePath(kpx::paths::kKpxSysIni);
  kpx::config::ReadSettingsGroup(kEmulationGroup, kpxSys, settings);
  kpx::config::ReadSettingsGroup(kLogGroup, kpxSys, settings);
  context.ApplyCommandLogSettings(settings.commandLog);

  context.statusText = kpx::server::kStatusWaiting;
  context.perf.PerfReset(kPerfRows, kpx::server::kCommandCount);

  kpx::server::RunCommandLoop(context);
  return 0;
}
