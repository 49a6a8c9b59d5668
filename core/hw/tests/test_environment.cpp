// The protocol's pauses (10 ms per step, seconds of waiting for a silent
// controller) shrink to a fiftieth when the tests run outside CTest too.
#include <gtest/gtest.h>

#include "kpx/platform/clock.h"

namespace {
class FastPauses : public ::testing::Environment {
 public:
  void SetUp() override {
    if (kpx::platform::TimeScale() >= 1.0) kpx::platform::SetTimeScale(0.02);
  }
};
const auto* const kFastPauses = ::testing::AddGlobalTestEnvironment(new FastPauses);
}  // namespace
