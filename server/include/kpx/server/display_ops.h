// The display operations as the commands run them on the server's head: the
// head's own sequences (kpx/hw/display_ops.h) with what the server keeps
// beside them, the laser pointer ended before the controller stops and the
// zoom flag that the next display list carries.
#pragma once

#include "kpx/hw/display_ops.h"
#include "kpx/server/server_state.h"

namespace kpx::server {

// Ends the laser pointer's display, then tells the controller to stop.
void StopDisplay(ServerState& state);
void ResumeDisplay(ServerState& state);
// Zoom flag on, ZoomRatio as data word, code 7 / zoom flag off, 0, code 7.
void ZoomOn(ServerState& state);
void ZoomOff(ServerState& state);
void ParkGalvos(ServerState& state);
hw::GalvoPoint CurrentGalvoPosition(ServerState& state);
// PMT off, photodiode gain at its configured scale (PMT_TargetScale).
void PhotodetectorIdle(ServerState& state);
// Sends the empty display list, then stops (the pointer ended first).
void ClearEmbeddedProjectionList(ServerState& state);
void SetLaser(ServerState& state, bool on);

}  // namespace kpx::server
