// One run of the initialisation, in its fixed order. Steps that belong to
// modules built later are one call each into ServerState::later.

#include <cstdio>
#include <exception>
#include <string>

#include "kpx/config/linearity_files.h"
#include "kpx/hw/focus_motor.h"
#include "kpx/hw/port_device_registry.h"
#include "kpx/log/log.h"
#include "kpx/paths/path_table.h"
#include "kpx/platform/clock.h"
#include "kpx/platform/fs.h"
#include "kpx/server/command_table.h"
#include "kpx/server/display_ops.h"
#include "kpx/server/startup.h"
#include "kpx/server/transport.h"

namespace kpx::server {
namespace {

constexpr int kFocusGroup = 4;

// Entries 1-4, the backups directory, then entries 5-7.
struct StartupDirectory {
  uint16_t entry;
  const char* path;  // set: a directory outside the path table
};
constexpr StartupDirectory kStartupDirectories[] = {
    {paths::kBaseDir, nullptr},           {paths::kDataDir, nullptr},
    {paths::kDebugDir, nullptr},          {paths::kDiagDir, nullptr},
    {0, kBackupsDir},                     {paths::kProjectionDataDir, nullptr},
    {paths::kSysDataDir, nullptr},        {paths::kTargetDataDir, nullptr},
};

void LogBannerLine(const std::string& text) { log::Log(0, false, "%s", text.c_str()); }

}  // namespace

void Lifecycle::CreateStartupDirectories() {
  for (const StartupDirectory& d : kStartupDirectories) {
    const std::string dir = d.path != nullptr ? d.path : paths::GetFilePath(d.entry);
    const bool existed = platform::IsDirectory(dir);
    if (platform::CreateDirectories(dir) && !existed) {
      log::Log(0, true, kDirectoryCreatedFormat, dir.c_str());
    }
  }
}

void Lifecycle::PrintBannerLines(const std::string& first, const std::string& second) {
  log::SetEchoOverride(true);
  LogBannerLine(first);
  LogBannerLine(second);
  log::SetEchoOverride(false);
  context_.statusText = kStatusWaiting;
}

bool Lifecycle::OpenPorts() {
  const config::Settings& s = state_.settings;
  if (!state_.head) {
    hw::HeadOptions options;
    options.emulation = s.emulationMode;
    options.pmt = {s.scan.pmtMinCntlVoltage, s.scan.pmtMaxCntlVoltage, s.scan.pmtHighGain,
                   s.scan.pmtMedGain,        s.scan.pmtLowGain,        s.scan.pmtKSlack,
                   s.scan.pmtInitialPdScale, s.scan.pmtTargetScale};
    try {
      state_.head = std::make_unique<hw::Head>(hw::OpenPortDevice(), options);
    } catch (const std::exception& e) {
      log::Log(0, false, kPortBackendFailedFormat, e.what());
      return false;
    }
  }
  state_.controller().SetEmulation(s.emulationMode);
  return state_.ports().InitPorts() == 0;
}

// A silent controller makes the initialisation fail, so that the retry runs
// and a second silence ends the start; emulation runs without a controller.
bool Lifecycle::ProbeController() {
  hw::Controller& controller = state_.controller();
  const int responding = controller.CheckEcResponding();
  if (responding != 0 && !state_.settings.emulationMode) return false;
  controller.AcknowledgeEcPowerUp();
  platform::SleepMs(kPowerUpAckGapMs);
  controller.AcknowledgeEcPowerUp();
  return true;
}

void Lifecycle::ResetHardware() {
  state_.controller().WriteEcData(0);
  SetLaser(state_, false);
  StopDisplay(state_);
  ClearEmbeddedProjectionList(state_);
  ParkGalvos(state_);
  if (state_.later.recordPointerPosition) {
    state_.later.recordPointerPosition({hw::kGalvoCentre, hw::kGalvoCentre});
  }
}

// Moves per millisecond over 2000 moves to the centre; the projection timing
// and the target display scale their move counts by it.
void Lifecycle::MeasureGalvoRate() {
  hw::Ports& ports = state_.ports();
  const uint64_t start = platform::TickCountUs();
  for (int i = 0; i < kGalvoRateMoves; ++i) ports.MoveGalvos(hw::kGalvoCentre, hw::kGalvoCentre);
  const uint64_t elapsedUs = platform::TickCountUs() - start;
  state_.galvoRate = kGalvoRateMoves * 1000.0 / static_cast<double>(elapsedUs == 0 ? 1 : elapsedUs);
}

void Lifecycle::InitialiseImageAnalysis() {
  log::Log(0, false, "%s", kImageAnalysisText);
  const LaterWork& later = state_.later;
  if (later.initialiseImageRuntime && !later.initialiseImageRuntime()) {
    std::fputs(kImageRuntimeFailedText, stderr);
  }
  if (later.initialiseImageLibrary && !later.initialiseImageLibrary()) {
    std::fputs(kImageLibraryFailedText, stderr);
  }
}

bool Lifecycle::Initialise() {
  state_.display.Set(kDisplayStarting);
  state_.display.Set(kDisplayStarting);
  if (state_.head) state_.ports().ClearPosition();
  context_.ResetRecords();
  CreateStartupDirectories();
  state_.hostName = platform::HostName();
  RunLater(state_.later.resetAlignmentIdentity);
  RunLater(state_.later.resetProjectionCreation);
  CleanUpTransportFiles();
  context_.commandDir = CommandDirectory();
  state_.startTime = platform::GetLocalTime();
  state_.versionText = VersionText(state_.version, state_.startTime);
  PrintBannerLines(kBannerRule, state_.versionText);

  config::Settings& s = state_.settings;
  config::LoadStartupSettings(s, {state_.later.readProjectorVectorFile});
  RunLater(state_.later.installAlignment);
  context_.ApplyCommandLogSettings(s.commandLog);
  state_.zoomOn = s.zoomOn;
  if (config::LoadLinearityTables(state_.linearity, s.emulationMode) != 0) {
    config::ExitForMissingLinearityFile();
  }
  const bool portsOpen = OpenPorts();
  RunLater(state_.later.resetAlignmentComputations);
  if (!portsOpen) return false;

  context_.statusText = kStatusInitializing;
  context_.commandCounter = 0;
  context_.owner.clear();
  context_.trace = {};
  RunLater(state_.later.allocateSolverWorkAreas);
  if (!ProbeController()) return false;
  ResetHardware();

  config::ReadSettingsGroup(kFocusGroup, paths::GetFilePath(paths::kProjectorIni), s);
  hw::FocusMotor(state_.head->focus(), s).CheckFocusAtStartup();
  PhotodetectorIdle(state_);
  MeasureGalvoRate();
  RunLater(state_.later.measureGalvoLag);
  InitialiseImageAnalysis();
  consoleRegistered_ = true;
  state_.display.Set(kDisplayIdle);
  log::Log(0, false, "%s", state_.ports().IsGenericDriver() ? kDriverGpdDevText : kDriverKpxdioText);
  const hw::EcVersion ec = state_.controller().ReadEcVersion();
  state_.embeddedVersionText = EmbeddedVersionText(s.emulationMode, ec);
  PrintBannerLines(state_.embeddedVersionText, kBannerRule);
  context_.perf.PerfReset(kPerfRows, kCommandCount);
  return true;
}

}  // namespace kpx::server
