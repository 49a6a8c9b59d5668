// The port-device backends that reach a simulated head, and the factory that
// picks one from the environment:
//
//   KPX_PORT_DEVICE  "sim" (default): a head in this process;
//                    "sim-socket:PATH": the head served by kpx-headsim on PATH.
//   KPX_HEAD_SCENE   scene file for an in-process head; unset: the default scene.
#pragma once

#include <memory>
#include <string>

#include "kpx/headsim/simulated_head.h"
#include "kpx/hw/port_device.h"

namespace kpx::headsim {

// A driver handle on a head in this process. Composite requests on a handle
// opened as GpdDev fail with kErrorInvalidFunction, as the generic driver has none.
class SimPortDevice : public hw::PortDevice {
 public:
  explicit SimPortDevice(std::shared_ptr<SimulatedHead> head) : head_(std::move(head)) {}

  uint32_t Open(std::string_view deviceName) override;
  void Close() override { open_ = false; }
  uint32_t WriteByte(uint32_t port, uint8_t value) override;
  uint32_t ReadByte(uint32_t port, uint8_t& value) override;
  uint32_t WriteWord(uint32_t port, uint16_t value) override;
  uint32_t ReadWord(uint32_t port, uint16_t& value) override;
  uint32_t GalvoMove(uint16_t x, uint16_t y) override;
  uint32_t ReadPhotodetector(uint16_t& level) override;
  uint32_t MoveAndRead(uint16_t x, uint16_t y, uint16_t& level) override;
  uint32_t MoveAndReadBatch(std::span<const hw::GalvoPoint> points, std::span<uint16_t> levels,
                            std::size_t& done) override;

  SimulatedHead& Head() { return *head_; }

 private:
  uint32_t Composite() const;

  std::shared_ptr<SimulatedHead> head_;
  bool open_ = false;
  bool generic_ = false;
};

// Raised when KPX_PORT_DEVICE names no known backend or the scene is bad.
class BackendError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A new head from KPX_HEAD_SCENE (or the default scene).
std::shared_ptr<SimulatedHead> MakeHeadFromEnvironment();
// The backend KPX_PORT_DEVICE selects, not yet opened.
std::unique_ptr<hw::PortDevice> OpenPortDevice();

}  // namespace kpx::headsim
