// The program's version as the server reports it: the numbers taken from the
// product version the build stamps into the program, the build suffixes, the
// build date and time, and the texts formed from them once at start-up (the
// banner halves, the version file line) and reused by the heartbeat and the
// exit record.
#pragma once

#include <string>
#include <string_view>

#include "kpx/hw/controller.h"
#include "kpx/platform/clock.h"

namespace kpx::server {

inline constexpr size_t kMaxVersionText = 255;

// "-FR": the feature-recognition option is built into this server.
inline constexpr const char* kFeatureSuffix = "-FR";

inline constexpr const char* kVersionTextFormat =
    "Lumenar Laser Version %d.%d.%d%s%s\nBuilt on %s %s\nStarted on: %d/%02d/%02d at "
    "%02d:%02d:%02d\n";
inline constexpr const char* kEmbeddedVersionFormat = "Embedded Software Version %d.%d\n";
inline constexpr const char* kEmbeddedEmulationText = "Embedded Software Version: Emulation Mode\n";
inline constexpr const char* kVersionFileFormat = "%d.%d.%d%s%s\n";
inline constexpr const char* kBannerRule = "***********************************************\n";

struct VersionInfo {
  int major = 0;
  int minor = 0;
  int build = 0;
  std::string suffix = kFeatureSuffix;
  std::string secondSuffix;  // always empty in this system
  std::string buildDate;     // the compiler's date stamp, "Mmm dd yyyy"
  std::string buildTime;     // "hh:mm:ss"
};

// Reads major, minor and build from a product version text such as
// "3, 11, 1, 0": split at commas and blanks, first three fields as decimal
// integers; a missing or unreadable field counts as 0.
VersionInfo ParseProductVersion(std::string_view productVersion);

// "3.11.1-FR\n": the one line of laserVersion.txt.
std::string VersionFileLine(const VersionInfo& v);

// The first banner half's middle: version, build stamp and start time.
std::string VersionText(const VersionInfo& v, const platform::LocalTime& start);

// The second banner half's middle: the controller's version, or the
// emulation text.
std::string EmbeddedVersionText(bool emulation, const hw::EcVersion& ec);

}  // namespace kpx::server
