// The port-device backends that reach a simulated head, and their entries in
// the hardware layer's registry (hw::OpenPortDevice picks by KPX_PORT_DEVICE):
//
//   "sim" (the default)  a head in this process, from KPX_HEAD_SCENE (a scene
//                        file) or, unset, the default scene;
//   "sim-socket:PATH"    the head served by kpx-headsim on PATH.
#pragma once

#include <memory>
#include <string>

#include "kpx/headsim/simulated_head.h"
#include "kpx/hw/port_device.h"
#include "kpx/hw/port_device_registry.h"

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
using hw::BackendError;

// A new head from KPX_HEAD_SCENE (or the default scene); BackendError for a bad scene.
std::shared_ptr<SimulatedHead> MakeHeadFromEnvironment();
// Registers "sim" and "sim-socket:PATH". A program's main calls it once,
// before the head is opened.
void RegisterPortDevices(hw::PortDeviceRegistry& registry = hw::PortDeviceBackends());

}  // namespace kpx::headsim
