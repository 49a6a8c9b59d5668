// The network indicator of system types KPX4 and KPX5: the status lamp (port
// 4, bit 3) blinks three times and pauses, a 2.25 s rhythm, until the PC's
// network is up, then stays on; a thread keeps it on, setting it again when
// it reads clear, until the server exits.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

#include "kpx/config/system_type.h"
#include "kpx/hw/ports.h"

namespace kpx::server {

inline constexpr uint32_t kBlinkMs = 250;
inline constexpr uint32_t kBlinkPauseMs = 750;
inline constexpr uint32_t kHoldCheckMs = 1000;
inline constexpr int kBlinksPerCycle = 3;
inline constexpr int kStepsBeforeFirstQuery = 2;

struct NetworkIndicatorOptions {
  std::function<bool()> isNetworkAlive;  // empty: the platform's query
  std::function<void(uint32_t ms)> sleep;  // empty: platform::SleepMs
};

class NetworkIndicator {
 public:
  NetworkIndicator(hw::Ports& ports, NetworkIndicatorOptions options = {});
  // Clears the run flag and waits for the thread.
  ~NetworkIndicator();
  NetworkIndicator(const NetworkIndicator&) = delete;
  NetworkIndicator& operator=(const NetworkIndicator&) = delete;

  void Start();
  // The run flag: cleared by the exit path, ends the thread.
  void Stop() { run_ = false; }
  bool Running() const { return run_; }


 private:
  // The thread's work: blink until the network is up, then hold the lamp on
  // while the run flag is set.
  void Run();
  void Blink();
  void Hold();
  void Sleep(uint32_t ms) const;

  hw::Ports& ports_;
  NetworkIndicatorOptions options_;
  std::atomic<bool> run_{false};
  std::thread thread_;
};

// The system types that have the lamp.
bool HasNetworkIndicator(config::SystemType type);

}  // namespace kpx::server
