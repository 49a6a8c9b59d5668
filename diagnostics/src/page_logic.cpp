/*
 * Turns the text of the operator's fields into checked numbers and DAC codes, and readings into
 * display text, without touching hardware. The integer parsers and the photodiode gain refuse bad
 * text with nullopt, while the PMT writer takes it as 0 volts. That writer alone keeps state, the
 * last voltage, to know when to ask for confirmation.
 */
#include "kpx/diagnostics/page_logic.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace kpx::diagnostics {
namespace {
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}
}  // namespace

std::optional<long> ParseDecimal(std::string_view text) {
  text = Trim(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  long value = 0;
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || p != end) return std::nullopt;
  return value;
}

std::optional<long> ParseInRange(std::string_view text, long lo, long hi) {
  const std::optional<long> v = ParseDecimal(text);
  if (!v || *v < lo || *v > hi) return std::nullopt;
  return v;
}

// The DAC code is 4096 / n in whole numbers: 3 gives 1365, and 5000 is clamped to 4096 and gives
// 1. A gain of 1 uses 4095, since 4096 does not fit in 12 bits.
std::optional<PhotodiodeGain> PhotodiodeGainOf(std::string_view field) {
  const std::string_view t = Trim(field);
  if (t.empty() || t.front() == '-') return std::nullopt;
  std::optional<long> v = ParseDecimal(t);
  // A number too long for a long is far above 4096 all the same.
  if (!v) {
    if (t.find_first_not_of("+0123456789") != std::string_view::npos) return std::nullopt;
    v = 4096;
  }
  PhotodiodeGain g;
  g.n = static_cast<unsigned>(std::clamp<long>(*v, 1, 4096));
  g.dac = static_cast<uint16_t>(g.n == 1 ? 4095 : 4096 / g.n);
  return g;
}

PmtSetting PmtVoltageWriter::Write(std::string_view field, const std::function<bool()>& confirm) {
  const std::string text(Trim(field));
  char* end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  if (text.empty() || end == text.c_str() || *end != '\0' || !std::isfinite(v) || v < 0) v = 0;
  v = std::min(v, 1.0);
  PmtSetting s;
  // Asks only when the voltage crosses the threshold upward, not while it stays above.
  if (v > kPmtAskAbove && previous_ <= kPmtAskAbove) {
    s.asked = true;
    // A missing confirm function counts as a refusal.
    if (!confirm || !confirm()) v = 0;
  }
  s.volts = v;
  s.dac = static_cast<uint16_t>(std::min<long>(static_cast<long>(v * 4095), kPmtDacLimit));
  char shown[32];
  std::snprintf(shown, sizeof shown, "%#.2f", v);
  s.shown = shown;
  // A refused voltage is kept as 0, so the next high value asks again.
  previous_ = v;
  return s;
}

// The low 14 bits span 5 V: 0x3FFF shows as "4.9997 V".
std::string AdcVoltsText(uint16_t value) {
  char text[32];
  std::snprintf(text, sizeof text, "%#.4f V", (value & 0x3FFF) * 5.0 / 16384);
  return text;
}

std::string HexText(uint16_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%04x", value);
  return text;
}

long DoubledStep(long step) { return std::min(step * 2, kStepLimit); }

}  // namespace kpx::diagnostics
