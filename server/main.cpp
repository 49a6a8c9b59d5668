// LumenarLaser: the projector control server. Clients drop command files in
// the command directory; the server answers each with a response file.
//
//   LumenarLaser [n]   a non-zero n: restart mode (wait for the running
//                      server to end, then take over)

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "kpx/headsim/port_devices.h"
#include "kpx/platform/fs.h"
#include "kpx/platform/system.h"
#include "kpx/server/startup.h"
#include "kpx/server/server.h"

#ifndef KPX_PRODUCT_VERSION
#define KPX_PRODUCT_VERSION "0, 0, 0, 0"
#endif

int main(int argc, char** argv) {
  using kpx::server::ProgramAction;
  kpx::server::VersionInfo version = kpx::server::ParseProductVersion(KPX_PRODUCT_VERSION);
  version.buildDate = __DATE__;
  version.buildTime = __TIME__;
  const kpx::server::ProgramArguments args = kpx::server::ParseProgramArguments(argc, argv);
  switch (args.action) {
    case ProgramAction::kHelp: std::fputs(kpx::server::kUsageText, stdout); return 0;
    case ProgramAction::kVersion:
      std::fputs(("LumenarLaser " + kpx::server::VersionFileLine(version)).c_str(), stdout);
      return 0;
    case ProgramAction::kUsageError: std::fputs(kpx::server::kUsageText, stderr); return 2;
    case ProgramAction::kRun: break;
  }

  // Everything the server keeps lives under the data root, the lock that
  // makes it the only server there among it: without a writable root it
  // would take its own failed lock for a running server.
  const std::string root = kpx::platform::DataRoot();
  std::error_code error;
  std::filesystem::create_directories(root + "/run", error);
  if (error || ::access(root.c_str(), W_OK) != 0) {
    std::fprintf(stderr,
                 "LumenarLaser: the data root %s cannot be written (%s); KPX_ROOT names the "
                 "directory to use\n",
                 root.c_str(), error ? error.message().c_str() : std::strerror(errno));
    return kpx::server::kExitDataRootUnwritable;
  }

  // This build drives the simulated head: its backends are the port devices.
  kpx::headsim::RegisterPortDevices();
  std::unique_ptr<kpx::server::Server> server;
  try {
    server = kpx::server::BuildServer(version);
  } catch (const kpx::server::RegistrationError& e) {
    std::fprintf(stderr, "LumenarLaser: %s\n", e.what());
    return 1;
  }

  kpx::server::Lifecycle& lifecycle = server->lifecycle();
  // The console may go away under a running server (a pipe whose reader
  // ended, a journal stream closed): a console write then fails and is
  // dropped, instead of a SIGPIPE ending the server, perhaps halfway through
  // its exit path.
  std::signal(SIGPIPE, SIG_IGN);
  // Before any other thread starts, so that only this one sees the events.
  kpx::platform::ConsoleEventThread consoleEvents(
      [&lifecycle](int signal) { lifecycle.OnConsoleEvent(signal); });
  lifecycle.Run(args.restartMode);
  return 0;
}
