// The protocol's pauses (10 ms per step, seconds of waiting for a silent
// controller) shrink to a fiftieth when the tests run outside CTest too, and
// the log lines of the start-up probe land in a folder of the test's own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "kpx/platform/clock.h"

namespace {
class TestEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (kpx::platform::TimeScale() >= 1.0) kpx::platform::SetTimeScale(0.02);
    std::string root = "/tmp/kpx-hw-tests-XXXXXX";
    if (::mkdtemp(root.data()) == nullptr) return;
    ::setenv("KPX_ROOT", root.c_str(), 1);
    std::filesystem::create_directories(root + "/c/DEZOD/Data");
  }
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new TestEnvironment);
}  // namespace
