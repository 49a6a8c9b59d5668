// The galvo lag: how many photodetector samples pass while the galvos
// respond to a move (650 us). The scans count samples instead of sleeping to
// let the mirrors settle, so the count must match the head's sampling speed;
// it is timed once at start-up on 2000 samples at the field centre.
#pragma once

#include <cstdint>

#include "kpx/hw/ports.h"

namespace kpx::scan {

inline constexpr int kLagSamples = 2000;
inline constexpr double kGalvoResponseUs = 650.0;

// ceil(650 / (elapsed / samples)); an elapsed time too short for the clock
// counts as one microsecond.
int GalvoLagFromTiming(uint64_t elapsedUs, int samples = kLagSamples);

// Times samples at the centre. With the analog photodetector: kLagSamples
// level reads in one driver batch (the head's pace, which the head alone sets)
// and single reads (a request's round trip, at its quickest); the slower of
// the two gives the count. Without it: kLagSamples hit tests one at a time.
int MeasureGalvoLag(hw::Ports& ports);

}  // namespace kpx::scan
