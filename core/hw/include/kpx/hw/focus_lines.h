// The focus motor's lines: direction, one step pulse, and the two limit
// switches. Calibration, moves and auto focus build on these.
//
// Threads: each line change is one atomic Ports operation. A step pulse is
// not held as a whole: only the stepper reads these lines, and holding the
// head through the 10 ms pulse would stall the galvos on every step.
#pragma once

#include <atomic>

#include "kpx/hw/ports.h"

namespace kpx::hw {

class FocusLines {
 public:
  explicit FocusLines(Ports& ports) : ports_(ports) {}

  void SetFocusDirection(bool forward);
  // Enable, step pulse of 5 ms high and 5 ms low, disable: about 10 ms.
  void StepFocus();
  bool ReadFocusLimit(bool forward);
  bool Forward() const { return forward_; }

 private:
  Ports& ports_;
  std::atomic<bool> forward_{false};
};

}  // namespace kpx::hw
