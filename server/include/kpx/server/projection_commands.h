// The projection commands that build the current point list into the
// display-list pair and send the pair to the embedded controller:
//
//   PROJECTION_CREATE  creation lock; delete Adapt.dat; re-read settings group
//                      5; build DisplayList.dat by the direct chain; unlock
//   PROJECTION_ON      positioned flag cleared; the pair sent to the
//                      controller, which starts drawing; display state 5
//
// The handlers work on the objects the program owns, passed in once at
// registration.
#pragma once

#include <functional>

#include "kpx/config/linearity.h"
#include "kpx/config/settings.h"
#include "kpx/hw/controller.h"
#include "kpx/projection/fill_points.h"
#include "kpx/projection/projector_model.h"
#include "kpx/server/handler_table.h"

namespace kpx::server {

inline constexpr int kDisplayStateProjecting = 5;

// The display flags the primitive commands own; the projection commands set
// the display state and the positioned flag and read the zoom and text flags.
struct DisplayFlags {
  int displayState = 0;
  bool positioned = false;
  bool zoomOn = false;
  bool textOn = false;
};

struct ProjectionServices {
  config::Settings& settings;
  const config::LinearityTables& linearity;
  projection::ActiveAlignment& alignment;
  hw::Controller& controller;
  projection::ChainState& chain;
  DisplayFlags& display;
  // The projection-creation lock; empty while no creation thread exists.
  std::function<void()> lockCreation;
  std::function<void()> unlockCreation;
};

void RegisterProjectionCommands(HandlerTable& table, ProjectionServices& services);

// The caller sequence of a display-list transfer: acknowledge power-up, zero
// data word, begin the download (its result does not stop the transfer),
// download. Returns the download result.
int SendDisplayList(hw::Controller& controller, std::span<const uint16_t> words);

}  // namespace kpx::server
