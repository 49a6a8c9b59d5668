// The values the Diagnostics pages compute from their fields, apart from the
// window so that the tests check them directly.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kpx::diagnostics {

// A decimal integer field: optional sign and digits with blanks around;
// nullopt for anything else (empty, letters, too large for a long).
std::optional<long> ParseDecimal(std::string_view text);
// The same, held to lo ... hi; nullopt when not a number or outside.
std::optional<long> ParseInRange(std::string_view text, long lo, long hi);

// Photodiode Gain: n (0 taken as 1, above 4096 as 4096) and the DAC value
// (4095 for 1, else 4096 / n). nullopt when the field is not an unsigned number.
struct PhotodiodeGain {
  unsigned n = 1;
  uint16_t dac = 4095;
};
std::optional<PhotodiodeGain> PhotodiodeGainOf(std::string_view field);

// PMT Voltage: the writer remembers the voltage set before, so that the
// high-voltage question is asked only when the voltage crosses 0.9.
inline constexpr double kPmtAskAbove = 0.9;
inline constexpr uint16_t kPmtDacLimit = 3890;
struct PmtSetting {
  double volts = 0.0;
  uint16_t dac = 0;
  bool asked = false;
  std::string shown;  // "%#.2f"
};
class PmtVoltageWriter {
 public:
  // confirm asks the operator; false keeps 0 V. An unreadable field is 0.
  PmtSetting Write(std::string_view field, const std::function<bool()>& confirm);
  double Previous() const { return previous_; }

 private:
  double previous_ = 0.0;
};

// An ADC reading of the Calibration page: (value & 0x3FFF) x 5 / 16384 as "%#.4f V".
std::string AdcVoltsText(uint16_t value);
// "0x%04x"
std::string HexText(uint16_t value);

// Laser Position: a step doubled by X Sp / Y Sp, held below this so that the
// field stays meaningful (a step of the whole field moves to an edge).
inline constexpr long kStepLimit = 65536;
long DoubledStep(long step);

}  // namespace kpx::diagnostics
