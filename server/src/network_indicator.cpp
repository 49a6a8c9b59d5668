#include "kpx/server/network_indicator.h"

#include "kpx/hw/port_map.h"
#include "kpx/platform/clock.h"
#include "kpx/platform/system.h"

namespace kpx::server {

NetworkIndicator::NetworkIndicator(hw::Ports& ports, NetworkIndicatorOptions options)
    : ports_(ports), options_(std::move(options)) {
  if (!options_.isNetworkAlive) options_.isNetworkAlive = platform::IsNetworkAlive;
  if (!options_.sleep) options_.sleep = platform::SleepMs;
}

NetworkIndicator::~NetworkIndicator() {
  Stop();
  if (thread_.joinable()) thread_.join();
}

void NetworkIndicator::Start() {
  run_ = true;
  thread_ = std::thread([this] { Run(); });
}

void NetworkIndicator::Sleep(uint32_t ms) const { options_.sleep(ms); }

void NetworkIndicator::Run() {
  Blink();
  Hold();
}

// Three blinks and a long pause per cycle; the network is asked after every
// step but the first two. The run flag also ends the wait, so that a server
// that exits before its network came up leaves no thread behind.
void NetworkIndicator::Blink() {
  for (int step = 0; run_; ++step) {
    if (step % (kBlinksPerCycle + 1) < kBlinksPerCycle) {
      ports_.SetPortBit(hw::kPortLaserCtl, hw::kBitStatusLamp, true);
      Sleep(kBlinkMs);
      ports_.SetPortBit(hw::kPortLaserCtl, hw::kBitStatusLamp, false);
      Sleep(kBlinkMs);
    } else {
      Sleep(kBlinkPauseMs);
    }
    if (step >= kStepsBeforeFirstQuery && options_.isNetworkAlive()) return;
  }
}

void NetworkIndicator::Hold() {
  ports_.SetPortBit(hw::kPortLaserCtl, hw::kBitStatusLamp, true);
  while (run_) {
    Sleep(kHoldCheckMs);
    if (!run_) break;
    if (!ports_.ReadPortBit(hw::kPortLaserCtl, hw::kBitStatusLamp)) {
      ports_.SetPortBit(hw::kPortLaserCtl, hw::kBitStatusLamp, true);
    }
  }
}

bool HasNetworkIndicator(config::SystemType type) {
  return config::TraitsOf(type).networkIndicator;
}

}  // namespace kpx::server
