// The head's photodetector: a photodiode behind a gain DAC and a PMT with an
// enable line, a control-voltage DAC and a crowbar. Levels are 14-bit
// (0 ... 16383, saturating) with seeded noise; while the crowbar is engaged
// with the PMT selected, the driver reports the overload code 0xFFFF.
#pragma once

#include <cstdint>
#include <random>

#include "kpx/headsim/scene.h"

namespace kpx::headsim {

inline constexpr uint16_t kOverloadLevel = 0xFFFF;

class Detector {
 public:
  explicit Detector(const DetectorTruth& truth);

  void LoadPmtDac(uint16_t word) { pmtWord_ = word; }
  void LoadPhotodiodeDac(uint16_t word) { pdWord_ = word; }
  void SetPmtEnabled(bool on) { pmtEnabled_ = on; }
  void ResetCrowbar() { crowbar_ = false; }
  void TripCrowbar() { crowbar_ = true; }
  bool CrowbarEngaged() const { return crowbar_; }
  bool PmtEnabled() const { return pmtEnabled_; }

  double PmtVoltage() const;       // from the DAC word: 12-bit code / 4095
  double PmtGain() const;          // the tube's gain at that voltage
  double PhotodiodeScale() const;  // 4095 / 12-bit code

  // One sample of returned power (relative units, ambient not included).
  uint16_t Sample(double power);

 private:
  DetectorTruth truth_;
  std::mt19937_64 rng_;
  std::normal_distribution<double> normal_{0.0, 1.0};
  uint16_t pmtWord_ = 0xFFFF;      // 0 V
  uint16_t pdWord_ = 0xFF5C;       // scale 25 at power-up (4095 / 163)
  bool pmtEnabled_ = false;
  bool crowbar_ = false;
};

}  // namespace kpx::headsim
