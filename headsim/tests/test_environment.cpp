// The protocol's pauses shrink to a fiftieth outside CTest too.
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
