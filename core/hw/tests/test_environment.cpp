// The protocol's pauses (10 ms per step, seconds of waiting for a silent
// controller) shrink to a fiftieth when the tests run outside CTest too, and
// the log lines of the start-up probe land in a data root of the tests' own,
// removed when they end.
#include <gtest/gtest.h>

#include <optional>

#include "kpx/platform/clock.h"
#include "kpx/testsupport/scoped_data_root.h"

namespace {
class TestEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (kpx::platform::TimeScale() >= 1.0) kpx::platform::SetTimeScale(0.02);
    root_.emplace();
  }
  void TearDown() override { root_.reset(); }

 private:
  std::optional<kpx::testsupport::ScopedDataRoot> root_;
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new TestEnvironment);
}  // namespace
