// The one way out of the process, and the console events that lead to it.

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "kpx/log/log.h"
#include "kpx/paths/path_table.h"
#include "kpx/platform/clock.h"
#include "kpx/platform/fs.h"
#include "kpx/server/display_ops.h"
#include "kpx/server/startup.h"

namespace kpx::server {
namespace {

constexpr int kSignalExitBase = 128;


const char* SignalName(int signal) {
  switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    case SIGQUIT: return "SIGQUIT";
    default: return "signal";
  }
}

}  // namespace

void Lifecycle::EndProcess(int code) {
  if (options_.endProcess) {
    options_.endProcess(code);
    return;
  }
  std::fflush(nullptr);
  std::_Exit(code);
}

// Parks the head and ends the controller session, twice as the controller
// wants it. A process that never opened the port driver (a second instance,
// a failed start) has no session to end.
void Lifecycle::EndHardwareSession() {
  if (!state_.head || !state_.ports().IsOpen()) return;
  PhotodetectorIdle(state_);
  if (indicator_) indicator_->Stop();
  // The closing exchanges belong together: a command still running on the
  // command thread waits until they are through.
  const hw::Head::Session session(*state_.head);
  StopDisplay(state_);
  platform::SleepMs(kEndSessionGapMs);
  state_.controller().EndEcSession();
  platform::SleepMs(kEndSessionGapMs);
  state_.controller().EndEcSession();
}

bool Lifecycle::ExitPath(int status) {
  if (exiting_.exchange(true)) return false;
  context_.exitFlag = true;  // the command loop takes no further command
  RunExitStep(ExitStep::kEndDisplays);  // the laser pointer among them
  EndHardwareSession();
  if (indicator_) indicator_->Stop();
  instance_.reset();  // releases the mutex in restart mode; closes it always
  RunExitStep(ExitStep::kEndImageAnalysis);
  // Holding the mutex again means no restarted server waits for it: then
  // nothing runs any more and the version file goes.
  platform::NamedMutex again(kSingleInstanceMutex);
  if (again.TryAcquire()) {
    RunExitStep(ExitStep::kFreeWorkAreas);
    platform::RemoveFile(kVersionFilePath);
  }
  exitDone_ = true;
  EndProcess(status);
  return true;
}

void Lifecycle::OnConsoleEvent(int signal) {
  if (!consoleRegistered_) {
    EndProcess(kSignalExitBase + signal);
    return;
  }
  // Only the event that starts the exit path is logged; a second one during
  // it is ignored.
  if (!exiting_) log::Log(0, true, kConsoleEventFormat, SignalName(signal));
  ExitPath();
}

}  // namespace kpx::server
