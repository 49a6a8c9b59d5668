// Group 9: the target scan and feature scan parameters.
#include "kpx/config/settings.h"
#include "kpx/log/log.h"
#include "settings_groups.h"
#include "settings_io.h"

namespace kpx::config::detail {
namespace {

// Fills settings.scan from the system section and logs some of the values as they are read. The
// settings object is not reset first: a missing key mostly leaves the field as the caller passed
// it in, so the defaults have to be in place before the call.
constexpr const char* kScanStepLine = "Scan Step Size is %d\n";
constexpr const char* kSearchBoxLine = "Search Box is %d\n";
constexpr const char* kScanReverseLine = "Scan Reverse is %d\n";
constexpr const char* kTruncLine = "TargetTrunc is %d\n";

// Sizes are taken only when positive.
void PositiveInt(SectionReader& in, const char* key, int& value) {
  // Reading into v first keeps value untouched when the text is 0, negative or no number at all,
  // which converts to 0.
  int v = 0;
  if (in.Int(key, v) && v > 0) value = v;
}

}  // namespace

int ReadScanGroup(std::string_view iniPath, Settings& settings) {
  ScanSettings& s = settings.scan;
  SectionReader in(iniPath, kSysSection);
  PositiveInt(in, "ScanStepSize", s.scanStepSize);
  log::Log(0, true, kScanStepLine, s.scanStepSize);
  in.Flag("FillInTargets", s.fillInTargets);
  in.Flag("FixedScanResolution", s.fixedScanResolution);
  // The resolution has no key here: without the fixed flag it returns to the default, with it the
  // value already held stays.
  if (!s.fixedScanResolution) s.scanResolution = kDefaultScanResolution;
  in.Int("SearchBox", s.searchBox);
  log::Log(0, true, kSearchBoxLine, s.searchBox);
  in.Flag("HiResSearch", s.hiResSearch);
  in.Flag("FastTargetScan", s.fastTargetScan);
  in.Int("MaxTargetSize", s.maxTargetSize);
  in.Int("MinTargetSize", s.minTargetSize);
  in.Int("ScanReverse", s.scanReverse);
  log::Log(0, true, kScanReverseLine, s.scanReverse);
  in.Int("Trunc", s.trunc);
  log::Log(0, true, kTruncLine, s.trunc);
  in.Real("PMT_MinCntlVoltage", s.pmtMinCntlVoltage);
  in.Real("PMT_MaxCntlVoltage", s.pmtMaxCntlVoltage);
  in.Real("PMT_HighGain", s.pmtHighGain);
  in.Real("PMT_MedGain", s.pmtMedGain);
  in.Real("PMT_LowGain", s.pmtLowGain);
  in.Real("PMT_KSlack", s.pmtKSlack);
  // The current scale follows the initial one only when the key gave a finite number; otherwise it
  // keeps its value through a reread.
  if (in.Real("PMT_InitialPDScale", s.pmtInitialPdScale)) s.currentPdScale = s.pmtInitialPdScale;
  in.Real("PMT_TargetScale", s.pmtTargetScale);
  in.Int("FeatureScanStep", s.featureScanStep);
  PositiveInt(in, "FeatureScanSize_x", s.featureScanSizeX);
  PositiveInt(in, "FeatureScanSize_y", s.featureScanSizeY);
  return kSettingsOk;
}

}  // namespace kpx::config::detail
