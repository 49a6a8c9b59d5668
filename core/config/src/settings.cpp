#include "kpx/config/settings.h"

#include "kpx/paths/path_table.h"
#include "settings_groups.h"
#include "settings_io.h"

namespace kpx::config {
namespace {

template <typename S>
auto AlignmentRecord(int group, S& s) -> decltype(&s.finalAlignment) {
  switch (group) {
    case 1: return &s.initialAlignment;
    case 2: return &s.finalAlignment;
    case 3: return &s.factoryCalibration;
    default: return nullptr;
  }
}

bool IsAlignmentGroup(int group) { return group >= 1 && group <= 3; }

}  // namespace

int ReadSettingsGroup(int group, std::string_view iniPath, Settings& settings) {
  if (AlignmentSection* record = AlignmentRecord(group, settings))
    return detail::ReadAlignmentGroup(group, iniPath, *record, settings);
  switch (group) {
    case 4: return detail::ReadFocusGroup(iniPath, settings);
    case 5: return detail::ReadGalvoGroup(iniPath, settings);
    case 6: return detail::ReadOrientationGroup(iniPath, settings);
    case 7: return detail::ReadJobGroup(iniPath, settings);
    case 8: return detail::ReadLogGroup(iniPath, settings);
    case 9: return detail::ReadScanGroup(iniPath, settings);
    case 10: return detail::ReadSystemTypeGroup(iniPath, settings);
    case 11: return detail::ReadEmulationGroup(iniPath, settings);
    default: return kSettingsFailed;
  }
}

int ReadSettingsGroup(int group, std::string_view iniPath, AlignmentSection& record,
                      Settings& settings) {
  if (!IsAlignmentGroup(group)) return kSettingsFailed;
  return detail::ReadAlignmentGroup(group, iniPath, record, settings);
}

int WriteSettingsGroup(int group, std::string_view iniPath, const Settings& settings) {
  if (IsAlignmentGroup(group))
    return detail::WriteAlignmentGroup(group, iniPath, *AlignmentRecord(group, settings),
                                       settings);
  switch (group) {
    case 4: return detail::WriteFocusGroup(iniPath, settings);
    case 7: return detail::WriteJobGroup(iniPath, settings);
    default: return kSettingsFailed;
  }
}

int WriteSettingsGroup(int group, std::string_view iniPath, const AlignmentSection& record,
                       const Settings& settings) {
  if (!IsAlignmentGroup(group)) return kSettingsFailed;
  return detail::WriteAlignmentGroup(group, iniPath, record, settings);
}

int WriteScanStepSize(const Settings& settings) {
  detail::SectionWriter out(paths::GetFilePath(paths::kKpxSysIni), detail::kSysSection);
  return out.Int("ScanStepSize", settings.scan.scanStepSize) ? kSettingsOk : kSettingsFailed;
}

int LoadStartupSettings(Settings& settings, const StartupHooks& hooks) {
  const std::string& sysIni = paths::GetFilePath(paths::kKpxSysIni);
  const std::string& projectorIni = paths::GetFilePath(paths::kProjectorIni);
  ReadSettingsGroup(11, sysIni, settings);
  ReadSettingsGroup(8, sysIni, settings);
  ReadSettingsGroup(3, paths::GetFilePath(paths::kFactoryCalibration), settings);
  // The system type must be known before group 5 picks its defaults.
  for (int group : {10, 5, 9, 6}) ReadSettingsGroup(group, sysIni, settings);
  const int status = ReadSettingsGroup(2, projectorIni, settings);
  // Rebuild a missing working alignment from the projector vector file. When
  // that file cannot be read either, nothing is written back: a section of
  // zeros would hide the missing alignment at the next start.
  if (status == kSectionIncomplete && hooks.readProjectorVectorFile &&
      hooks.readProjectorVectorFile(settings.finalAlignment) == 0)
    WriteSettingsGroup(2, projectorIni, settings);
  ReadSettingsGroup(7, projectorIni, settings);
  return status;
}

}  // namespace kpx::config
