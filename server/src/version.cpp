/*
 * Turns a product version text into numbers and formats the version lines for the version file,
 * the banner and the embedded controller.
 */
#include "kpx/server/version.h"

#include <cstdlib>
#include <string>

#include "kpx/server/protocol.h"

namespace kpx::server {
namespace {

constexpr int kVersionFields = 3;

bool IsSeparator(char c) { return c == ',' || c == ' ' || c == '\t'; }

}  // namespace

// "3, 2,15" gives 3, 2 and 15; "4,1" gives 4, 1 and 0, because an empty token converts to 0. A
// fourth field is ignored. A point does not separate fields, so "4.1" is one token and atoi stops
// at 4. The suffixes and build stamps are left at their defaults.
VersionInfo ParseProductVersion(std::string_view text) {
  int fields[kVersionFields] = {0, 0, 0};
  size_t pos = 0;
  for (int& field : fields) {
    while (pos < text.size() && IsSeparator(text[pos])) ++pos;
    size_t end = pos;
    while (end < text.size() && !IsSeparator(text[end])) ++end;
    const std::string token(text.substr(pos, end - pos));
    field = std::atoi(token.c_str());
    pos = end;
  }
  VersionInfo v;
  v.major = fields[0];
  v.minor = fields[1];
  v.build = fields[2];
  return v;
}

std::string VersionFileLine(const VersionInfo& v) {
  return FormatText(kVersionFileFormat, v.major, v.minor, v.build, v.suffix.c_str(),
                    v.secondSuffix.c_str());
}

std::string VersionText(const VersionInfo& v, const platform::LocalTime& t) {
  return FormatCapped(kMaxVersionText, kVersionTextFormat, v.major, v.minor, v.build,
                      v.suffix.c_str(), v.secondSuffix.c_str(), v.buildDate.c_str(),
                      v.buildTime.c_str(), t.year, t.month, t.day, t.hour, t.minute, t.second);
}

std::string EmbeddedVersionText(bool emulation, const hw::EcVersion& ec) {
  // In emulation the numbers in ec are not looked at.
  if (emulation) return kEmbeddedEmulationText;
  return FormatCapped(kMaxVersionText, kEmbeddedVersionFormat, ec.major, ec.minor);
}

}  // namespace kpx::server
