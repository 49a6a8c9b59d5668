// The projection commands that build the current point list into the
// display-list pair and send the pair to the embedded controller:
//
//   PROJECTION_CREATE  creation lock; delete Adapt.dat; re-read settings group
//                      5; build DisplayList.dat by the direct chain; unlock
//   PROJECTION_ON      positioned flag cleared; the pair sent to the
//                      controller, which starts drawing; display state 5
#pragma once

#include <functional>

#include "kpx/hw/controller.h"
#include "kpx/projection/fill_points.h"
#include "kpx/projection/projector_model.h"
#include "kpx/server/handler_table.h"
#include "kpx/server/server_state.h"

namespace kpx::server {

// What the projection commands work on beyond the ServerState.
struct ProjectionState {
  explicit ProjectionState(projection::ActiveAlignment& active) : alignment(active) {}
  projection::ActiveAlignment& alignment;  // replaced only by the alignment commands
  projection::ChainState chain;             // the chain's tables and last run mark
  // The projection-creation lock; empty while no creation thread exists.
  std::function<void()> lockCreation;
  std::function<void()> unlockCreation;
};

void RegisterProjectionCommands(HandlerTable& table, ServerState& state,
                                ProjectionState& projection);

// The caller sequence of a display-list transfer: acknowledge power-up, zero
// data word, begin the download (its result does not stop the transfer),
// download. Returns the download result.
int SendDisplayList(hw::Controller& controller, std::span<const uint16_t> words);

}  // namespace kpx::server
