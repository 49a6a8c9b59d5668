// One run of the initialisation, in its fixed order. The steps that belong
// to modules run over every module at their place in the order.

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
#include "kpx/scan/galvo_lag.h"
#include "kpx/server/protocol.h"
#include "kpx/server/display_ops.h"
#include "kpx/server/startup.h"
#include "kpx/server/transport.h"

namespace kpx::server {
namespace {

// Entries 1-4, the backups directory, then entries 5-7.
struct StartupDirectory {
  // Index into the path table, used only while path is null. The backups row carries 0 here
  // because its path is set.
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
    // Asked before the creation, so that only a directory that was really new is logged and an
    // ordinary restart adds no lines.
    const bool existed = platform::IsDirectory(dir);
    if (platform::CreateDirectories(dir) && !existed) {
      log::Log(0, true, kDirectoryCreatedFormat, dir.c_str());
    }
  }
}

void Lifecycle::PrintBannerLines(const std::string& first, const std::string& second) {
  // The echo override covers just the two banner lines and is taken back straight after. The
  // status returns to waiting each time; Initialise sets it to initializing after the first
  // banner.
  log::SetEchoOverride(true);
  LogBannerLine(first);
  LogBannerLine(second);
  log::SetEchoOverride(false);
  context_.statusText = kStatusWaiting;
}

bool Lifecycle::OpenPorts() {
  const config::Settings& s = state_.settings;
  // A head that was handed in, or made by a failed first attempt, is kept; the retry then only
  // initialises its ports again.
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
      // A port device that cannot be opened becomes a failed attempt and not an exception that
      // leaves the start-up, so the retry still gets its turn.
      return false;
    }
  }
  state_.controller().SetEmulation(s.emulationMode);
  // InitPorts reports success as 0. The driver's reason is logged only when it has one to give.
  if (state_.ports().InitPorts() == 0) return true;
  const std::string why = state_.ports().DriverFailure();
  if (!why.empty()) log::Log(0, false, kPortBackendFailedFormat, why.c_str());
  return false;
}

// A silent controller makes the initialisation fail, so that the retry runs
// and a second silence ends the start; emulation runs without a controller.
bool Lifecycle::ProbeController() {
  hw::Controller& controller = state_.controller();
  // Here 0 means that the controller answers. A value of 1 ends the attempt unless emulation is
  // on, in which case the acknowledgements below are still sent.
  const int responding = controller.CheckEcResponding();
  if (responding != 0 && !state_.settings.emulationMode) return false;
  controller.AcknowledgeEcPowerUp();
  platform::SleepMs(kPowerUpAckGapMs);
  controller.AcknowledgeEcPowerUp();
  return true;
}

void Lifecycle::ResetHardware() {
  state_.controller().WriteEcData(0);
  // Laser off and display stopped come before the stored list is cleared and the galvos are
  // parked, so no light is on while the mirrors travel. The modules' own hardware reset comes last
  // and finds the head at rest.
  SetLaser(state_, false);
  StopDisplay(state_);
  ClearEmbeddedProjectionList(state_);
  ParkGalvos(state_);
  RunStartStep(StartupStep::kHardwareReset);
}

void Lifecycle::InitialiseImageAnalysis() {
  log::Log(0, false, "%s", kImageAnalysisText);
  // A failure of either image step is only printed to stderr; start-up goes on, and the library
  // step runs even when the runtime step failed.
  if (!RunStartStep(StartupStep::kImageRuntime)) std::fputs(kImageRuntimeFailedText, stderr);
  if (!RunStartStep(StartupStep::kImageLibrary)) std::fputs(kImageLibraryFailedText, stderr);
}

bool Lifecycle::Initialise() {
  state_.display.Set(kDisplayStarting);
  state_.display.Set(kDisplayStarting);
  // On the first attempt there may be no head yet, since OpenPorts makes it further down; ports()
  // is used here only when one exists.
  if (state_.head) state_.ports().ClearPosition();
  context_.ResetRecords();
  CreateStartupDirectories();
  state_.hostName = platform::HostName();
  RunStartStep(StartupStep::kResetState);
  // The old logs and transport files are cleared before the first banner line of this run is
  // logged and before the command directory is set.
  CleanUpTransportFiles();
  context_.commandDir = CommandDirectory();
  state_.startTime = platform::GetLocalTime();
  state_.versionText = VersionText(state_.version, state_.startTime);
  PrintBannerLines(kBannerRule, state_.versionText);

  config::Settings& s = state_.settings;
  // The callback lets the loader ask the modules for an alignment section; the first module that
  // returns 0 provides it.
  config::LoadStartupSettings(
      s, {[this](config::AlignmentSection& section) { return ReadProjectorVectorFile(section); }});
  // Modules take over their settings only now that loading is complete. The command logs and the
  // zoom flag below depend on the loaded values too.
  RunStartStep(StartupStep::kSettingsRead);
  context_.ApplyCommandLogSettings(s.commandLog);
  state_.zoomFlag = s.layerSequencingSwitch;
  if (config::LoadLinearityTables(state_.linearity, s.emulationMode) != 0) {
    config::ExitForMissingLinearityFile();
  }
  const bool portsOpen = OpenPorts();
  // This step runs even when the ports failed to open, so a module must not take it as a sign that
  // the hardware is there. The failure is returned only afterwards.
  RunStartStep(StartupStep::kPortsOpened);
  if (!portsOpen) return false;

  context_.statusText = kStatusInitializing;
  // Counter, owner and trace start afresh with each attempt, so nothing from a failed first run is
  // carried into the retry.
  context_.commandCounter = 0;
  context_.owner.clear();
  context_.trace = {};
  RunStartStep(StartupStep::kWorkAreas);
  if (!ProbeController()) return false;
  ResetHardware();

  // The focus group is read from the projector file just before the focus motor, which is given
  // these settings, makes its check.
  config::ReadSettingsGroup(config::SettingsGroup::kFocus, paths::GetFilePath(paths::kProjectorIni),
                            s);
  hw::FocusMotor(state_.head->focus(), s).CheckFocusAtStartup();
  PhotodetectorIdle(state_);
  // The projection timing and the target display scale their move counts by it.
  state_.galvoRate = hw::MeasureGalvoRate(*state_.head, kGalvoRateMoves);
  // Both galvo measurements are stored before the kHeadMeasured step, so modules can use the rate
  // and the lag there.
  state_.scan.galvoLag = scan::MeasureGalvoLag(state_.ports());
  RunStartStep(StartupStep::kHeadMeasured);
  InitialiseImageAnalysis();
  consoleRegistered_ = true;
  state_.display.Set(kDisplayIdle);
  log::Log(0, false, "%s", state_.ports().IsGenericDriver() ? kDriverGpdDevText : kDriverKpxdioText);
  const hw::EcVersion ec = state_.controller().ReadEcVersion();
  state_.embeddedVersionText = EmbeddedVersionText(s.emulationMode, ec);
  PrintBannerLines(state_.embeddedVersionText, kBannerRule);
  // The counters are reset at the very end, after the last work of the start-up.
  context_.perf.PerfReset(kPerfRows, kCommandCount);
  return true;
}

}  // namespace kpx::server
