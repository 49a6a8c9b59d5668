// The port-device backends a program can drive the head through, chosen by
// name at start-up from KPX_PORT_DEVICE. The hardware layer knows none of
// them: each backend library registers its own (the simulated head registers
// `sim` and `sim-socket:PATH` through headsim::RegisterPortDevices()), and a
// program's main makes those calls before it opens the head. Registration is
// an explicit call, not a static initialiser, because the linker drops an
// object file of a static library that nothing refers to.
//
//   hw::OpenPortDevice()   the device KPX_PORT_DEVICE names (unset: `sim`),
//                          not yet opened; BackendError for an unknown name.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "kpx/hw/port_device.h"

namespace kpx::hw {

// The backend a program opens when KPX_PORT_DEVICE is unset or empty.
inline constexpr std::string_view kDefaultPortDevice = "sim";

// Raised when a choice names no registered backend, or the backend cannot be
// built from it (a bad scene file, say); the text says which.
class BackendError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Builds a device from the part of the choice after the backend's prefix (the
// PATH of `sim-socket:PATH`; empty for a backend named whole).
using PortDeviceFactory = std::function<std::unique_ptr<PortDevice>(std::string_view argument)>;

// Backend names and their factories. Safe to use from several threads.
class PortDeviceRegistry {
 public:
  // `name` is either matched whole (`sim`) or, when it holds a ':', is a
  // prefix up to and including the ':' followed by what the argument means,
  // for messages (`sim-socket:PATH`): the choice must start with the prefix and
  // carry a non-empty argument. A name registered again gets the new factory.
  void Register(std::string name, PortDeviceFactory factory);
  // The names in the order they were first registered.
  std::vector<std::string> Names() const;
  // The device `choice` names (a value of KPX_PORT_DEVICE), built but not opened.
  std::unique_ptr<PortDevice> Open(std::string_view choice) const;

 private:
  struct Backend {
    std::string name;
    std::string prefix;  // empty: matched whole
    PortDeviceFactory factory;
  };

  mutable std::mutex mutex_;
  std::vector<Backend> backends_;
};

// The process's registry, which the functions below use.
PortDeviceRegistry& PortDeviceBackends();

void RegisterPortDevice(std::string name, PortDeviceFactory factory);
std::unique_ptr<PortDevice> OpenPortDevice(std::string_view choice);
// The choice of KPX_PORT_DEVICE, or kDefaultPortDevice.
std::unique_ptr<PortDevice> OpenPortDevice();

}  // namespace kpx::hw
