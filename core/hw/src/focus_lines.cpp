/*
 * Sets and reads the focus motor's lines one bit at a time; the direction must be set before
 * stepping, since StepFocus only pulses.
 */
#include "kpx/hw/focus_lines.h"

#include "kpx/platform/clock.h"

namespace kpx::hw {
namespace {
constexpr uint32_t kStepHalfPeriodMs = 5;
}

void FocusLines::SetFocusDirection(bool forward) {
  forward_ = forward;
  ports_.SetPortBit(kPortFocusCtl, kBitFocusDirection, forward);
}

// The enable bit is low for the whole pulse, 5 ms high and 5 ms low, so a step takes at least 10
// ms at normal time scale.
void FocusLines::StepFocus() {
  ports_.SetPortBit(kPortFocusCtl, kBitFocusEnable, false);
  ports_.SetPortBit(kPortFocusCtl, kBitFocusStep, true);
  platform::SleepMs(kStepHalfPeriodMs);
  ports_.SetPortBit(kPortFocusCtl, kBitFocusStep, false);
  platform::SleepMs(kStepHalfPeriodMs);
  ports_.SetPortBit(kPortFocusCtl, kBitFocusEnable, true);
}

bool FocusLines::ReadFocusLimit(bool forward) {
  return ports_.ReadPortBit(kPortLaserCtl, forward ? kBitLimitForward : kBitLimitBackward);
}

}  // namespace kpx::hw
