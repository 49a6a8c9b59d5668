// Group 8: the log level and detail, and the channels of the command and
// response records.
#include <cstdio>
#include <string>

#include "kpx/config/settings.h"
#include "kpx/log/log.h"
#include "kpx/paths/path_table.h"
#include "kpx/platform/fs.h"
#include "settings_groups.h"
#include "settings_io.h"

namespace kpx::config::detail {
namespace {

constexpr const char* kOutputLevelLine = "Output Level is %d\n";
constexpr const char* kOutputDetailLine = "Output Detail is %d\n";
constexpr const char* kCommandLoggingLine = "Command Logging is turned ON, LogAll is %d\n";

// The channel's file is the configured one, or the path entry when the key
// is missing. It becomes the channel's target only when it can be opened for
// appending (which also creates it); otherwise the channel stays off.
bool ConfigureChannel(SectionReader& in, const char* key, uint16_t fallback,
                      std::string& target) {
  auto configured = in.Text(key);
  const std::string path = configured ? *configured : paths::GetFilePath(fallback);
  std::FILE* f = platform::OpenFile(path, "a");
  if (f == nullptr) return false;
  std::fclose(f);
  target = path;
  return true;
}

// DeleteLogFile: a channel without a target has nothing to delete.
void DeleteChannelFile(const std::string& path) {
  if (!path.empty()) platform::RemoveFile(path);
}

}  // namespace

int ReadLogGroup(std::string_view iniPath, Settings& settings) {
  SectionReader in(iniPath, kSysSection);
  log::LogSettings& ls = log::Settings();
  int level = 0;
  int detail = 0;
  in.Int("OutputLevel", level);
  ls.outputLevel = level;
  log::Log(0, true, kOutputLevelLine, level);
  in.Int("OutputDetail", detail);
  ls.outputDetail = detail;
  log::Log(0, true, kOutputDetailLine, detail);

  CommandLogSettings& c = settings.commandLog;
  c = CommandLogSettings{};
  in.Int("Logging", c.logging);
  if (c.logging == 0) return kSettingsOk;
  in.Int("LogAll", c.logAll);
  int loggingTime = 0;
  in.Int("LoggingTime", loggingTime);
  c.timeStamped = loggingTime != 0;
  c.fileEnabled = ConfigureChannel(in, "LoggingPathFile", paths::kCommandLogFile, c.filePath);
  c.pipeEnabled = ConfigureChannel(in, "LoggingPathPipe", paths::kCommandLogPipe, c.pipePath);
  in.Int("LogEmpty", c.logEmpty);
  if (c.logEmpty != 0) {
    DeleteChannelFile(c.filePath);
    DeleteChannelFile(c.pipePath);
  }
  log::Log(2, true, kCommandLoggingLine, c.logAll);
  return kSettingsOk;
}

}  // namespace kpx::config::detail
