// Key-by-key access to one section of a settings file, with the "&"
// convention for a missing key and the conversions of the settings text
// (atoi-like integers, atof-like reals, flags true only for exactly 1).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kpx/platform/ini.h"

namespace kpx::config::detail {

inline constexpr const char* kMissing = "&";
inline constexpr std::size_t kValueBuffer = 4096;

inline constexpr const char* kIntFormat = "%d";
inline constexpr const char* kRealFormat = "%.12Lf";

inline constexpr const char* kSysSection = "KPX_SYS_PARM";
inline constexpr const char* kNotFiniteFormat = "%s in section %s of %s is not a finite number: \"%.40s\"\n";

// Leading decimal digits (with sign) as an int, 0 when there are none;
// values beyond the int range are clamped.
int ToInt(std::string_view text);
double ToReal(std::string_view text);

std::string FormatInt(int value);
std::string FormatReal(double value);

class SectionReader {
 public:
  SectionReader(std::string_view iniPath, std::string_view section)
      : path_(iniPath), section_(section) {}

  // The key's text, or nothing when missing. Every call adds the number of
  // characters the profile read returned to charsRead().
  std::optional<std::string> Text(std::string_view key);

  // Sets value only when the key is present. A real whose text converts to
  // no finite number (nan, inf, a number too large for a double) is no
  // value: Real logs the key and the file, counts it in refused() and
  // leaves value as it was, so the key's default or the section's fallback
  // applies as for a missing key.
  bool Int(std::string_view key, int& value);
  bool Real(std::string_view key, double& value);
  bool Flag(std::string_view key, bool& value);
  bool String(std::string_view key, std::string& value);

  std::size_t charsRead() const { return chars_; }
  int refused() const { return refused_; }

 private:
  std::string path_;
  std::string section_;
  std::size_t chars_ = 0;
  int refused_ = 0;
};

// Collects the keys of a group and writes them in one replacement of the
// file (platform::WriteProfileStrings): a group is stored whole or not at
// all, never half new and half old.
class SectionWriter {
 public:
  SectionWriter(std::string_view iniPath, std::string_view section)
      : path_(iniPath), section_(section) {}

  void String(std::string_view key, std::string_view value);
  void Int(std::string_view key, int value) { String(key, FormatInt(value)); }
  void Real(std::string_view key, double value) { String(key, FormatReal(value)); }

  // Writes the keys collected; how many were written (0 when the file could
  // not be written).
  int Commit();

 private:
  std::string path_;
  std::string section_;
  std::vector<platform::ProfileEntry> entries_;
};

}  // namespace kpx::config::detail
