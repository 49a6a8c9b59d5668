/*
 * Keeps a mutex-guarded list of named backends and builds a port device from a choice string. A
 * backend whose name holds a colon matches by prefix and its factory gets the rest of the choice;
 * other names must match whole. The first match in registration order wins. The free functions
 * work on one process-wide registry.
 */
#include "kpx/hw/port_device_registry.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace kpx::hw {
namespace {
constexpr const char* kUnknownBackendFormat = "KPX_PORT_DEVICE: unknown backend '%s' (known: %s)";
constexpr const char* kNoBackends = "none registered";
constexpr const char* kNameSeparator = ", ";

std::string UnknownBackendText(std::string_view choice, const std::vector<std::string>& names) {
  std::string known;
  for (const std::string& name : names) known += (known.empty() ? "" : kNameSeparator) + name;
  if (known.empty()) known = kNoBackends;
  const std::string quoted(choice);
  // The first call measures the text and the second writes it; the extra byte in the second size
  // is the string's own terminator.
  const int size = std::snprintf(nullptr, 0, kUnknownBackendFormat, quoted.c_str(), known.c_str());
  std::string text(static_cast<std::size_t>(size), '\0');
  std::snprintf(text.data(), text.size() + 1, kUnknownBackendFormat, quoted.c_str(), known.c_str());
  return text;
}
}  // namespace

void PortDeviceRegistry::Register(std::string name, PortDeviceFactory factory) {
  // The prefix keeps its colon: "a:b" is stored with prefix "a:", a name without a colon with an
  // empty one.
  const std::size_t colon = name.find(':');
  std::string prefix = colon == std::string::npos ? std::string() : name.substr(0, colon + 1);
  std::lock_guard hold(mutex_);
  for (Backend& b : backends_) {
    if (b.name == name) {
      // Registering a name again swaps the factory in place, so the backend keeps its rank in the
      // match order.
      b.factory = std::move(factory);
      return;
    }
  }
  backends_.push_back({std::move(name), std::move(prefix), std::move(factory)});
}

std::vector<std::string> PortDeviceRegistry::Names() const {
  std::lock_guard hold(mutex_);
  std::vector<std::string> names;
  for (const Backend& b : backends_) names.push_back(b.name);
  return names;
}

std::unique_ptr<PortDevice> PortDeviceRegistry::Open(std::string_view choice) const {
  // The factory is copied out under the lock, and argument stays a view into the caller's choice
  // string. Names() locks mutex_ itself, so the error text also waits until the lock is released.
  PortDeviceFactory factory;
  std::string_view argument;
  {
    std::lock_guard hold(mutex_);
    for (const Backend& b : backends_) {
      // A bare prefix does not match: with prefix "a:", "a:x" passes "x" on, while "a:" is
      // unknown.
      if (b.prefix.empty() ? choice == b.name : choice.starts_with(b.prefix) && choice.size() > b.prefix.size()) {
        factory = b.factory;
        argument = b.prefix.empty() ? std::string_view() : choice.substr(b.prefix.size());
        break;
      }
    }
  }
  // Built outside the lock: a factory may read a scene or connect.
  if (!factory) throw BackendError(UnknownBackendText(choice, Names()));
  return factory(argument);
}

PortDeviceRegistry& PortDeviceBackends() {
  // Built on first use, so static initialisers in other files can register in whatever order they
  // run.
  static PortDeviceRegistry registry;
  return registry;
}

void RegisterPortDevice(std::string name, PortDeviceFactory factory) {
  PortDeviceBackends().Register(std::move(name), std::move(factory));
}

std::unique_ptr<PortDevice> OpenPortDevice(std::string_view choice) { return PortDeviceBackends().Open(choice); }

std::unique_ptr<PortDevice> OpenPortDevice() {
  const char* env = std::getenv("KPX_PORT_DEVICE");
  // An empty variable counts as unset.
  return OpenPortDevice(env != nullptr && *env != '\0' ? std::string_view(env) : kDefaultPortDevice);
}

}  // namespace kpx::hw
