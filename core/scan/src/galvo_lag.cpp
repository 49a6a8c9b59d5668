#include "kpx/scan/galvo_lag.h"

#include <algorithm>
#include <cmath>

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
  const bool analog = ports.HasAnalogPhotodetector();
  const uint64_t start = platform::TickCountUs();
  for (int i = 0; i < kLagSamples; ++i) {
    if (analog)
      ports.MoveAndReadPhotodetector(hw::kGalvoCentre, hw::kGalvoCentre);
    else
      ports.MoveAndTestTarget(hw::kGalvoCentre, hw::kGalvoCentre);
  }
  return GalvoLagFromTiming(platform::TickCountUs() - start);
}

}  // namespace kpx::scan
