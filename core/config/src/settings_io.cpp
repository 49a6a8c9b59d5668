/*
 * Converts settings text to and from numbers and moves it through the platform's profile calls.
 * The typed reads all go through SectionReader::Text, which tells a missing key from a present
 * one. SectionWriter::String only queues an entry, so nothing reaches the file until Commit hands
 * the queue over.
 */
#include "settings_io.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "kpx/log/log.h"
#include "kpx/platform/ini.h"

namespace kpx::config::detail {

int ToInt(std::string_view text) {
  std::string s(text);
  errno = 0;
  long v = std::strtol(s.c_str(), nullptr, 10);
  // Where long is wider than int, 3000000000 fits v and is cut to INT_MAX here; the cast alone
  // would change the value.
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

double ToReal(std::string_view text) { return std::strtod(std::string(text).c_str(), nullptr); }

std::string FormatInt(int value) {
  char s[32];
  std::snprintf(s, sizeof s, kIntFormat, value);
  return s;
}

std::string FormatReal(double value) {
  // Room for the longest fixed-point text a long double can give.
  char text[5000];
  std::snprintf(text, sizeof text, kRealFormat, static_cast<long double>(value));
  return text;
}

std::optional<std::string> SectionReader::Text(std::string_view key) {
  std::string text = platform::ReadProfileString(section_, key, kMissing, path_, kValueBuffer);
  chars_ += text.size();
  // Empty text is still a value: Int then stores 0 and Flag false, while a missing key leaves both
  // alone.
  if (!text.empty() && text[0] == kMissing[0]) return std::nullopt;
  return text;
}

bool SectionReader::Int(std::string_view key, int& value) {
  auto text = Text(key);
  if (text) value = ToInt(*text);
  return text.has_value();
}

bool SectionReader::Real(std::string_view key, double& value) {
  auto text = Text(key);
  if (!text) return false;
  const double read = ToReal(*text);
  // Text without a leading number converts to 0, which is finite and gets stored.
  if (!std::isfinite(read)) {
    ++refused_;
    log::Log(0, true, kNotFiniteFormat, std::string(key).c_str(), section_.c_str(), path_.c_str(), text->c_str());
    return false;
  }
  value = read;
  return true;
}

bool SectionReader::Flag(std::string_view key, bool& value) {
  auto text = Text(key);
  if (text) value = ToInt(*text) == 1;
  return text.has_value();
}

bool SectionReader::String(std::string_view key, std::string& value) {
  auto text = Text(key);
  if (text) value = *text;
  return text.has_value();
}

void SectionWriter::String(std::string_view key, std::string_view value) {
  entries_.push_back({std::string(key), std::string(value)});
}

int SectionWriter::Commit() { return platform::WriteProfileStrings(section_, entries_, path_); }

}  // namespace kpx::config::detail
