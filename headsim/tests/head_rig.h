// A hardware Head driving a fresh simulated head through the real port operations.
#pragma once

#include <cmath>
#include <functional>
#include <memory>

#include "kpx/headsim/port_devices.h"
#include "kpx/hw/head.h"
#include "kpx/platform/clock.h"

namespace kpx::headsim::testing {

struct HeadRig {
  explicit HeadRig(const std::function<void(Scene&)>& edit = {}) {
    Scene scene = DefaultScene();
    if (edit) edit(scene);
    sim = std::make_shared<SimulatedHead>(scene);
    head = std::make_unique<hw::Head>(std::make_unique<SimPortDevice>(sim));
    head->ports().InitPorts();
  }
  hw::Ports& ports() { return head->ports(); }
  // Laser on, photodiode at the target-scan gain, PMT off.
  void ReadyForTargets() {
    head->photodetector().SetPhotodiodeGain(25);
    ports().SetPortBit(hw::kPortLaserCtl, hw::kBitLaserEnable, true);
  }
  // Moves and waits, as the scans do before they sample.
  void MoveAndSettle(double x, double y) {
    ports().MoveGalvos(static_cast<uint16_t>(std::lround(x)), static_cast<uint16_t>(std::lround(y)));
    platform::SleepMs(10);
  }

  std::shared_ptr<SimulatedHead> sim;
  std::unique_ptr<hw::Head> head;
};

}  // namespace kpx::headsim::testing
