// GALVO_*: direct moves of the two mirrors and the position they stand at.

#include <algorithm>
#include <cstdio>
#include <string>

#include "kpx/server/display_ops.h"
#include "kpx/server/command_families.h"
#include "state_handler.h"
#include "kpx/server/protocol.h"

namespace kpx::server {
namespace {

constexpr const char* kPositionFormat = "%d %d\n";
constexpr const char* kPositionDetailFormat = ": ??? %d %d";
constexpr int kMaxStep = 65535;

void GetCurrentPosition(ServerState& s, ServerContext&, CommandRecord&, CommandRecord& response) {
  const hw::GalvoPoint p = CurrentGalvoPosition(s);
  if (DetailWanted()) LogDetail(FormatText(kPositionDetailFormat, p.x, p.y));
  response.AppendBody(FormatText(kPositionFormat, p.x, p.y));
}

// GALVO_MOVE_ABS and its quiet twin: a malformed line moves nothing.
void MoveAbsolute(ServerState& s, ServerContext&, CommandRecord& command, CommandRecord& response) {
  std::string line;
  command.NextArgumentLine(line);
  int x = 0;
  int y = 0;
  if (std::sscanf(line.c_str(), "%d %d", &x, &y) != 2) {
    response.resultCode = -1;
    return;
  }
  s.ports().MoveGalvos(static_cast<uint16_t>(x), static_cast<uint16_t>(y));
}

// The two numbers are read from the start of the body; missing ones are 0.
void MoveRelative(ServerState& s, ServerContext&, CommandRecord& command, CommandRecord&) {
  long long dx = 0;
  long long dy = 0;
  const std::string body(command.body.c_str());
  std::sscanf(body.c_str(), "%lld %lld", &dx, &dy);
  s.pointer.StopPointerThread();
  SetLaser(s, true);
  const hw::GalvoPoint p = CurrentGalvoPosition(s);
  const long long x = std::clamp<long long>(p.x + dx, 0, kMaxStep);
  const long long y = std::clamp<long long>(p.y + dy, 0, kMaxStep);
  s.ports().MoveGalvos(static_cast<uint16_t>(x), static_cast<uint16_t>(y));
}

}  // namespace

CommandTable GalvoCommands(ServerState& state) {
  return BindState(state, {
                              {"GALVO_GET_CURR_POS", GetCurrentPosition},
                              {"GALVO_MOVE_ABS", MoveAbsolute},
                              {"GALVO_MOVE_ABS_NORESP", MoveAbsolute},
                              {"GALVO_MOVE_REL", MoveRelative},
                          });
}

}  // namespace kpx::server
