// A paced head's samples cost the PC the detector's period, however it asks
// for them. Only the lower bound is checked: timing can be late, never early.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "kpx/testsupport/head_rig.h"

namespace kpx::headsim {
namespace {
using Clock = std::chrono::steady_clock;
using testsupport::HeadRig;

constexpr double kPeriodUs = 400;
constexpr int kSamples = 25;

struct SamplingPath {
  const char* name;
  DriverName driver;
  bool analog;  // the photodetector option of the program
  std::function<void(hw::Ports&, int n)> sample;
};

class SamplePacingTest : public ::testing::TestWithParam<SamplingPath> {};

TEST_P(SamplePacingTest, EachSampleTakesAtLeastThePeriod) {
  const SamplingPath& path = GetParam();
  HeadRig rig([&](Scene& s) {
    s.detector.samplePeriodUs = kPeriodUs;
    s.driver = path.driver;
  }, hw::HeadOptions{path.analog, false, {}});
  ASSERT_TRUE(rig.ports().IsOpen());
  const Clock::time_point start = Clock::now();
  path.sample(rig.ports(), kSamples + 1);  // the first waits for none before it
  const auto took = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
  EXPECT_GE(took, kSamples * kPeriodUs);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, SamplePacingTest,
    ::testing::Values(
        SamplingPath{"read_photodetector", DriverName::kKpxdio, true,
                     [](hw::Ports& p, int n) {
                       for (int i = 0; i < n; ++i) p.ReadPhotodetectorLevel();
                     }},
        SamplingPath{"move_and_read", DriverName::kKpxdio, true,
                     [](hw::Ports& p, int n) {
                       for (int i = 0; i < n; ++i) p.MoveAndReadPhotodetector(static_cast<uint16_t>(30000 + i), 32768);
                     }},
        SamplingPath{"batch", DriverName::kKpxdio, true,
                     [](hw::Ports& p, int n) {
                       std::vector<hw::GalvoPoint> line;
                       for (int i = 0; i < n; ++i) line.push_back({static_cast<uint16_t>(30000 + i), 32768});
                       std::vector<uint16_t> levels(line.size());
                       p.MoveAndReadLine(line, levels);
                     }},
        SamplingPath{"hit_bit_under_kpxdio", DriverName::kKpxdio, false,
                     [](hw::Ports& p, int n) {
                       for (int i = 0; i < n; ++i) p.MoveAndTestTarget(static_cast<uint16_t>(30000 + i), 32768);
                     }},
        SamplingPath{"hit_bit_under_gpddev", DriverName::kGpdDev, true,
                     [](hw::Ports& p, int n) {
                       for (int i = 0; i < n; ++i) p.MoveAndTestTarget(static_cast<uint16_t>(30000 + i), 32768);
                     }}),
    [](const auto& info) { return std::string(info.param.name); });

// The galvos settle in a pause the driver asks for, not in the time the head
// spends sampling: with a period longer than the settling time the lag must
// still hold along a ramp.
TEST(SamplePacingTest, SamplesLongerThanTheSettlingTimeLeaveTheGalvosLagging) {
  HeadRig rig([](Scene& s) {
    s.galvo.lagSamples = 3;
    s.galvo.settleMs = 1;
    s.detector.samplePeriodUs = 5000;
  });
  rig.MoveAndSettle(30000, 32768);
  for (int i = 1; i <= 16; ++i) rig.ports().MoveAndReadPhotodetector(static_cast<uint16_t>(30000 + 10 * i), 32768);
  // Within a step of the 3 samples' lag it reaches on a long ramp.
  EXPECT_NEAR(rig.sim->GalvoActual().x, 30000 + 10 * 16 - 3 * 10, 1);
}

}  // namespace
}  // namespace kpx::headsim
