/*
 * Routes reads and writes of settings groups to the section functions in detail, and runs the
 * start-up sequence over them. The three alignment groups share one reader and one writer and
 * differ in the record used, which is either a member of Settings or one the caller passes. Groups
 * are read into one Settings object, so a later group can depend on values from an earlier one.
 */
#include "kpx/config/settings.h"

#include "kpx/paths/path_table.h"
#include "settings_groups.h"
#include "settings_io.h"

namespace kpx::config {
namespace {

using G = SettingsGroup;

// A template so that a const Settings yields a pointer to a const record for writing, and a
// mutable one a pointer for reading. Other groups give null, which sends ReadSettingsGroup on to
// its switch.
template <typename S>
auto AlignmentRecord(G group, S& s) -> decltype(&s.finalAlignment) {
  switch (group) {
    case G::kInitialAlignment: return &s.initialAlignment;
    case G::kFinalAlignment: return &s.finalAlignment;
    case G::kFactoryCalibration: return &s.factoryCalibration;
    default: return nullptr;
  }
}

// Must accept the same groups as AlignmentRecord, because WriteSettingsGroup dereferences that
// pointer after this test alone.
bool IsAlignmentGroup(G group) {
  return group == G::kInitialAlignment || group == G::kFinalAlignment ||
         group == G::kFactoryCalibration;
}

// The section writers and readers number the alignment groups.
int Number(G group) { return static_cast<int>(group); }

}  // namespace

int ReadSettingsGroup(G group, std::string_view iniPath, Settings& settings) {
  if (AlignmentSection* record = AlignmentRecord(group, settings))
    return detail::ReadAlignmentGroup(Number(group), iniPath, *record, settings);
  switch (group) {
    case G::kFocus: return detail::ReadFocusGroup(iniPath, settings);
    case G::kGalvo: return detail::ReadGalvoGroup(iniPath, settings);
    case G::kOrientation: return detail::ReadOrientationGroup(iniPath, settings);
    case G::kJob: return detail::ReadJobGroup(iniPath, settings);
    case G::kCommandLog: return detail::ReadLogGroup(iniPath, settings);
    case G::kScan: return detail::ReadScanGroup(iniPath, settings);
    case G::kSystemType: return detail::ReadSystemTypeGroup(iniPath, settings);
    case G::kEmulation: return detail::ReadEmulationGroup(iniPath, settings);
    default: return kSettingsFailed;
  }
}

// The values go to the caller's record, but settings is not untouched: reading the initial or
// final alignment also updates currentAlignId unless a value was refused.
int ReadSettingsGroup(G group, std::string_view iniPath, AlignmentSection& record,
                      Settings& settings) {
  if (!IsAlignmentGroup(group)) return kSettingsFailed;
  return detail::ReadAlignmentGroup(Number(group), iniPath, record, settings);
}

// Empty text means no problem was found, so a group without an alignment section must return some
// text.
std::string VectorSectionProblem(G group, std::string_view iniPath) {
  if (!IsAlignmentGroup(group)) return "no alignment section";
  return detail::VectorSectionProblem(Number(group), iniPath);
}

int WriteSettingsGroup(G group, std::string_view iniPath, const Settings& settings) {
  if (IsAlignmentGroup(group))
    return detail::WriteAlignmentGroup(Number(group), iniPath, *AlignmentRecord(group, settings),
                                       settings);
  switch (group) {
    case G::kFocus: return detail::WriteFocusGroup(iniPath, settings);
    case G::kJob: return detail::WriteJobGroup(iniPath, settings);
    default: return kSettingsFailed;
  }
}

// Settings supplies just the unit of measure here, which decides whether FY and FZ are divided by
// 25.4.
int WriteSettingsGroup(G group, std::string_view iniPath, const AlignmentSection& record,
                       const Settings& settings) {
  if (!IsAlignmentGroup(group)) return kSettingsFailed;
  return detail::WriteAlignmentGroup(Number(group), iniPath, record, settings);
}

// One key is queued, so a commit result of 1 is the success case.
int WriteScanStepSize(const Settings& settings) {
  detail::SectionWriter out(paths::GetFilePath(paths::kKpxSysIni), detail::kSysSection);
  out.Int("ScanStepSize", settings.scan.scanStepSize);
  return out.Commit() == 1 ? kSettingsOk : kSettingsFailed;
}

// Returns the status of the final alignment as first read, so a section rebuilt from the vector
// file still reports kSectionIncomplete. The results of the other groups are not passed on.
int LoadStartupSettings(Settings& settings, const StartupHooks& hooks) {
  const std::string& sysIni = paths::GetFilePath(paths::kKpxSysIni);
  const std::string& projectorIni = paths::GetFilePath(paths::kProjectorIni);
  ReadSettingsGroup(G::kEmulation, sysIni, settings);
  ReadSettingsGroup(G::kCommandLog, sysIni, settings);
  ReadSettingsGroup(G::kFactoryCalibration, paths::GetFilePath(paths::kFactoryCalibration), settings);
  // The system type must be known before group 5 picks its defaults.
  for (G group : {G::kSystemType, G::kGalvo, G::kScan, G::kOrientation}) ReadSettingsGroup(group, sysIni, settings);
  // Read after the factory calibration, which does not set currentAlignId, so the final
  // alignment's id is the one left in place.
  const int status = ReadSettingsGroup(G::kFinalAlignment, projectorIni, settings);
  // Rebuild a missing working alignment from the projector vector file. When
  // that file cannot be read either, nothing is written back: a section of
  // zeros would hide the missing alignment at the next start.
  if (status == kSectionIncomplete && hooks.readProjectorVectorFile &&
      hooks.readProjectorVectorFile(settings.finalAlignment) == 0)
    WriteSettingsGroup(G::kFinalAlignment, projectorIni, settings);
  ReadSettingsGroup(G::kJob, projectorIni, settings);
  return status;
}

}  // namespace kpx::config
