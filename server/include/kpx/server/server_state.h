// The records of LumenarLaser beyond the command spine: the settings, the
// galvo linearity tables, the projector head, the display state and flags,
// the version and start-up facts, and the calls into the modules that later
// work adds (alignment, projection creation, scans, image analysis). The
// program owns one; tests build fresh ones around a simulated head.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "kpx/config/linearity.h"
#include "kpx/config/settings.h"
#include "kpx/hw/head.h"
#include "kpx/platform/clock.h"
#include "kpx/server/command_record.h"
#include "kpx/server/display_state.h"
#include "kpx/server/version.h"

namespace kpx::server {

// Steps of start-up, commands and exit that belong to other modules. An
// empty call is a step whose module is not built into this server yet.
struct LaterWork {
  std::function<void()> resetAlignmentIdentity;      // current alignment identity
  std::function<void()> resetProjectionCreation;     // creation state and its mutex
  std::function<void()> resetAlignmentComputations;
  std::function<void()> allocateSolverWorkAreas;
  std::function<void()> freeWorkAreas;               // solver work areas, projection buffers
  std::function<void(hw::GalvoPoint)> recordPointerPosition;
  std::function<void()> measureGalvoLag;
  std::function<bool()> initialiseImageRuntime;      // false: could not start
  std::function<bool()> initialiseImageLibrary;
  std::function<void()> terminateImageAnalysis;      // library, then runtime
  std::function<void()> endPointerDisplay;           // the laser pointer's display thread
  std::function<void()> endTargetDisplay;            // the target display thread
  std::function<int(config::AlignmentSection&)> readProjectorVectorFile;
  std::function<void()> installAlignment;            // the working alignment, once read
  std::function<void()> unitsChanged;                // mirror geometry after Uom changed
  std::function<void()> layerStep;                   // one step of layer sequencing
  // PARM_SET_TOOL's target list, after the controller's list was cleared.
  std::function<void(CommandRecord& command, CommandRecord& response)> loadTargetList;
};

struct ServerState {
  config::Settings settings;
  config::LinearityTables linearity;
  std::unique_ptr<hw::Head> head;  // built when the port driver is first opened

  DisplayState display;
  bool zoomOn = false;  // read by the display-list writer
  bool textOn = false;
  int32_t heartbeat = 1;

  VersionInfo version;
  std::string versionText;
  std::string embeddedVersionText;
  platform::LocalTime startTime{};
  std::string hostName;
  double galvoRate = 0.0;  // galvo moves per millisecond, measured at start-up

  LaterWork later;

  hw::Ports& ports() { return head->ports(); }
  hw::Controller& controller() { return head->controller(); }
  bool HasMotorisedFocus() const {
    return settings.systemType == config::SystemType::KPX1 ||
           settings.systemType == config::SystemType::KPX10;
  }
};

// Runs a step of later work when its module provides one.
inline void RunLater(const std::function<void()>& step) {
  if (step) step();
}

}  // namespace kpx::server
