// The server and PC commands: versions and system type, heartbeat, exit,
// operator exit, shut-down and restart of the PC, factory calibration
// restore, performance dump.

#include <string>

#include "kpx/log/log.h"
#include "kpx/paths/path_table.h"
#include "kpx/platform/clock.h"
#include "kpx/platform/fs.h"
#include "kpx/platform/system.h"
#include "kpx/server/protocol.h"
#include "kpx/server/dispatch.h"
#include "kpx/server/display_ops.h"
#include "kpx/server/command_families.h"
#include "kpx/server/startup.h"
#include "state_handler.h"

namespace kpx::server {
namespace {

constexpr const char* kLaserVersionFormat = "%d.%d.%d\r\n";
constexpr const char* kLaserTypeFormat = "%d\n";
constexpr const char* kHeartbeatFormat =
    "%d\n%d.%d.%d %s\n%d.%d\n%s %s\n%d %d %d %d %d %d\n%d %d %d %d %d %d %3hu\n%s%s";
constexpr const char* kExitTextFormat =
    "LumenarLaserExit\nLumenarLaser Exiting on : %d/%02d/%02d at %02d:%02d:%02d:%3hu\n%s%s";
constexpr const char* kBadDumpNameFormat = "Invalid performance dump file name %s\n";
constexpr uint32_t kPowerOffWaitMs = 5000;
constexpr config::SettingsGroup kFactoryCalibrationGroup = config::SettingsGroup::kFactoryCalibration;
constexpr int kNoBackupResult = 11;
constexpr int kNotWrittenResult = 10;
constexpr const char* kBackupRefusedFormat =
    "SYSTEM_RESET_FACT_CALIB: the backup %s is not restored: %s; the factory calibration stays as it is\n";

void LaserVersion(ServerState& s, ServerContext&, CommandRecord&, CommandRecord& response) {
  const VersionInfo& v = s.version;
  response.AppendBody(FormatText(kLaserVersionFormat, v.major, v.minor, v.build));
}

void LaserType(ServerState& s, ServerContext&, CommandRecord&, CommandRecord& response) {
  response.AppendBody(FormatText(kLaserTypeFormat, static_cast<int>(s.settings.systemType)));
}

void Heartbeat(ServerState& s, ServerContext& context, CommandRecord&, CommandRecord& response) {
  const VersionInfo& v = s.version;
  const hw::EcVersion ec = s.controller().Version();
  const platform::LocalTime& t0 = s.startTime;
  const platform::LocalTime& t = context.commandTime;
  response.AppendBody(FormatText(
      kHeartbeatFormat, s.heartbeat, v.major, v.minor, v.build, v.secondSuffix.c_str(), ec.major,
      ec.minor, v.buildDate.c_str(), v.buildTime.c_str(), t0.year, t0.month, t0.day, t0.hour,
      t0.minute, t0.second, t.year, t.month, t.day, t.hour, t.minute, t.second, t.milliseconds,
      s.versionText.c_str(), s.embeddedVersionText.c_str()));
  ++s.heartbeat;
}

void LmnExit(ServerState& s, ServerContext& context, CommandRecord&, CommandRecord&) {
  const platform::LocalTime t = platform::GetLocalTime();
  const std::string text =
      FormatText(kExitTextFormat, t.year, t.month, t.day, t.hour, t.minute, t.second,
                 t.milliseconds, s.versionText.c_str(), s.embeddedVersionText.c_str());
  log::Log(2, false, "%s", text.c_str());
  StopDisplay(s);
  ParkGalvos(s);
  s.display.Set(kDisplayIdle);
  context.exitFlag = true;
}

void OperatorExit(ServerState& s, ServerContext&, CommandRecord&, CommandRecord&) {
  ClearEmbeddedProjectionList(s);
  StopDisplay(s);
  SetLaser(s, false);
  ParkGalvos(s);
  s.display.Set(kDisplayIdle);
}

// The sibling program ends the server through the console events; until
// then the server keeps polling, but other programs already see none.
void StartSibling(uint16_t entry) {
  platform::RemoveFile(kVersionFilePath);
  platform::SleepMs(kPowerOffWaitMs);
  const std::string& program = paths::GetFilePath(entry);
  platform::StartProgram(program, {program});  // not reported when it fails
}

void Shutdown(ServerState& s, ServerContext&, CommandRecord&, CommandRecord&) {
  StopDisplay(s);
  ParkGalvos(s);
  s.display.Set(kDisplayIdle);
  StartSibling(paths::kPowerOffExe);
}

void Reboot(ServerState& s, ServerContext&, CommandRecord&, CommandRecord&) {
  s.display.Set(kDisplayStarting);
  StartSibling(paths::kRestarterExe);
}

// Restores FactoryCalibration.dat of the data directory from the backup;
// the calibration in memory stays the one read at start-up. Only a backup
// that holds every value of the calibration as a finite number replaces it:
// a value missing would be written as 0, a nan would fail every later
// alignment.
void ResetFactoryCalibration(ServerState& s, ServerContext&, CommandRecord&,
                             CommandRecord& response) {
  config::AlignmentSection record;
  const std::string& backup = paths::GetFilePath(paths::kFactoryCalibrationBackup);
  if (config::ReadSettingsGroup(kFactoryCalibrationGroup, backup, record, s.settings) !=
      config::kSettingsOk) {
    response.resultCode = kNoBackupResult;
    return;
  }
  if (const std::string problem = config::VectorSectionProblem(kFactoryCalibrationGroup, backup);
      !problem.empty()) {
    log::Log(0, true, kBackupRefusedFormat, backup.c_str(), problem.c_str());
    response.resultCode = kNoBackupResult;
    return;
  }
  const std::string& target = paths::GetFilePath(paths::kFactoryCalibration);
  if (config::WriteSettingsGroup(kFactoryCalibrationGroup, target, record, s.settings) !=
      config::kSettingsOk) {
    response.resultCode = kNotWrittenResult;
  }
}

// A name without any directory part: the dump stays in the debug directory.
bool IsPlainFileName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("/\\:") == std::string::npos;
}

// The first argument line, when it is not the end marker, names the dump
// file in the debug directory; PerfMon.dat otherwise.
void DumpPerfData(ServerState&, ServerContext& context, CommandRecord& command,
                  CommandRecord& response) {
  std::string line;
  command.NextArgumentLine(line);
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  std::string path = paths::GetFilePath(paths::kPerfMon);
  if (!line.empty() && line.compare(0, kEndMarker.size(), kEndMarker) != 0) {
    if (!IsPlainFileName(line)) {
      response.resultCode = -1;
      response.AppendBody(kFalseLine);
      response.AppendBody(FormatText(kBadDumpNameFormat, line.c_str()));
      return;
    }
    path = paths::GetFilePath(paths::kDebugDir) + line;
  }
  context.perf.PerfDump(path, [](int code) { return std::string(CommandName(code)); });
}

}  // namespace

CommandTable SystemCommands(ServerState& state) {
  return BindState(state, {
                              {"GET_LASER_VERSION", LaserVersion},
                              {"GET_LASER_TYPE", LaserType},
                              {"SYSTEM_LMN_HEARTBEAT", Heartbeat},
                              {"SYSTEM_LMN_EXIT", LmnExit},
                              {"SYSTEM_OPERATOR_EXIT", OperatorExit},
                              {"SYSTEM_SHUTDOWN", Shutdown},
                              {"SYSTEM_REBOOT", Reboot},
                              {"SYSTEM_RESET_FACT_CALIB", ResetFactoryCalibration},
                              {"SYSTEM_DUMP_PERF_DATA", DumpPerfData},
                          });
}

}  // namespace kpx::server
