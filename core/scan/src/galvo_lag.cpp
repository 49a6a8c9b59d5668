#include "kpx/scan/galvo_lag.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "kpx/hw/port_map.h"
#include "kpx/platform/clock.h"

namespace kpx::scan {

namespace {

constexpr int kSingleRequests = 200;

// The head's own pace: kLagSamples level reads in one driver batch.
uint64_t TimeOneBatch(hw::Ports& ports) {
  const std::vector<hw::GalvoPoint> centre(kLagSamples, hw::GalvoPoint{hw::kGalvoCentre, hw::kGalvoCentre});
  std::vector<uint16_t> levels(kLagSamples);
  const uint64_t start = platform::TickCountUs();
  ports.MoveAndReadLine(centre, levels);
  return platform::TickCountUs() - start;
}

// A request's own round trip at its quickest.
uint64_t TimeQuickestRequest(hw::Ports& ports) {
  uint64_t quickest = UINT64_MAX;
  for (int i = 0; i < kSingleRequests; ++i) {
    const uint64_t start = platform::TickCountUs();
    ports.MoveAndReadPhotodetector(hw::kGalvoCentre, hw::kGalvoCentre);
    quickest = std::min(quickest, platform::TickCountUs() - start);
  }
  return quickest;
}

}  // namespace

int GalvoLagFromTiming(uint64_t elapsedUs, int samples) {
  const double perSample = static_cast<double>(std::max<uint64_t>(elapsedUs, 1)) / std::max(samples, 1);
  return static_cast<int>(std::ceil(kGalvoResponseUs / perSample));
}

int MeasureGalvoLag(hw::Ports& ports) {
  // Microseconds rather than milliseconds: a fast head samples 2000 times
  // within a few milliseconds, where a millisecond clock would be coarse.
  if (!ports.HasAnalogPhotodetector()) {
    // The digital test has no batch: timed a sample at a time.
    const uint64_t start = platform::TickCountUs();
    for (int i = 0; i < kLagSamples; ++i) ports.MoveAndTestTarget(hw::kGalvoCentre, hw::kGalvoCentre);
    return GalvoLagFromTiming(platform::TickCountUs() - start);
  }
  // The lag that matters is the one at the scans' full pace: that is where
  // the walks' backtracks need their full length. Two things bound that
  // pace, the head's sampling and a request's round trip, and the slower
  // counts. Timing 2000 requests end to end, as one pass, would time this
  // process's turns on a busy machine as well (another process that holds
  // the core doubles the time, halves the count, and every backtrack then
  // gives up short of the edge). So the head's pace is timed on one driver
  // batch, which the head alone paces, and the round trip at its quickest.
  const int atTheHeadsPace = GalvoLagFromTiming(TimeOneBatch(ports));
  const int atTheRoundTrip = GalvoLagFromTiming(TimeQuickestRequest(ports), 1);
  return std::min(atTheHeadsPace, atTheRoundTrip);
}

}  // namespace kpx::scan
