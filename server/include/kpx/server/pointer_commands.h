// The laser pointer's command, MOVE_TO_XYZ (quiet): mode and a point of the
// tool, "%d %Lf %Lf %Lf".
//
//   mode 1     restart: the display stopped, the galvos parked, the
//              coordinate matrix read afresh, the cross drawn at the point
//   mode 4     stop the pointer
//   any other  move the cross to the point, starting the pointer (as mode 1
//              does) when it is not running
//
// The point is turned into galvo steps as the projection chain turns a tool
// point: through the coordinate matrix and the current projector vector. A
// client streams these as fast as its mouse moves, so a move that finds the
// pointer running only rewrites the pattern; the pointer thread draws it.
//
// Nothing is answered (the command is quiet); what cannot be drawn is
// logged: a line that does not give the mode and the point, a point while
// no alignment exists, a point not in front of the projector (the cross
// stays where it was), a point beyond the galvos' reach (the cross is drawn
// at the edge of the field, where the aim is clamped).
#pragma once

#include <optional>

#include "kpx/config/linearity.h"
#include "kpx/server/module.h"
#include "kpx/server/projection_service.h"
#include "kpx/server/server_state.h"

namespace kpx::server {

inline constexpr int kPointerRestartMode = 1;
inline constexpr int kPointerStopMode = 4;

class PointerModule : public ServerModule {
 public:
  PointerModule(ServerState& state, ProjectionService& projection) : state_(state), projection_(projection) {}

  CommandTable Commands() override;
  // Display threads end: the pointer ends, and none starts on the way out.
  void Exit(ExitStep step) override;

  void MoveToXyz(CommandRecord& command);

 private:
  // Galvo steps that aim the beam at a point of the tool, or nothing (with
  // a log line) where no cross can be drawn.
  std::optional<config::GalvoSteps> Aim(projection::Vec3 point);

  ServerState& state_;
  ProjectionService& projection_;
};

}  // namespace kpx::server
