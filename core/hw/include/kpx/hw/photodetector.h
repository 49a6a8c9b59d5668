// The photodetector channels: loading the PMT control-voltage and photodiode
// gain DACs, switching the PMT, watching and resetting its crowbar, the PMT
// gain model, and judging an exposure from a set of samples.
//
// Everything here acts only with the analog photodetector option; without it
// the operations return at once and the crowbar reads as not engaged.
// The automatic exposure needs the feature raster and lives with the scans.
//
// Threads: each operation holds the head (a Ports::Session) for its whole
// sequence, the crowbar pauses included, so a DAC load is never split by a
// galvo move or a controller data word and the exit path's idle setting
// waits for a gain change in progress.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>

#include "kpx/hw/ports.h"

namespace kpx::hw {

// The PMT keys of the scan settings.
struct PmtSettings {
  double minCntlVoltage = 0.22;
  double maxCntlVoltage = 0.9;
  double highGain = 100000.0;
  double medGain = 10000.0;
  double lowGain = 1000.0;
  double kSlack = 0.8;
  double initialPdScale = 10.0;
  double targetScale = 25.0;
};

enum ExposureCode { kExposureGood = 0, kExposureDark = 1, kExposureSaturated = 2 };

struct Exposure {
  int code = kExposureDark;
  double factor = 0.0;  // set when good: target x full scale / peak
};

class Photodetector {
 public:
  Photodetector(Ports& ports, const PmtSettings& settings);

  bool IsCrowbarEngaged();
  void SetPmtControlVoltage(double voltage);
  double SetPhotodiodeGain(double scale);  // the scale set, clamped to 1 ... 80
  void SetPmtEnable(bool on);
  void SetPmtGain(double gain);
  static Exposure EvaluateExposure(std::span<const uint16_t> samples, double target);

  // gain = e^(6.9 ln(10 v) - 1.313) and its inverse.
  static double PmtGainOfVoltage(double voltage);
  static double PmtVoltageOfGain(double gain);
  // The data words the two DACs take.
  static uint16_t PmtVoltageWord(double voltage);
  static uint16_t PhotodiodeGainWord(double scale);

  double ControlVoltage() const { return voltage_; }
  double Gain() const { return gain_; }
  double PhotodiodeScale() const { return scale_; }
  const PmtSettings& Settings() const { return settings_; }

 private:
  void LoadDac(uint8_t select, uint16_t word);
  bool Active() const { return ports_.HasAnalogPhotodetector(); }

  Ports& ports_;
  PmtSettings settings_;
  std::atomic<double> voltage_{0.0};
  std::atomic<double> gain_{0.0};
  std::atomic<double> scale_{0.0};
};

}  // namespace kpx::hw
