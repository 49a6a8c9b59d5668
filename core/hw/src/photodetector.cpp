/*
 * Controls the PMT voltage and photodiode gain through the analog DACs and judges exposure from
 * sampled levels. Gains are converted to voltages and then to inverted DAC words, which LoadDac
 * writes. The setters do nothing when Active() is false; otherwise they hold a Session, and the
 * nested calls take it again.
 */
#include "kpx/hw/photodetector.h"

#include <algorithm>
#include <cmath>

#include "kpx/platform/clock.h"

namespace kpx::hw {
namespace {
constexpr double kDacFullScale = 4095.0;
constexpr double kMinPdScale = 1.0;
constexpr double kMaxPdScale = 80.0;
constexpr double kGainExponent = 6.9;
constexpr double kGainOffset = 1.313;
constexpr double kDarkPeak = 327.66;  // 2 % of full scale
constexpr uint32_t kCrowbarPauseMs = 200;
}  // namespace

// The initial scale is only remembered here; the DAC is first loaded by SetPhotodiodeGain.
Photodetector::Photodetector(Ports& ports, const PmtSettings& settings)
    : ports_(ports), settings_(settings), scale_(settings.initialPdScale) {}

// A power law, with PmtVoltageOfGain as its inverse: 0.1 V makes the logarithm 0 and the gain
// exp(-1.313), about 0.27.
double Photodetector::PmtGainOfVoltage(double voltage) {
  return std::exp(kGainExponent * std::log(10.0 * voltage) - kGainOffset);
}

double Photodetector::PmtVoltageOfGain(double gain) {
  return 0.1 * std::exp((std::log(gain) + kGainOffset) / kGainExponent);
}

// The code is truncated, then complemented: 0 V gives 0xFFFF, 1 V gives 4095 and so 0xF000.
uint16_t Photodetector::PmtVoltageWord(double voltage) {
  return static_cast<uint16_t>(~static_cast<uint32_t>(static_cast<int64_t>(voltage * kDacFullScale)));
}

uint16_t Photodetector::PhotodiodeGainWord(double scale) {
  return static_cast<uint16_t>(~static_cast<uint32_t>(static_cast<int64_t>(kDacFullScale / scale)));
}

// The data word, the select and the load strobe share ports with the galvo
// moves and the controller's data word: one hold for all eight writes.
void Photodetector::LoadDac(uint8_t select, uint16_t word) {
  Ports::Session hold(ports_);
  ports_.WritePortByte(kPortDataLsb, static_cast<uint8_t>(word & 0xFF));
  ports_.WritePortByte(kPortDataMsb, static_cast<uint8_t>(word >> 8));
  ports_.WritePortByte(kPortAnalogSel, select);
  // Setting and clearing bit 5 makes the load pulse. Whole bytes are written, so the controller
  // strobe on this port drops too.
  ports_.WritePortByte(kPortGalvoCtl, kGalvoCtlSelect);
  ports_.WritePortByte(kPortGalvoCtl, 0);
  ports_.WritePortByte(kPortAnalogSel, 0);
  ports_.WritePortByte(kPortDataLsb, 0);
  ports_.WritePortByte(kPortDataMsb, 0);
}

bool Photodetector::IsCrowbarEngaged() {
  if (!Active()) return false;
  return ports_.ReadPortBit(kPortMirrorCtl, kBitCrowbarEngaged);
}

void Photodetector::SetPmtControlVoltage(double voltage) {
  if (!Active()) return;
  Ports::Session hold(ports_);
  // Read before the new voltage is loaded, since it decides whether a reset pulse follows. The
  // lock is held for 200 ms, or 400 ms with a reset.
  const bool engaged = IsCrowbarEngaged();
  LoadDac(kAnalogSelPmtVoltage, PmtVoltageWord(voltage));
  if (engaged) {
    platform::SleepMs(kCrowbarPauseMs);
    ports_.WritePortByte(kPortMirrorCtl, kCrowbarResetPulse);
    ports_.WritePortByte(kPortMirrorCtl, 0);
  }
  platform::SleepMs(kCrowbarPauseMs);
}

double Photodetector::SetPhotodiodeGain(double scale) {
  if (!Active()) return scale;
  Ports::Session hold(ports_);
  scale = std::clamp(scale, kMinPdScale, kMaxPdScale);
  LoadDac(kAnalogSelPhotodiodeGain, PhotodiodeGainWord(scale));
  scale_ = scale;
  return scale;
}

void Photodetector::SetPmtEnable(bool on) {
  if (!Active()) return;
  Ports::Session hold(ports_);
  const bool current = ports_.ReadPortBit(kPortAnalogCtl, kBitPmtEnable);
  // An unchanged state is skipped unless the crowbar is engaged.
  if (current == on && !IsCrowbarEngaged()) return;
  // The voltage is brought down to its minimum before the enable bit is cleared.
  if (!on) {
    SetPmtControlVoltage(settings_.minCntlVoltage);
    voltage_ = settings_.minCntlVoltage;
    gain_ = PmtGainOfVoltage(voltage_);
  }
  ports_.SetPortBit(kPortAnalogCtl, kBitPmtEnable, on);
}

void Photodetector::SetPmtGain(double gain) {
  if (!Active()) return;
  Ports::Session hold(ports_);
  double voltage = 0.0;
  double effective = 0.0;
  // A gain of zero or less gives 0 V, below the minimum clamp. Otherwise the recorded gain is
  // recomputed from the clamped voltage, so it can differ from the request.
  if (gain > 0.0) {
    voltage = std::clamp(PmtVoltageOfGain(gain), settings_.minCntlVoltage, settings_.maxCntlVoltage);
    effective = PmtGainOfVoltage(voltage);
  }
  SetPmtControlVoltage(voltage);
  voltage_ = voltage;
  gain_ = effective;
}

Exposure Photodetector::EvaluateExposure(std::span<const uint16_t> samples, double target) {
  uint16_t peak = 0;
  for (uint16_t level : samples) {
    if (level >= kLevelFullScale) {
      peak = kLevelFullScale;
      break;
    }
    peak = std::max(peak, level);
  }
  if (peak == kLevelFullScale) return {kExposureSaturated, 0.0};
  // The factor that would bring the peak to target: with target 0.5 and peak 5461 it is 0.5 *
  // 16383 / 5461 = 1.5. A peak of 327 is still dark, 328 is good, and no samples count as dark.
  if (peak > kDarkPeak) return {kExposureGood, target * kLevelFullScale / peak};
  return {kExposureDark, 0.0};
}

}  // namespace kpx::hw
