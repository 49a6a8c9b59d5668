/*
 * Exchanges commands with clients through files in the command directory. FindCommandFile takes
 * the first match, derives its companion paths, reads it with retries, prepares the response
 * record and moves the command file out of the way; further matches wait for later calls.
 * CleanUpTransportFiles belongs to start-up: it keeps one older copy of the main log and the
 * projection files and deletes leftovers of an earlier run.
 */
#include "kpx/server/transport.h"

#include <cstdio>

#include "kpx/paths/path_table.h"
#include "kpx/platform/clock.h"
#include "kpx/platform/fs.h"

namespace kpx::server {
namespace {

constexpr int kReadAttempts = 5;
constexpr uint32_t kReadRetryStepMs = 100;

constexpr const char* kStaleTransportPatterns[] = {
    "*.infi", "*.infp", "*.kpxcmd", "*.kpxrsp", "*.kpxtmp", "*.kpxcmd.bak", "*.tmp", "*.zon",
};

void ReadWithRetries(ServerContext& context) {
  CommandRecord& command = context.command;
  for (int attempt = 1; attempt <= kReadAttempts; ++attempt) {
    // The second attempt follows at once, since its wait is 0 ms; the third to fifth wait 100, 200
    // and 300 ms, so a file still being written gets about 600 ms to become complete.
    if (attempt >= 2) platform::SleepMs(static_cast<uint32_t>(attempt - 2) * kReadRetryStepMs);
    command.ReadCommandFile(context.paths.command, context.commandCounter);
    if (!command.clientName.empty() && !command.commandText.empty()) return;
  }
}

void MoveCommandAside(const TransportPaths& paths) {
  std::remove(paths.temporary.c_str());
  std::remove(paths.response.c_str());
  std::remove(paths.backup.c_str());
  // The old backup is removed above because rename may refuse an existing target on some
  // platforms. If the rename fails, the command file is deleted, or the next search would find the
  // same command again.
  if (std::rename(paths.command.c_str(), paths.backup.c_str()) != 0) {
    std::remove(paths.command.c_str());
  }
}

void KeepOneGeneration(uint16_t current, uint16_t previous) {
  // The older copy has to go first, because the move does not replace an existing file.
  platform::RemoveFile(paths::GetFilePath(previous));
  platform::MoveFileNoReplace(paths::GetFilePath(current), paths::GetFilePath(previous));
}

}  // namespace

std::string ClientNameOf(std::string_view fileName) {
  // "JOB.a.b" gives "JOB". Without a point, find returns npos and the whole name is kept.
  return std::string(fileName.substr(0, fileName.find('.')));
}

TransportPaths BuildTransportPaths(std::string_view commandDir, std::string_view fileName) {
  TransportPaths p;
  p.command = std::string(commandDir) + std::string(fileName);
  // The cut is limited to the length of the file name. A name of 3 characters loses at most those
  // 3, so the stem never reaches back into the directory.
  const size_t stem = p.command.size() - std::min(p.command.size() - commandDir.size(),
                                                  kCommandExtension.size());
  const std::string base = p.command.substr(0, stem);
  p.backup = p.command + std::string(kBackupExtension);
  p.temporary = base + std::string(kTemporaryExtension);
  p.response = base + std::string(kResponseExtension);
  return p;
}

bool FindCommandFile(ServerContext& context) {
  const std::vector<std::string> names = platform::FindFiles(context.commandDir, kCommandPattern);
  if (names.empty()) return false;
  const std::string& name = names.front();
  context.paths = BuildTransportPaths(context.commandDir, name);
  context.command.SetClientName(ClientNameOf(name));
  // The result is not checked: after five incomplete reads the command still goes on with what the
  // record holds, and the function returns true.
  ReadWithRetries(context);

  CommandRecord& response = context.response;
  response.ClearBody();
  response.SetClientName(context.command.clientName);
  response.SetCommandText(context.command.commandText);
  MoveCommandAside(context.paths);
  return true;
}

void CleanUpTransportFiles() {
  platform::RemoveFile(paths::GetFilePath(paths::kErrorLog));
  platform::RemoveFile(paths::GetFilePath(paths::kDebugFile));
  KeepOneGeneration(paths::kMainLog, paths::kMainLogBak);
  KeepOneGeneration(paths::kProjectionData, paths::kProjectionDataBak);
  // Removes the current file if the move above left it in place, so the new run starts without old
  // projection data.
  platform::RemoveFile(paths::GetFilePath(paths::kProjectionData));
  KeepOneGeneration(paths::kProjectionText, paths::kProjectionTextBak);
  platform::RemoveFile(paths::GetFilePath(paths::kProjectionText));
  platform::RemoveFile(paths::GetFilePath(paths::kTargetpic));
  platform::DeleteMatchingFiles(paths::GetFilePath(paths::kDebugDir), "*.*");
  const std::string& dataDir = paths::GetFilePath(paths::kDataDir);
  for (const char* pattern : kStaleTransportPatterns) {
    platform::DeleteMatchingFiles(dataDir, pattern);
  }
}

}  // namespace kpx::server
