// The records of LumenarLaser beyond the command spine: the settings, the
// galvo linearity tables, the projector head, the display state and the
// controller's flags, the version and start-up facts. The server owns one;
// modules hold it by reference.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "kpx/config/linearity.h"
#include "kpx/config/settings.h"
#include "kpx/config/system_type.h"
#include "kpx/hw/head.h"
#include "kpx/platform/clock.h"
#include "kpx/feature/feature_scan.h"
#include "kpx/scan/scan_box.h"
#include "kpx/scan/scan_state.h"
#include "kpx/server/display_state.h"
#include "kpx/server/laser_pointer.h"
#include "kpx/server/version.h"

namespace kpx::server {

using scan::ScanBox;

struct ServerState {
  config::Settings settings;
  config::LinearityTables linearity;
  std::unique_ptr<hw::Head> head;  // built when the port driver is first opened

  DisplayState display;
  // The controller's zoom and text flags as the display-list header
  // carries them (not the layer-sequencing switch of the settings).
  bool zoomFlag = false;
  bool textFlag = false;
  int32_t heartbeat = 1;

  VersionInfo version;
  std::string versionText;
  std::string embeddedVersionText;
  platform::LocalTime startTime{};
  std::string hostName;
  double galvoRate = 0.0;  // galvo moves per millisecond, measured at start-up
  // The galvo lag (measured at start-up, refined by the rasters) and what
  // the last raster saw; every scan of the server shares it.
  scan::ScanState scan;
  // The raster of the last feature scan, kept for a second analysis.
  feature::FeatureRasterScan lastFeatureScan;
  // The scan box the combined feature scan works in: DO_SCAN_BOX_XYZ, the
  // scan-box cursor commands and the target positioning place it.
  ScanBox scanBox;

  // The cross MOVE_TO_XYZ draws on a thread of its own; stopping the
  // controller's display ends it first. Declared after the head, so that it
  // ends before the head goes.
  LaserPointer pointer;

  hw::Ports& ports() { return head->ports(); }
  hw::Controller& controller() { return head->controller(); }
  const config::SystemTraits& traits() const { return config::TraitsOf(settings.systemType); }
};

}  // namespace kpx::server
