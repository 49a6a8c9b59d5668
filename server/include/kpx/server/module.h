// What a part of the server offers to the assembly: the commands it answers,
// the steps it takes in the fixed initialisation order and on the way out,
// and its work between two commands. A module owns its state; the server
// holds the modules in the order they were added and runs each step over
// them in that order.
#pragma once

#include <memory>
#include <vector>

#include "kpx/config/settings.h"
#include "kpx/server/handler_table.h"

namespace kpx::server {

struct ServerContext;

// The points of the initialisation at which modules act, in the order the
// initialisation reaches them.
enum class StartupStep {
  kResetState,     // before the settings are read: identities, creation state
  kSettingsRead,   // the settings are in: the working alignment is installed
  kPortsOpened,    // right after opening the port driver, whether or not it opened
  kWorkAreas,      // the controller is about to be probed: work areas allocated
  kHardwareReset,  // laser off, display stopped, galvos parked at the centre
  kHeadMeasured,   // the galvo rate is known: the galvo lag is measured
  kImageRuntime,   // the image-analysis runtime starts
  kImageLibrary,   // the image-analysis library starts
};

// The points of the exit path at which modules act, in order.
enum class ExitStep {
  kEndDisplays,       // display threads end before the head is parked
  kEndImageAnalysis,  // the image-analysis library, then its runtime
  kFreeWorkAreas,     // only when no restarted server waits: work areas go
};

class ServerModule {
 public:
  virtual ~ServerModule() = default;

  // The commands this module answers.
  virtual CommandTable Commands() = 0;
  // One step of the initialisation; false when it failed (the server
  // reports a failed image-analysis step and goes on).
  virtual bool Start(StartupStep step) {
    (void)step;
    return true;
  }
  virtual void Exit(ExitStep step) { (void)step; }
  // Between two commands on the command thread.
  virtual void BetweenCommands(ServerContext& context) { (void)context; }
  // The projector vector store, asked when the working alignment's section
  // is missing: 0 when it filled the section.
  virtual int ReadProjectorVectorFile(config::AlignmentSection& section) {
    (void)section;
    return -1;
  }
};

// The server's modules in the order they were added.
using ModuleList = std::vector<std::unique_ptr<ServerModule>>;

}  // namespace kpx::server
