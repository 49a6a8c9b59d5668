#include "kpx/scan/galvo_lag.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "kpx/hw/port_map.h"
#include "kpx/platform/clock.h"

namespace kpx::scan {

int GalvoLagFromTiming(uint64_t elapsedUs, int samples) {
  const double perSample = static_cast<double>(std::max<uint64_t>(elapsedUs, 1)) / std::max(samples, 1);
  return static_cast<int>(std::ceil(kGalvoResponseUs / perSample));
}

int MeasureGalvoLag(hw::Ports& ports) {
  // Microseconds rather than milliseconds: a fast head samples 2000 times
  // within a few milliseconds, where a millisecond clock would be coarse.
  //
  // The lag that matters is the one at the head's own pace: that is where
  // the walks' backtracks need their full length. One request per sample
  // would time this process's turns on a busy machine as well (another
  // process that holds the core doubles the time, halves the count, and
  // every backtrack then gives up short of the edge), so the analog reads go
  // as one driver batch, paced by the head alone. The digital test has no
  // batch and is timed a sample at a time.
  const uint64_t start = platform::TickCountUs();
  if (ports.HasAnalogPhotodetector()) {
    const std::vector<hw::GalvoPoint> centre(kLagSamples, hw::GalvoPoint{hw::kGalvoCentre, hw::kGalvoCentre});
    std::vector<uint16_t> levels(kLagSamples);
    ports.MoveAndReadLine(centre, levels);
  } else {
    for (int i = 0; i < kLagSamples; ++i) ports.MoveAndTestTarget(hw::kGalvoCentre, hw::kGalvoCentre);
  }
  return GalvoLagFromTiming(platform::TickCountUs() - start);
}

}  // namespace kpx::scan
