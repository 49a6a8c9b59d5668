// The target module's commands: the tool definition and the invalidation of
// one target; the target scans are in target_scan_commands.cpp.

#include "kpx/server/target_commands.h"

#include <cstdio>
#include <string>
#include <vector>

#include "kpx/log/log.h"
#include "kpx/paths/path_table.h"
#include "kpx/server/display_ops.h"
#include "kpx/server/dispatch.h"
#include "kpx/server/protocol.h"
#include "command_lines.h"
#include "state_handler.h"
#include "target_scan_commands.h"

namespace kpx::server {
namespace {

constexpr const char* kTargetNumberScan = "%d";
// The number once more, wide: "%d" keeps only the low 32 bits of a longer
// one, which could land on a target of the array.
constexpr const char* kWideTargetNumberScan = "%lld";
constexpr int kMissingArgumentResult = -1;

// A tool definition's lines: the header, two per record, and one more so
// that lines after the last record show in the warnings.
constexpr size_t kMostDefinitionLines = 1 + 2 * alignment::kMaxTargets + 1;

bool IsEndMarker(const std::string& line) {
  return line.compare(0, kEndMarker.size(), kEndMarker) == 0;
}

// The argument lines before the end marker. An empty line is a line here (a
// target may have an empty name): the end of the body ends the list, not a
// line of length 0. A name cannot begin with "EOD": to the transport such a
// line already ends the command file.
std::vector<std::string> ArgumentLines(CommandRecord& command, size_t most) {
  std::vector<std::string> lines;
  std::string line;
  while (lines.size() < most && static_cast<size_t>(command.argumentCursor) < command.body.size()) {
    command.NextArgumentLine(line);
    if (IsEndMarker(line)) break;
    lines.push_back(line);
  }
  return lines;
}


// The controller's list goes first, whatever the definition holds: the
// projection on the tool belongs to the alignment being replaced.
void SetTool(ServerState& state, alignment::TargetSet& targets, CommandRecord& command,
             CommandRecord& response) {
  ClearEmbeddedProjectionList(state);
  const std::vector<std::string> lines = ArgumentLines(command, kMostDefinitionLines);
  const alignment::ToolDefinitionResult loaded = alignment::LoadToolDefinition(targets, lines);
  for (const std::string& warning : loaded.warnings) log::Log(0, true, "%s\n", warning.c_str());
  if (!loaded.loaded) {
    Refuse(response, loaded.refusal + "\n");
    return;
  }
  if (DetailWanted()) {
    LogDetail(FormatText(kToolLoadedDetailFormat, targets.count, targets.RmsErrMax,
                         targets.IndErrMax, targets.DriftTol));
    alignment::WriteTargetsFile(targets, paths::GetFilePath(paths::kTargetsOrig),
                                alignment::kTargetsCreate);
  }
}

void Invalidate(alignment::TargetSet& targets, CommandRecord& command, CommandRecord& response) {
  std::string line;
  if (command.NextArgumentLine(line) == 0 || IsEndMarker(line)) {
    response.resultCode = kMissingArgumentResult;
    return;
  }
  int number = 0;
  long long wide = 0;
  if (std::sscanf(line.c_str(), kTargetNumberScan, &number) != 1) {
    Refuse(response, FormatText(kBadTargetNumberFormat, line.c_str()));
    return;
  }
  std::sscanf(line.c_str(), kWideTargetNumberScan, &wide);
  if (wide != number || !alignment::InvalidateTarget(targets, number)) {
    Refuse(response, FormatText(kTargetOutsideFormat, wide, alignment::kMaxTargets - 1));
    return;
  }
  const alignment::TargetRecord& target = targets.targets[static_cast<size_t>(number)];
  std::printf(kInvalidatingFormat, number, target.name.c_str());
  std::fflush(stdout);
}

}  // namespace

CommandTable TargetModule::Commands() {
  ServerState& s = state_;
  alignment::TargetSet& t = targets_;
  return {
      {"PARM_SET_TOOL",
       [&s, &t](ServerContext&, CommandRecord& c, CommandRecord& r) { SetTool(s, t, c, r); }},
      {"TARGET_SCAN_INVALIDATE",
       [&t](ServerContext&, CommandRecord& c, CommandRecord& r) { Invalidate(t, c, r); }},
      {"TARGET_SCAN_TEACH",
       [&s](ServerContext&, CommandRecord& c, CommandRecord& r) { TargetScanTeach(s, c, r); }},
      {"TARGET_SCAN_AUTO",
       [this](ServerContext&, CommandRecord& c, CommandRecord& r) {
         TargetScanAuto(state_, targets_, pictureCounter_, c, r);
       }},
      {"TARGET_SCAN_MANUAL",
       [this](ServerContext&, CommandRecord& c, CommandRecord& r) {
         TargetScanManual(state_, targets_, session_, c, r);
       }},
      {"TARGET_SCAN_DRIFT",
       [this](ServerContext&, CommandRecord& c, CommandRecord& r) {
         TargetScanDrift(state_, projection_.alignment(), c, r);
       }},
  };
}

bool TargetModule::Start(StartupStep step) {
  if (step == StartupStep::kResetState) {
    targets_ = alignment::TargetSet{};
    pictureCounter_ = 0;
  }
  return true;
}

}  // namespace kpx::server
