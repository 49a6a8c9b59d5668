// The pointing commands a client's mouse drives: the scan-box cursor moved
// and resized in galvo steps (quiet, sent as fast as the mouse moves), and
// the configuration text of the client's pointing interface.
//
// A cursor command whose body does not start with two whole numbers does
// nothing but log a line: it is quiet, so the client never hears of it.

#include <algorithm>
#include <cstdio>
#include <string>

#include "kpx/log/log.h"
#include "kpx/paths/path_table.h"
#include "kpx/platform/fs.h"
#include "kpx/server/command_families.h"
#include "state_handler.h"

namespace kpx::server {
namespace {

constexpr const char* kMouseMoveInfoName = "LaserMouseMoveInfo.ini";
constexpr size_t kMouseMoveInfoBytes = 254;
// Any step beyond twice the field moves or sizes the box just as far as the
// field allows; the bound keeps the corner arithmetic far from overflow.
constexpr long long kLargestStep = 2LL * ScanBox::kFieldEnd;

struct StepPair {
  long long a = 0, b = 0;
};

// The two numbers at the start of the body, or false (with a log line).
bool ReadSteps(const CommandRecord& command, const char* name, StepPair& steps) {
  const std::string body(command.body.c_str());
  if (std::sscanf(body.c_str(), "%lld %lld", &steps.a, &steps.b) != 2) {
    log::Log(0, true, "%s: the body does not start with two whole numbers\n", name);
    return false;
  }
  steps.a = std::clamp(steps.a, -kLargestStep, kLargestStep);
  steps.b = std::clamp(steps.b, -kLargestStep, kLargestStep);
  return true;
}

void ReadyCursor(ServerState& s) {
  if (s.scanBox.NeedsSetup()) s.scanBox.SetupScanBox(*s.head, s.settings.scan);
}

void MoveCursor(ServerState& s, ServerContext&, CommandRecord& command, CommandRecord&) {
  StepPair d;
  if (!ReadSteps(command, "FEATURE_SCAN_CURSOR_MOVE_REL", d)) return;
  ReadyCursor(s);
  s.scanBox.MoveScanBox(*s.head, d.a, d.b);
}

void ResizeCursor(ServerState& s, ServerContext&, CommandRecord& command, CommandRecord&) {
  StepPair d;
  if (!ReadSteps(command, "FEATURE_SCAN_CHANGE_SIZE_REL", d)) return;
  ReadyCursor(s);
  s.scanBox.ResizeScanBox(*s.head, s.settings.scan, d.a, d.b);
}

// The file belongs to the clients; the server hands on its start unchanged.
void MouseMoveInfo(ServerState&, ServerContext&, CommandRecord&, CommandRecord& response) {
  const std::string path = paths::GetFilePath(paths::kDataDir) + kMouseMoveInfoName;
  std::FILE* f = std::fopen(platform::NativePath(path).c_str(), "r");
  if (f == nullptr) return;
  char text[kMouseMoveInfoBytes] = {};
  const size_t got = std::fread(text, 1, sizeof text, f);
  std::fclose(f);
  response.AppendBody(std::string(text, std::find(text, text + got, '\0')));
}

}  // namespace

CommandTable CursorCommands(ServerState& state) {
  return BindState(state, {
                              {"FEATURE_SCAN_CURSOR_MOVE_REL", MoveCursor},
                              {"FEATURE_SCAN_CHANGE_SIZE_REL", ResizeCursor},
                              {"GET_MOUSE_MOVE_INFO", MouseMoveInfo},
                          });
}

}  // namespace kpx::server
