// The simulated projector head: the 24 ports of the two I/O boards with their
// bit meanings, the galvo DACs (latch, load, read-back, linearity error,
// first-order lag counted in photodetector samples), the laser enable, the
// optics over the scene, the photodetector, the focus stepper with its limit
// switches, and the embedded controller's firmware.
//
// Thread-safe: one mutex guards the whole head, so several driver handles
// (in-process or over the socket) can drive it at once, as programs share a
// real head. The truth accessors are for tests: the true target centres in
// galvo steps, what tool point a galvo pair lights, what the laser drew.
//
// A scene with a detector sample period paces every request that samples the
// detector (read, move and read, each sample of a batch, the hit bit): it
// completes no sooner than that period after the previous sample did, in real
// time, spun with the head's lock held. The samples cost the PC what they
// cost on a real head, so that timing them tells the galvo lag in samples.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kpx/headsim/detector.h"
#include "kpx/headsim/firmware.h"
#include "kpx/headsim/optics.h"
#include "kpx/headsim/scene.h"
#include "kpx/headsim/world.h"
#include "kpx/hw/port_device.h"
#include "kpx/hw/port_map.h"

namespace kpx::headsim {

enum class Fault : uint8_t {
  kSilentController = 1,
  kAckNeverDrops = 2,
  kDriverDoesNotOpen = 3,
  kStuckBackwardLimit = 4,
  kStuckForwardLimit = 5,
  kCrowbarTrip = 6,
};

// A point of the drawn record, with where it lands on the tool.
// A point of the drawn record, with where it lands: on the tool (onTool), or
// else where the beam crosses the plane of the first surface.
struct DrawnSpot {
  DrawnPoint point;
  bool onTool = false;
  Vec3 tool;
};

class SimulatedHead {
 public:
  explicit SimulatedHead(Scene scene);
  SimulatedHead(const SimulatedHead&) = delete;
  SimulatedHead& operator=(const SimulatedHead&) = delete;

  // Driver side. Open checks the device name against the driver this head
  // answers as; the requests are those of hw::PortDevice.
  uint32_t Open(std::string_view deviceName);
  DriverName Driver() const { return scene_.driver; }
  uint32_t WriteByte(uint32_t port, uint8_t value);
  uint32_t ReadByte(uint32_t port, uint8_t& value);
  uint32_t WriteWord(uint32_t port, uint16_t value);
  uint32_t ReadWord(uint32_t port, uint16_t& value);
  uint32_t GalvoMove(uint16_t x, uint16_t y);
  uint32_t ReadPhotodetector(uint16_t& level);
  uint32_t MoveAndRead(uint16_t x, uint16_t y, uint16_t& level);
  uint32_t MoveAndReadBatch(std::span<const hw::GalvoPoint> points, std::span<uint16_t> levels,
                            std::size_t& done);

  // Control side: faults and the layer request.
  void SetFault(Fault fault, bool on);
  void RaiseLayerRequest();

  // Observation.
  FirmwareState Controller() const;
  // One pass as the controller lights it, traced onto the tool; then, while
  // the PC steers the lit beam itself (laser enable on, the controller not
  // projecting), the last pass it steered: the lit galvo moves between the
  // enable switched on and off again (the laser pointer's cross).
  std::vector<DrawnSpot> DrawnRecord() const;
  std::vector<uint8_t> RenderPng(int pixelsPerInch = 8) const;
  uint8_t PortOutput(uint32_t port) const;
  hw::GalvoPoint GalvoDac() const;
  GalvoSteps GalvoActual() const;
  bool LaserEnabled() const;
  bool CrowbarEngaged() const;
  bool PmtEnabled() const;
  double PmtVoltage() const;
  double PhotodiodeScale() const;
  int FocusPosition() const;
  // Detector samples taken since the head was made (benchmarks).
  uint64_t SamplesTaken() const;

  // Truth.
  const Scene& GetScene() const { return scene_; }  // faults excepted, fixed for the head's life
  const ProjectorTruth& TruePose() const { return scene_.projector; }
  std::optional<GalvoSteps> TargetCentreSteps(std::size_t target) const;
  std::optional<GalvoSteps> StepsForPoint(Vec3 toolPoint) const;
  SceneHit WhatStepsHit(double stepX, double stepY) const;
  // The truth as JSON text (headsim/PROTOCOL.md, "The truth"): the pose, the
  // galvo lag with the sample period, every target with its centre in steps,
  // every feature with its outline in steps, and the focus lens.
  std::string TruthJson() const;

 private:
  uint32_t WriteLocked(uint32_t port, uint8_t value);
  uint8_t ReadLocked(uint32_t port);
  void OnGalvoCtl(uint8_t before, uint8_t after);
  void OnFocusCtl(uint8_t before, uint8_t after);
  void OnLaserCtl(uint8_t before, uint8_t after);
  void SteerLocked();
  void TickGalvos();
  uint16_t SampleLocked();
  void PaceSampleLocked();
  double PowerAt(double stepX, double stepY) const;
  uint16_t DataWord() const { return static_cast<uint16_t>(out_[0] | (out_[1] << 8)); }
  bool LimitActive(bool forward) const;

  mutable std::mutex mutex_;
  Scene scene_;
  Optics optics_;
  Firmware firmware_;
  Detector detector_;
  std::array<uint8_t, hw::kPortCount> out_{};
  uint16_t latchX_ = hw::kGalvoCentre, latchY_ = hw::kGalvoCentre;
  hw::GalvoPoint dac_{hw::kGalvoCentre, hw::kGalvoCentre};
  GalvoSteps actual_{hw::kGalvoCentre, hw::kGalvoCentre};
  uint64_t lastTickUs_ = 0;
  uint64_t samples_ = 0;
  std::chrono::steady_clock::time_point lastSampleDue_{};
  int focusPosition_ = 0;
  // Lit galvo moves since the enable came on, and the last such pass.
  std::vector<DrawnPoint> steering_;
  std::vector<DrawnPoint> steeredPass_;
};

}  // namespace kpx::headsim
