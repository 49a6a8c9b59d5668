/*
 * Connects the port device interface to a simulated head in the same process, and registers that
 * backend and the socket one by name. SimPortDevice is one handle: it checks its own open state,
 * then forwards to head_, which other handles may share.
 */
#include "kpx/headsim/port_devices.h"

#include <cstdlib>

#include "kpx/headsim/socket_client.h"

namespace kpx::headsim {
namespace {
using namespace kpx::hw;
constexpr const char* kSimBackend = "sim";
constexpr const char* kSocketBackend = "sim-socket:PATH";
}  // namespace

uint32_t SimPortDevice::Open(std::string_view deviceName) {
  // Cleared first, so that a failed reopen leaves the handle closed instead of still using the
  // earlier open.
  open_ = false;
  const uint32_t rc = head_->Open(deviceName);
  if (rc != 0) return rc;
  open_ = true;
  generic_ = deviceName == kGpdDevDevice;
  return 0;
}

// Gate for the galvo and detector calls: a closed handle is reported first, then the generic
// device, which offers only byte and word access.
uint32_t SimPortDevice::Composite() const {
  if (!open_) return kErrorInvalidHandle;
  return generic_ ? kErrorInvalidFunction : kErrorSuccess;
}

uint32_t SimPortDevice::WriteByte(uint32_t port, uint8_t value) {
  return open_ ? head_->WriteByte(port, value) : kErrorInvalidHandle;
}
uint32_t SimPortDevice::ReadByte(uint32_t port, uint8_t& value) {
  return open_ ? head_->ReadByte(port, value) : kErrorInvalidHandle;
}
uint32_t SimPortDevice::WriteWord(uint32_t port, uint16_t value) {
  return open_ ? head_->WriteWord(port, value) : kErrorInvalidHandle;
}
uint32_t SimPortDevice::ReadWord(uint32_t port, uint16_t& value) {
  return open_ ? head_->ReadWord(port, value) : kErrorInvalidHandle;
}
uint32_t SimPortDevice::GalvoMove(uint16_t x, uint16_t y) {
  const uint32_t rc = Composite();
  return rc != 0 ? rc : head_->GalvoMove(x, y);
}
uint32_t SimPortDevice::ReadPhotodetector(uint16_t& level) {
  const uint32_t rc = Composite();
  return rc != 0 ? rc : head_->ReadPhotodetector(level);
}
uint32_t SimPortDevice::MoveAndRead(uint16_t x, uint16_t y, uint16_t& level) {
  const uint32_t rc = Composite();
  return rc != 0 ? rc : head_->MoveAndRead(x, y, level);
}
uint32_t SimPortDevice::MoveAndReadBatch(std::span<const hw::GalvoPoint> points, std::span<uint16_t> levels,
                                         std::size_t& done) {
  // Set before the gate, so a refused batch reports no frames done.
  done = 0;
  const uint32_t rc = Composite();
  return rc != 0 ? rc : head_->MoveAndReadBatch(points, levels, done);
}

std::shared_ptr<SimulatedHead> MakeHeadFromEnvironment() {
  const char* scene = std::getenv("KPX_HEAD_SCENE");
  try {
    // An empty variable counts as unset and gives the default scene.
    if (scene != nullptr && *scene != '\0') return std::make_shared<SimulatedHead>(LoadSceneFile(scene));
    return std::make_shared<SimulatedHead>(DefaultScene());
  } catch (const SceneError& e) {
    // Callers of the registry then see a bad scene file as a backend failure.
    throw BackendError(e.what());
  }
}

void RegisterPortDevices(hw::PortDeviceRegistry& registry) {
  registry.Register(kSimBackend, [](std::string_view) -> std::unique_ptr<hw::PortDevice> {
    // Each device made here gets a new head, so two of them share no state.
    return std::make_unique<SimPortDevice>(MakeHeadFromEnvironment());
  });
  registry.Register(kSocketBackend, [](std::string_view path) -> std::unique_ptr<hw::PortDevice> {
    // Only stores the path; the connection waits for Open.
    return std::make_unique<SocketPortDevice>(std::string(path));
  });
}

}  // namespace kpx::headsim
