// The display operations that the primitive commands define and most other
// display commands, the layer sequencing and the exit path run: stopping and
// resuming the controller's display, parking the galvos, zoom, the galvo
// position query, the photodetector's idle configuration and clearing the
// controller's projection list.
#pragma once

#include "kpx/hw/port_device.h"
#include "kpx/server/server_state.h"

namespace kpx::server {

// Ends the laser pointer's display, then tells the controller to stop (data
// word 0, code 4).
void StopDisplay(ServerState& state);
// Both galvos to the field centre.
void ParkGalvos(ServerState& state);
// Code 5: the controller draws again what it held.
void ResumeDisplay(ServerState& state);
// Zoom flag on, ZoomRatio as data word, code 7 / zoom flag off, 0, code 7.
void ZoomOn(ServerState& state);
void ZoomOff(ServerState& state);
// The last commanded galvo position, parking the galvos first when no
// direct move happened since the last display command.
hw::GalvoPoint CurrentGalvoPosition(ServerState& state);
// PMT off, photodiode gain at its configured scale (PMT_TargetScale).
void PhotodetectorIdle(ServerState& state);
// Sends the empty display list (five zero header words), then stops.
void ClearEmbeddedProjectionList(ServerState& state);
// The laser enable line (port 4, bit 2).
void SetLaser(ServerState& state, bool on);

}  // namespace kpx::server
