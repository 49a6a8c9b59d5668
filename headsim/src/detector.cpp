/*
 * Turns returned optical power into the level the head reports. Inverted DAC words set the
 * photomultiplier's gain or the photodiode's scale; Sample adds ambient light, applies the
 * detector in use, then adds noise and limits the result to the level range.
 */
#include "kpx/headsim/detector.h"

#include <algorithm>
#include <cmath>

#include "kpx/hw/port_map.h"

namespace kpx::headsim {
namespace {
constexpr double kDacCodes = 4095.0;
constexpr uint16_t kDacMask = 0x0FFF;  // the DACs take the low 12 bits
// The tube: gain = (10 v)^6.9 e^-1.313.
constexpr double kTubeExponent = 6.9;
constexpr double kTubeOffset = 1.313;
}  // namespace

Detector::Detector(const DetectorTruth& truth) : truth_(truth), rng_(truth.seed) {}

// The word counts down: 0 gives 1.0 and 0x0FFF gives 0.
double Detector::PmtVoltage() const { return ((~pmtWord_) & kDacMask) / kDacCodes; }

double Detector::PmtGain() const {
  const double v = PmtVoltage();
  return v > 0 ? std::pow(10.0 * v, kTubeExponent) * std::exp(-kTubeOffset) : 0.0;
}

// Code 0 scales like code 1, by 4095, which keeps the division from meeting zero.
double Detector::PhotodiodeScale() const {
  const int code = (~pdWord_) & kDacMask;
  return code > 0 ? kDacCodes / code : kDacCodes;
}

uint16_t Detector::Sample(double power) {
  power += truth_.ambient;
  double level;
  if (pmtEnabled_) {
    if (crowbar_) return kOverloadLevel;
    level = power * PmtGain() * truth_.pmtSensitivity;
    // The trip latches: Sample never clears crowbar_, so later tube readings are overloads even on
    // a dark spot.
    if (level >= truth_.crowbarTripLevel) {
      crowbar_ = true;
      return kOverloadLevel;
    }
  } else {
    level = power * PhotodiodeScale() * truth_.photodiodeSensitivity;
  }
  level += normal_(rng_) * (truth_.noiseLevels + truth_.noiseFraction * level);
  return static_cast<uint16_t>(std::lround(std::clamp(level, 0.0, double{hw::kLevelFullScale})));
}

}  // namespace kpx::headsim
