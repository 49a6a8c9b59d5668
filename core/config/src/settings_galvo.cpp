// Group 5: galvo dynamics, the layer-sequencing delay and the adaptive-delay
// table.
#include <string>

#include "kpx/config/settings.h"
#include "kpx/log/log.h"
#include "settings_groups.h"
#include "settings_io.h"

namespace kpx::config {
namespace {

// %Lf expects a long double, so LogDynamics must cast each value before passing it.
constexpr const char* kTausLine = "Galvo Taus are On %Lf Text %Lf Off %Lf\n";
constexpr const char* kVMaxsLine = "Galvo VMaxs are On %.0Lf Text %.0Lf Off %.0Lf\n";
constexpr const char* kAccelsLine = "Galvo Accels are On %.0Lf Text %.0Lf Off %.0Lf\n";

// A configured ZON_Delay below the minimum is replaced, not clamped.
constexpr int kZonDelayMinimum = 10;
// A configured 9 therefore becomes 100, while 10 stays 10.
constexpr int kZonDelayReplacement = 100;

// Any other Adap value selects the first set.
constexpr int kAdapSecondSet = 2;

// Built-in delay sets, Delay1 ... Delay34 and then DelayMax.
using DelaySet = std::array<int, kDelayCount + 1>;
// The final number of a set is DelayMax, here 30. A set written with too few numbers would still
// compile, with zeros filling the end and DelayMax lost.
constexpr DelaySet kDelaysLargeHead = {75, 75, 75, 75, 75, 75, 75, 75, 75, 74, 73, 72,
                                       71, 70, 68, 67, 65, 64, 63, 62, 61, 60, 59, 57,
                                       55, 50, 45, 40, 35, 30, 25, 20, 10, 5,  30};
constexpr DelaySet kDelaysSmallHead = {30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30,
                                       30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30,
                                       30, 30, 30, 30, 30, 30, 30, 20, 15, 5,  30};
constexpr DelaySet kDelays2LargeHead = {127, 127, 127, 127, 127, 127, 127, 127, 127,
                                        127, 127, 127, 127, 127, 127, 127, 127, 127,
                                        125, 125, 125, 125, 125, 125, 125, 120, 120,
                                        120, 120, 100, 75,  30,  15,  1,   127};
constexpr DelaySet kDelays2SmallHead = {70, 70, 70, 70, 70, 70, 70, 70, 70, 70, 70, 70,
                                        70, 70, 70, 70, 70, 70, 62, 62, 62, 62, 62, 62,
                                        62, 60, 60, 60, 60, 50, 37, 15, 8,  1,  65};

// Corner angles of the classes, degrees: 5.625 steps up to entry 31.
constexpr double kAngleStep = 5.625;
// Halfway between entry 31 at 174.375 and 180.
constexpr double kAngle32 = 177.1875;
// Just over 180, so an angle of exactly 180 is still below this corner.
constexpr double kAngle33 = 180.0001;
constexpr double kAngle34 = 360.0;

// The motorised focus trait stands for the large head. A type outside the traits table counts as
// KPX1 and so as large.
bool IsLargeHead(SystemType type) { return TraitsOf(type).motorisedFocus; }

// The built-in dynamics of each system type; the IR values and MaxProjPts
// are the same for all.
void SetDefaultDynamics(GalvoSettings& g, SystemType type) {
  // Resets the whole struct, including Adap, ConnectText and ZON_Delay, so this must run before
  // any key is read into it.
  g = GalvoSettings{};  // KPX1 and KPX10
  if (type == SystemType::KPX2) {
    g.tauOn = g.tauText = g.tauOff = 3e-05;
    g.vMaxOn = 170, g.vMaxOnText = 300, g.vMaxOff = 300;
    g.accMaxOn = 200000, g.accMaxOnText = 1000000, g.accMaxOff = 1000000;
  } else if (type == SystemType::KPX4 || type == SystemType::KPX5) {
    g.tauOn = g.tauText = g.tauOff = 3e-05;
    g.vMaxOn = 100, g.vMaxOnText = 200, g.vMaxOff = 200;
    g.accMaxOn = 150000, g.accMaxOnText = 500000, g.accMaxOff = 500000;
  }
}

// No result is checked, so an override section with some keys absent is accepted.
void ReadDynamics(detail::SectionReader& in, GalvoSettings& g) {
  in.Real("TauOn", g.tauOn);
  in.Real("TauText", g.tauText);
  in.Real("TauOff", g.tauOff);
  in.Real("VMaxOn", g.vMaxOn);
  in.Real("VMaxOnText", g.vMaxOnText);
  in.Real("VMaxOff", g.vMaxOff);
  in.Real("AccMaxOn", g.accMaxOn);
  in.Real("AccMaxOnText", g.accMaxOnText);
  in.Real("AccMaxOff", g.accMaxOff);
  in.Real("VMaxIR", g.vMaxIR);
  in.Real("VOptIR", g.vOptIR);
  in.Real("MaterialThresholdIR", g.materialThresholdIR);
  in.Int("MaxProjPts", g.maxProjPts);
}

void LogDynamics(const GalvoSettings& g) {
  using L = long double;
  log::Log(0, true, kTausLine, L(g.tauOn), L(g.tauText), L(g.tauOff));
  log::Log(0, true, kVMaxsLine, L(g.vMaxOn), L(g.vMaxOnText), L(g.vMaxOff));
  log::Log(0, true, kAccelsLine, L(g.accMaxOn), L(g.accMaxOnText), L(g.accMaxOff));
}

// The file's delays replace the built-in set only when all 34 are present.
void ReadDelays(detail::SectionReader& in, DelayTable& table) {
  // Collected apart from the table so that an incomplete list cannot leave file delays mixed with
  // built-in ones.
  std::array<int, kDelayCount> delays{};
  bool complete = true;
  // The read stands before && complete so that the remaining keys are still read after one has
  // failed; i = 0 reads Delay1.
  for (int i = 0; i < kDelayCount; ++i)
    complete = in.Int("Delay" + std::to_string(i + 1), delays[i]) && complete;
  if (!complete) return;
  // Angles and delayMax are not taken from the file, so the table must already hold a built-in
  // set.
  for (int i = 0; i < kDelayCount; ++i) table.entries[i].delay = delays[i];
}

}  // namespace

// Picks one of four sets by Adap and head size. Adap 2 with KPX4, a small head, gives a first
// delay of 70 and a delayMax of 65.
DelayTable DefaultDelayTable(int adap, SystemType type) {
  const bool large = IsLargeHead(type);
  const DelaySet& set = adap == kAdapSecondSet ? (large ? kDelays2LargeHead : kDelays2SmallHead)
                                               : (large ? kDelaysLargeHead : kDelaysSmallHead);
  DelayTable t;
  for (int i = 0; i < kDelayCount; ++i) {
    t.entries[i].delay = set[i];
    // Runs from 5.625 to 174.375 over the first 31 entries. The last three get 180, 185.625 and
    // 191.25 here, and the fixed corners below must overwrite them.
    t.entries[i].angle = kAngleStep * (i + 1);
  }
  t.entries[31].angle = kAngle32;
  t.entries[32].angle = kAngle33;
  t.entries[33].angle = kAngle34;
  t.delayMax = set[kDelayCount];
  return t;
}

namespace detail {

// settings.systemType must be set beforehand, since it selects both the dynamics and the delays.
// Missing keys are not an error: the group returns kSettingsOk whatever the file gives.
int ReadGalvoGroup(std::string_view iniPath, Settings& settings) {
  GalvoSettings& g = settings.galvo;
  SetDefaultDynamics(g, settings.systemType);
  SectionReader in(iniPath, kSysSection);
  in.Int("Adap", g.adap);
  in.Int("ConnectText", g.connectText);
  in.Int("OverRide", g.overRide);
  // The minimum is applied when the key was read; otherwise the default stands unchecked.
  if (in.Int("ZON_Delay", g.zonDelay) && g.zonDelay < kZonDelayMinimum)
    g.zonDelay = kZonDelayReplacement;
  // With OverRide at 0 the dynamics keys in the file are ignored and the built-in values for the
  // type stay.
  if (g.overRide != 0) ReadDynamics(in, g);
  // The flag lives in settings, so reading the group again into the same object does not repeat
  // the log lines.
  if (!settings.galvoDynamicsLogged) {
    LogDynamics(g);
    settings.galvoDynamicsLogged = true;
  }
  // Needs Adap from the read above, and must come before ReadDelays, which replaces delays inside
  // this table.
  settings.delays = DefaultDelayTable(g.adap, settings.systemType);
  ReadDelays(in, settings.delays);
  return kSettingsOk;
}

}  // namespace detail
}  // namespace kpx::config
