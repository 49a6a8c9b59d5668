// A simulated head for tests and benchmarks: the default scene as a test
// edits it, a hw::Head driving it through the real port operations, and the
// head's true pose as an alignment would find it.
#pragma once

#include <cmath>
#include <functional>
#include <memory>

#include "kpx/headsim/port_devices.h"
#include "kpx/headsim/scene.h"
#include "kpx/headsim/simulated_head.h"
#include "kpx/hw/head.h"
#include "kpx/platform/clock.h"
#include "kpx/projection/projector_model.h"

namespace kpx::testsupport {

using SceneEdit = std::function<void(headsim::Scene&)>;

// A head of the default scene, changed by edit first.
inline std::shared_ptr<headsim::SimulatedHead> SimulatedHeadWith(const SceneEdit& edit = {}) {
  headsim::Scene scene = headsim::DefaultScene();
  if (edit) edit(scene);
  return std::make_shared<headsim::SimulatedHead>(scene);
}

struct HeadRig {
  explicit HeadRig(const SceneEdit& edit = {}, const hw::HeadOptions& options = {})
      : sim(SimulatedHeadWith(edit)),
        head(std::make_unique<hw::Head>(std::make_unique<headsim::SimPortDevice>(sim), options)) {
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

  std::shared_ptr<headsim::SimulatedHead> sim;
  std::unique_ptr<hw::Head> head;
};

// The pose of the scene's head, as a final alignment would install it.
inline projection::ProjectorVector TruePoseVector(const headsim::Scene& scene) {
  const headsim::ProjectorTruth& p = scene.projector;
  projection::ProjectorVector v;
  v.X = p.position.x, v.Y = p.position.y, v.Z = p.position.z;
  v.omega = p.omega, v.phi = p.phi, v.kappa = p.kappa;
  v.alpha = p.alpha, v.beta = p.beta, v.epsilon = p.epsilon, v.gamma = p.gamma, v.rho = p.rho;
  v.fy = p.fy, v.fz = p.fz;
  return v;
}

}  // namespace kpx::testsupport
