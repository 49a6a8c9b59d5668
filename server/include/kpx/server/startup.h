// The life of the LumenarLaser process: the single-instance check, the
// version file, the initialisation in its fixed order (with one retry), the
// network indicator, the command loop, and the one exit path that every way
// out goes through (the end of the loop, a console event, a failed start, a
// second instance).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "kpx/platform/system.h"
#include "kpx/server/command_loop.h"
#include "kpx/server/module.h"
#include "kpx/server/protocol.h"
#include "kpx/server/network_indicator.h"
#include "kpx/server/server_context.h"
#include "kpx/server/server_state.h"

namespace kpx::server {

inline constexpr const char* kSingleInstanceMutex = protocol::kServerInstanceMutex;
inline constexpr const char* kVersionFileName = "laserVersion.txt";
inline constexpr const char* kVersionFilePath = "c:/DEZOD/Data/laserVersion.txt";
inline constexpr const char* kBackupsDir = "d:\\backups";

inline constexpr const char* kPreviousInstanceText =
    "Previous Instance of Lumenar Laser Running, Exiting This One\n";
inline constexpr const char* kPortsNotInitializedText = "Driver: Error - Ports Not Initialized\n";
inline constexpr const char* kDirectoryCreatedFormat = "MSG: LaserInit - %s\n";
inline constexpr const char* kImageAnalysisText = "MSG: Initializing Feature Recognition libraries\n";
inline constexpr const char* kImageRuntimeFailedText = "Could not initialize the MatLab application.\n";
inline constexpr const char* kImageLibraryFailedText = "Could not initialize the MatLab library.\n";
inline constexpr const char* kDriverGpdDevText = "MSG: Driver Initialized (GpdDev)\n";
inline constexpr const char* kDriverKpxdioText = "MSG: Driver Initialized (kpxdio)\n";
inline constexpr const char* kPortBackendFailedFormat = "Driver: Error - %s\n";

inline constexpr uint32_t kPreviousInstanceWaitMs = 2000;

// Exit statuses, so that a service manager is told the truth: a server that
// gave way to a running one, or whose head did not answer, did not run.
inline constexpr int kExitNormal = 0;
inline constexpr int kExitAnotherInstance = 3;
inline constexpr int kExitNoHardware = 4;
inline constexpr int kExitDataRootUnwritable = 5;
inline constexpr uint32_t kPowerUpAckGapMs = 100;
inline constexpr uint32_t kEndSessionGapMs = 500;
inline constexpr int kGalvoRateMoves = 2000;
inline constexpr int kPerfRows = 107;

// Restart mode: exactly one argument that reads as a non-zero decimal integer.
bool ParseRestartMode(int argc, const char* const* argv);

// What the command line asks for. --help and --version answer and end the
// program without starting the server; an option the program does not know
// is a usage error; anything else is the restart-mode argument as before.
enum class ProgramAction { kRun, kHelp, kVersion, kUsageError };
struct ProgramArguments {
  ProgramAction action = ProgramAction::kRun;
  bool restartMode = false;
};
ProgramArguments ParseProgramArguments(int argc, const char* const* argv);

inline constexpr const char* kUsageText =
    "usage: LumenarLaser [n]\n"
    "  The projector control server: clients drop command files in the command\n"
    "  directory ($KPX_ROOT/c/DEZOD/Data/) and get a response file back.\n"
    "  n           a non-zero number: restart mode (wait for the running server\n"
    "              to end, then take over)\n"
    "  -h, --help  this text\n"
    "  --version   the server's version\n"
    "Environment: KPX_ROOT, KPX_PORT_DEVICE (sim or sim-socket:PATH), KPX_HEAD_SCENE.\n";
// A console event that ends a running server, in the log.
inline constexpr const char* kConsoleEventFormat = "MSG: Console event %s - exiting\n";

struct LifecycleOptions {
  // Ends the process (flushes output first); tests record the code instead.
  std::function<void(int code)> endProcess;
  // The command loop's waits; tests may switch the early wake-up off.
  LoopOptions loop;
};

class Lifecycle {
 public:
  Lifecycle(ServerContext& context, ServerState& state, ModuleList& modules,
            LifecycleOptions options = {});
  ~Lifecycle();
  Lifecycle(const Lifecycle&) = delete;
  Lifecycle& operator=(const Lifecycle&) = delete;

  // The whole start: single instance, version file, initialisation with its
  // retry, network indicator, command loop, exit path. Returns only when the
  // exit path did not end the process (tests).
  void Run(bool restartMode);

  // Single instance: true when this process may run. In restart mode waits
  // for the running server to end and then starts LMN_Spawn.exe.
  bool TakeSingleInstance(bool restartMode);
  // One run of the initialisation; false when the port driver cannot be
  // opened or the embedded controller is silent (outside emulation).
  bool Initialise();
  // The initialisation and, after InitialDelay, its one retry.
  bool InitialiseWithRetry();
  void StartNetworkIndicator();

  // The exit path, ending the process with status; false (and nothing done)
  // when it already runs.
  bool ExitPath(int status = kExitNormal);
  // A console event (SIGINT, SIGTERM, SIGHUP, SIGQUIT): the exit path once
  // the handler is registered; before that, the event ends the process.
  void OnConsoleEvent(int signal);

  bool ConsoleHandlerRegistered() const { return consoleRegistered_; }
  bool Exiting() const { return exiting_; }
  NetworkIndicator* Indicator() { return indicator_.get(); }

 private:
  void CreateStartupDirectories();
  bool OpenPorts();
  bool ProbeController();
  void ResetHardware();
  void InitialiseImageAnalysis();
  void PrintBannerLines(const std::string& first, const std::string& second);
  // Runs one step over every module; false when one of them failed it.
  bool RunStartStep(StartupStep step);
  void RunExitStep(ExitStep step);
  int ReadProjectorVectorFile(config::AlignmentSection& section);
  void EndHardwareSession();
  void EndProcess(int code);

  ServerContext& context_;
  ServerState& state_;
  ModuleList& modules_;
  LifecycleOptions options_;
  std::unique_ptr<platform::NamedMutex> instance_;
  std::unique_ptr<NetworkIndicator> indicator_;
  std::atomic<bool> consoleRegistered_{false};
  std::atomic<bool> exiting_{false};
  std::atomic<bool> exitDone_{false};
  bool restartMode_ = false;
};

}  // namespace kpx::server
