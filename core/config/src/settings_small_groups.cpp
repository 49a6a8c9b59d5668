// Groups 4, 6, 7, 10 and 11: the focus motor, the start orientation, the job
// settings, the system type and the emulation flag.
#include <cmath>
#include <numbers>
#include <string>

#include "kpx/config/settings.h"
#include "kpx/log/log.h"
#include "settings_groups.h"
#include "settings_io.h"

namespace kpx::config::detail {
namespace {

// Reads five small groups and writes two of them back. Each reader opens its section, puts
// defaults where keys are missing and returns kSettingsOk whatever it found; the writers queue
// their keys and judge success by the count Commit returns. A writer shares section and key names
// with its reader, so a key has to be renamed in both.
constexpr const char* kFocusSection = "ProjectorSettings";
constexpr const char* kJobSection = "JobDetails";

constexpr const char* kInitialAlignmentLine =
    "\nInitial Alignment using Omega %Lf Phi %Lf Kappa %Lf\n";
// The tolerance is a real; it is shown as one rather than truncated.
constexpr const char* kExtTolLine = "Extended Tolerance is %Lg\n";
constexpr const char* kSystemTypeLine = "System Type is %s\n";
constexpr const char* kDefaultSystemTypeLine = "Default: System Type is %s\n";

constexpr double kDefaultExtTol = 0.25;
constexpr int kDefaultInitialDelay = 5;
constexpr int kDefaultSlowMotionSpeed = 1500;
constexpr int kDefaultZoomRatio = 50;

// Of the writes of a group, at least this many must succeed.
constexpr int kMinFocusWrites = 2;
// WriteJobGroup queues three keys, so this demands all of them; it has to grow with any key added
// there.
constexpr int kMinJobWrites = 3;

constexpr double kRadiansPerDegree = std::numbers::pi / 180.0;

}  // namespace

int ReadFocusGroup(std::string_view iniPath, Settings& settings) {
  FocusMotorSettings& f = settings.focus;
  SectionReader in(iniPath, kFocusSection);
  // Int leaves its target alone when the key is missing, so -1 is set explicitly and no earlier
  // position lingers.
  if (!in.Int("FocusMotorPos", f.position)) f.position = -1;
  if (!in.Int("FocusMotorSteps", f.steps)) f.steps = -1;
  in.Flag("FocusMotorValid", f.valid);
  return kSettingsOk;
}

int WriteFocusGroup(std::string_view iniPath, const Settings& settings) {
  const FocusMotorSettings& f = settings.focus;
  SectionWriter out(iniPath, kFocusSection);
  out.Int("FocusMotorPos", f.position);
  out.Int("FocusMotorSteps", f.steps);
  out.Int("FocusMotorValid", f.valid ? 1 : 0);
  return out.Commit() >= kMinFocusWrites ? kSettingsOk : kSettingsFailed;
}

int ReadOrientationGroup(std::string_view iniPath, Settings& settings) {
  InitialOrientation& o = settings.orientation;
  SectionReader in(iniPath, kSysSection);
  double omega = 0, phi = 0, kappa = 0, extTol = 0;
  int initialDelay = 0;
  in.Real("Omega", omega);
  in.Real("Phi", phi);
  in.Real("Kappa", kappa);
  in.Real("ExtTol", extTol);
  in.Int("InitialDelay", initialDelay);
  // The file holds degrees and the settings hold radians: 90 becomes about 1.5708. The log line
  // below therefore shows radians.
  o.omega = omega * kRadiansPerDegree;
  o.phi = phi * kRadiansPerDegree;
  o.kappa = kappa * kRadiansPerDegree;
  if (o.omega != 0 || o.phi != 0 || o.kappa != 0)
    log::Log(0, true, kInitialAlignmentLine, static_cast<long double>(o.omega),
             static_cast<long double>(o.phi), static_cast<long double>(o.kappa));
  if (extTol != 0) log::Log(0, true, kExtTolLine, static_cast<long double>(extTol));
  // Zero counts as not given, so ExtTol=0 in the file also yields 0.25, and InitialDelay=0 yields
  // 5.
  o.extTol = extTol != 0 ? extTol : kDefaultExtTol;
  o.initialDelay = initialDelay != 0 ? initialDelay : kDefaultInitialDelay;
  return kSettingsOk;
}

int ReadJobGroup(std::string_view iniPath, Settings& settings) {
  JobSettings& j = settings.job;
  SectionReader in(iniPath, kJobSection);
  // uom starts at its default of 1; speed and zoom start at 0, which is replaced below, so a 0 in
  // the file gives 1500 and 50 too.
  int speed = 0, zoom = 0, uom = 1;
  in.Int("SlowMotionSpeed", speed);
  in.Int("ZoomRatio", zoom);
  in.Int("Uom", uom);
  j.slowMotionSpeed = speed != 0 ? speed : kDefaultSlowMotionSpeed;
  j.zoomRatio = zoom != 0 ? zoom : kDefaultZoomRatio;
  // Derived after the default is applied and never read from the file, so both switches always
  // agree with the ratio stored.
  j.zoomAlways = j.zoomRatio == kZoomAlways;
  settings.layerSequencingSwitch = j.zoomAlways;
  settings.uom = uom;
  return kSettingsOk;
}

int WriteJobGroup(std::string_view iniPath, const Settings& settings) {
  SectionWriter out(iniPath, kJobSection);
  out.Int("SlowMotionSpeed", settings.job.slowMotionSpeed);
  out.Int("ZoomRatio", settings.job.zoomRatio);
  out.Int("Uom", settings.uom);
  return out.Commit() >= kMinJobWrites ? kSettingsOk : kSettingsFailed;
}

int ReadSystemTypeGroup(std::string_view iniPath, Settings& settings) {
  SectionReader in(iniPath, kSysSection);
  auto text = in.Text("SystemType");
  // Set before the lookup, so a missing key and a name that equals no entry of kSystemTraits both
  // end as KPX1.
  settings.systemType = SystemType::KPX1;
  if (!text) {
    log::Log(0, true, kDefaultSystemTypeLine, SystemTypeName(SystemType::KPX1));
    return kSettingsOk;
  }
  for (const SystemTraits& t : kSystemTraits) {
    if (*text == t.name) settings.systemType = t.type;
  }
  log::Log(0, true, kSystemTypeLine, SystemTypeName(settings.systemType));
  return kSettingsOk;
}

int ReadEmulationGroup(std::string_view iniPath, Settings& settings) {
  SectionReader in(iniPath, kSysSection);
  // Reset first because Flag changes nothing when the key is missing; an earlier true would
  // otherwise survive.
  settings.emulationMode = false;
  in.Flag("EmulationMode", settings.emulationMode);
  return kSettingsOk;
}

}  // namespace kpx::config::detail
