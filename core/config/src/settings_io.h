// Key-by-key access to one section of a settings file, with the "&"
// convention for a missing key and the conversions of the settings text
// (atoi-like integers, atof-like reals, flags true only for exactly 1).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kpx::config::detail {

inline constexpr const char* kMissing = "&";
inline constexpr std::size_t kValueBuffer = 4096;

inline constexpr const char* kIntFormat = "%d";
inline constexpr const char* kRealFormat = "%.12Lf";

inline constexpr const char* kSysSection = "KPX_SYS_PARM";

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

  // Sets value only when the key is present.
  bool Int(std::string_view key, int& value);
  bool Real(std::string_view key, double& value);
  bool Flag(std::string_view key, bool& value);
  bool String(std::string_view key, std::string& value);

  std::size_t charsRead() const { return chars_; }

 private:
  std::string path_;
  std::string section_;
  std::size_t chars_ = 0;
};

class SectionWriter {
 public:
  SectionWriter(std::string_view iniPath, std::string_view section)
      : path_(iniPath), section_(section) {}

  bool String(std::string_view key, std::string_view value);
  bool Int(std::string_view key, int value) { return String(key, FormatInt(value)); }
  bool Real(std::string_view key, double value) { return String(key, FormatReal(value)); }

  int succeeded() const { return succeeded_; }

 private:
  std::string path_;
  std::string section_;
  int succeeded_ = 0;
};

}  // namespace kpx::config::detail
