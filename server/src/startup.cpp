// Start of the process: single instance, version file, initialisation with
// its retry, the network indicator and the command loop.

#include "kpx/server/startup.h"

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include "kpx/log/log.h"
#include "kpx/paths/path_table.h"
#include "kpx/platform/clock.h"
#include "kpx/platform/fs.h"

namespace kpx::server {

// Exactly one argument counts. "1" and "-1" give true, "0" gives false, and so does a word such as
// "abc", which atoi turns into 0.
bool ParseRestartMode(int argc, const char* const* argv) {
  if (argc != 2) return false;
  return std::atoi(argv[1]) != 0;
}

// The arguments are read from left to right and the first help, version or unknown option decides.
// Words without a leading dash and a lone "-" pass through to the restart mode.
ProgramArguments ParseProgramArguments(int argc, const char* const* argv) {
  ProgramArguments parsed;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      parsed.action = ProgramAction::kHelp;
      return parsed;
    }
    if (arg == "--version") {
      parsed.action = ProgramAction::kVersion;
      return parsed;
    }
    // "-1" is a restart-mode number; "-x" or "--x" is an option nobody knows.
    const bool number = arg.size() > 1 && std::isdigit(static_cast<unsigned char>(arg[1]));
    if (arg.size() > 1 && arg[0] == '-' && !number) {
      parsed.action = ProgramAction::kUsageError;
      return parsed;
    }
  }
  parsed.restartMode = ParseRestartMode(argc, argv);
  return parsed;
}

Lifecycle::Lifecycle(ServerContext& context, ServerState& state, ModuleList& modules,
                     LifecycleOptions options)
    : context_(context), state_(state), modules_(modules), options_(std::move(options)) {}

Lifecycle::~Lifecycle() = default;

bool Lifecycle::TakeSingleInstance(bool restartMode) {
  restartMode_ = restartMode;
  // The mutex is a member so that the instance stays claimed after this method returns.
  instance_ = std::make_unique<platform::NamedMutex>(kSingleInstanceMutex);
  if (restartMode) {
    instance_->Acquire();
    const std::string& spawn = paths::GetFilePath(paths::kSpawnExe);
    platform::StartProgram(spawn, {spawn});  // a failure to start it is ignored
    return true;
  }
  if (instance_->TryAcquire()) return true;
  // The refused start logs its reason and pauses before it returns false, and Run then takes the
  // exit path.
  log::Log(0, true, "%s", kPreviousInstanceText);
  platform::SleepMs(kPreviousInstanceWaitMs);
  return false;
}

namespace {

void WriteVersionFile(const VersionInfo& version) {
  const std::string path = paths::GetFilePath(paths::kDataDir) + kVersionFileName;
  platform::CreateDirectories(paths::GetFilePath(paths::kDataDir));
  if (std::FILE* f = platform::OpenFile(path, "w")) {
    std::fputs(VersionFileLine(version).c_str(), f);
    std::fclose(f);
  }
}

}  // namespace

bool Lifecycle::InitialiseWithRetry() {
  if (Initialise()) return true;
  // The delay is taken from the settings that the first attempt has loaded: Initialise can return
  // false only after that point. There are two attempts and no more.
  platform::SleepMs(static_cast<uint32_t>(state_.settings.orientation.initialDelay));
  if (Initialise()) return true;
  log::Log(0, false, "%s", kPortsNotInitializedText);
  return false;
}

void Lifecycle::StartNetworkIndicator() {
  if (!HasNetworkIndicator(state_.settings.systemType) || !state_.head) return;
  indicator_ = std::make_unique<NetworkIndicator>(state_.ports());
  indicator_->Start();
}

bool Lifecycle::RunStartStep(StartupStep step) {
  bool done = true;
  // Start stands to the left of && so that a module is still started after an earlier one has
  // failed. With done first, the short circuit would skip the rest.
  for (const std::unique_ptr<ServerModule>& m : modules_) done = m->Start(step) && done;
  return done;
}

void Lifecycle::RunExitStep(ExitStep step) {
  for (const std::unique_ptr<ServerModule>& m : modules_) m->Exit(step);
}

int Lifecycle::ReadProjectorVectorFile(config::AlignmentSection& section) {
  for (const std::unique_ptr<ServerModule>& m : modules_) {
    // The first module that answers 0 supplies the section and ends the search; -1 means that none
    // could.
    if (m->ReadProjectorVectorFile(section) == 0) return 0;
  }
  return -1;
}

void Lifecycle::Run(bool restartMode) {
  if (!TakeSingleInstance(restartMode)) {
    ExitPath(kExitAnotherInstance);
    return;
  }
  // The version file is written only once the instance is claimed, so a refused second start
  // leaves it alone.
  WriteVersionFile(state_.version);
  if (!InitialiseWithRetry()) {
    ExitPath(kExitNoHardware);
    return;
  }
  StartNetworkIndicator();
  // The loop options are copied so that the hook can be set without changing options_. The hook
  // gives each module its turn between commands, in the order of the list.
  LoopOptions loop = options_.loop;
  loop.betweenCommands = [this](ServerContext& context) {
    for (const std::unique_ptr<ServerModule>& m : modules_) m->BetweenCommands(context);
  };
  RunCommandLoop(context_, loop);
  if (ExitPath()) return;
  // A console event runs the exit path on its own thread, which ends the
  // process when it is through.
  while (!exitDone_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

}  // namespace kpx::server
